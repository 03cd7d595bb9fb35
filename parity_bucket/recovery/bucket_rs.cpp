// Lost data buckets rebuilt by Reed-Solomon decoding, slice by slice (message 72): the sources'
// fields of each slice come over TCP, every lost position of each rank is decoded with the
// inverse computed once for the recovery, and the rebuilt text of each lost bucket goes to its
// spare as one transfer per slice.
#include <cstring>

#include "parity_bucket/base/group_lists.h"
#include "parity_bucket/base/request_text.h"
#include "parity_bucket/base/server_state.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/recovery/bucket_recovery.h"
#include "parity_bucket/recovery/bucket_slices.h"
#include "parity_bucket/recovery/report_agreement.h"
#include "parity_bucket/store/store.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "wire/fields.h"

namespace {
struct TrancheRequest {
  int group = 0;
  int sliceSize = 0;
  int lostCount = 0;
  RecoveryPlan plan;
  char spareIp[kGroupSize][16] = {};
  int spareEntity[kGroupSize] = {};
  int records[kGroupSize] = {};  // records (ranks with a key) sent to each spare
  int maxRank[kGroupSize] = {};  // MaxRank of each lost position when the recovery starts
};
TrancheRequest gTranche;

// The group's members as the lists know them, this parity bucket at its own level.
GroupEntities KnownMembers(GroupAddresses* ip) {
  GroupEntities m;
  for (int i = 0; i < kGroupSize; ++i) {
    GroupMember d = DataBucketMember(i);
    m.data[i] = d.NumEntity;
    memcpy(ip->data[i], d.IPaddress, 16);
  }
  for (int l = 0; l < kParityLevels; ++l) {
    GroupMember p = ParityBucketMember(l);
    m.parity[l] = p.NumEntity;
    memcpy(ip->parity[l], p.IPaddress, 16);
  }
  int own = ParityLevel.load();
  if (own >= 0 && own < kParityLevels) m.parity[own] = EntityNumber.load();
  return m;
}

// The ranks of one part of a slice, on the part's own thread: it reads only the slice's
// buffers and the recovery's plan, and writes only the part.
void DecodeRanksRS(DecodePart* part) {
  const TrancheRequest& q = gTranche;
  const uint8_t* sources[kGroupSize];
  uint8_t data[kGroupSize][kRecordSize];
  // Counted here and written once: the parts' counters lie close together.
  int recovered = 0, records[kGroupSize] = {};
  for (int r = part->from; r <= part->to; ++r) {
    for (int k = 0; k < kGroupSize; ++k) sources[k] = SliceSourceFieldAt(k, r);
    int32_t keys[kGroupSize];
    SliceKeysAt(r, keys);
    RebuildDataFields(q.plan, sources, keys, false, data);
    for (int j = 0; j < q.plan.missingCount; ++j) {
      int m = q.plan.missing[j];
      if (r > q.maxRank[m]) continue;
      recovered++;
      if (keys[m] != -1) records[j]++;
      AppendRebuildEntry(&part->texts[j], keys[m], data[m]);
    }
  }
  part->recovered = recovered;
  for (int j = 0; j < q.plan.missingCount; ++j) part->records[j] = records[j];
}

void DecodeSliceRS(int first, int last) {
  TrancheRequest& q = gTranche;
  SliceRun& run = gSliceRun;
  int ranks = last - first + 1;
  RebuildText* texts[kGroupSize];
  for (int j = 0; j < q.plan.missingCount; ++j) texts[j] = OpenRebuildText(j, ranks);
  int64_t t = ClockMs();
  DecodeInParts(first, last, q.plan.missingCount, DecodeRanksRS, texts, q.records, &run.recoveredCount);
  run.procTime += ClockMs() - t;
  t = ClockMs();
  for (int j = 0; j < q.plan.missingCount; ++j) {
    if (texts[j]->length > 0) {
      SendRebuildText(texts[j], first, BucketAt(q.group, q.plan.missing[j]), q.spareEntity[j], q.spareIp[j]);
    }
  }
  run.commTime += ClockMs() - t;
}

void RecoverBucketsTranche() {
  TrancheRequest& q = gTranche;
  SliceRun& run = gSliceRun;
  int64_t start = ClockMs();
  int highest = -1;
  for (int j = 0; j < q.plan.missingCount; ++j) {
    int m = q.plan.missing[j];
    q.maxRank[m] = MaxRank[m].load();
    if (q.maxRank[m] > kMaxSlots - 1) q.maxRank[m] = kMaxSlots - 1;  // no rank of the store lies beyond
    if (q.maxRank[m] > highest) highest = q.maxRank[m];
  }
  run.maxRecoveryRank = highest;
  run.sliceSize = q.sliceSize;
  SliceOutcome outcome = RunRecoverySlices(q.sliceSize, DecodeSliceRS, true);
  if (outcome == kSlicesStopped) return;
  if (outcome == kSlicesRebuilt) SendRecoveryDone(q.group, q.records, q.plan.missingCount);
  ConsolePrintf("\n\n RS Decoding");
  ConsolePrintf("\n Slice: %d", q.sliceSize);
  ConsolePrintf("\n %d Data Buckets Recovered", q.lostCount);
  ConsolePrintf("\n %d Data Records Recovered", run.recoveredCount);
  PrintSlicePerformance(start, "\n*----------------------------------------------------------------------*");
}
}  // namespace

void PrintRecoverBucketsHeading(const char* msg) {
  ConsolePrintf("\n\n*----------------------  Recovering Buckets  --------------------------*");
  ConsolePrintf("\nRecoverBucketsTranche %s", PrintableText(msg).s);
}

bool HandleRecoverBucketsTranche(const char* msg, const MsgRecoverBucketsTranche& order) {
  if (!StoreOpen()) {
    RefuseRequest(msg, "the store files are not open");
    return true;
  }
  if (order.sliceSize <= 0) {
    RefuseRequest(msg, "slice size not positive");
    return true;
  }
  TrancheRequest q;
  q.group = order.group;
  q.lostCount = order.lostCount;
  q.sliceSize = order.sliceSize;
  GroupAddresses ip;
  GroupEntities members = KnownMembers(&ip);
  const char* why = nullptr;
  if (!BuildRecoveryPlan(order.dbFlags, order.pbFlags, order.parityCount, members, &q.plan, &why)) {
    RefuseRequest(msg, why);
    return true;
  }
  if (q.plan.missingCount == 0) {
    RefuseRequest(msg, "no data bucket is unavailable");
    return true;
  }
  // The spares are the entities the order names (the group list may still name a lost
  // bucket's entity at its position), or, when it names none, those of the group list.
  int named[kGroupSize];
  bool fromOrder = SpareEntitiesIn(order.spareEntities, q.plan.missingCount, named);
  for (int j = 0; j < q.plan.missingCount; ++j) {
    int m = q.plan.missing[j];
    q.spareEntity[j] = fromOrder ? named[j] : members.data[m];
    if (fromOrder && named[j] != members.data[m])
      ConsolePrintf("\n Spare of position %d: entity %d, as the order names it (the group list has %d)", m, named[j],
                    members.data[m]);
    if (!SpareAddressAt(order.spareAddresses, j, q.spareIp[j])) {
      RefuseRequest(msg, "a spare address is missing or not a dotted IPv4 address");
      return true;
    }
    if (!EntityHasPorts(q.spareEntity[j])) {
      RefuseRequest(msg, "a lost position has no entity with ports for its spare");
      return true;
    }
  }
  DecodingSource sources[kGroupSize];
  for (int k = 0; k < q.plan.sourceCount; ++k) {
    int c = q.plan.sources[k].Column;
    const char* at = c >= ParityColumn(0) ? ip.parity[c - ParityColumn(0)] : c >= 0 ? ip.data[c] : "";
    sources[k] = {c, q.plan.sources[k].Entity, at};
  }
  AgreeBeforeDecoding(q.group, q.plan.missing, q.plan.missingCount, sources, q.plan.sourceCount);
  if (!BeginSliceRun()) {
    RefuseRequest(msg, "another collection of answers is running");
    return true;
  }
  if (!SliceSourcesReachable(msg, q.plan, ip)) {
    EndSliceRun();
    return true;
  }
  gTranche = q;
  RecoverBucketsTranche();
  return true;
}
