// Lost parity buckets, and the lost data buckets of the same group, rebuilt rank by rank
// (message 32). For every slot of the store the four sources' fields of the rank come over UDP
// (messages 16, answered by 17 and 60); the lost data records go to their spares as messages 50
// and the lost parity records, encoded from the rank's four data records, as messages 35.
//
// Every data position that is not a source is decoded with the same inverse, also an available
// one left out because parity buckets are chosen first: a lost parity record is always encoded
// from four true data records.
#include <cstdio>
#include <cstring>

#include "parity_bucket/base/collection.h"
#include "parity_bucket/base/request_text.h"
#include "parity_bucket/base/server_state.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/recovery/bucket_plan.h"
#include "parity_bucket/recovery/bucket_recovery.h"
#include "parity_bucket/recovery/bucket_slices.h"
#include "parity_bucket/recovery/reask.h"
#include "parity_bucket/store/store.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/net.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "wire/delivery.h"
#include "wire/fields.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
// Message 35 of a rebuilt parity record (its two rows differ only by a blank).
template <class M>
void FormatRebuiltParity(char* msg, int spare, int rank, const char* parity, const char* keys) {
  M m{.entity = ConfirmedEntityNumber.load(), .spare = spare, .rank = rank};
  SetWord(m.parity, parity);
  SetWord(m.keys, keys);
  Format(m, msg);
}

// A rank costs a round trip when nothing is lost; a lost query or answer costs a short wait and
// the query again, to the sources that did not answer only.
constexpr AskPacing kSlotPacing = {8, 250, 1600, 10000};
constexpr int kConfirmStallMs = 10000; // the spares' confirmations may take this long to move

// The rebuilt records go numbered (wire/delivery.h): the last mark sent to each spare, whose
// confirmation says that the spare holds every record sent to it before.
struct SpareMarks {
  int entity[kGroupSize + kParityLevels];
  DeliveryMark mark[kGroupSize + kParityLevels];
  int n = 0;
};

struct ParityRecoveryRequest {
  RecoveryPlan plan;
  int spareData[kGroupSize] = {};
  int spareParity[kParityLevels] = {};
  char done[kMessageSize] = {};  // message 51, made when the request is read
};

// The queries of the slot: a data bucket is asked by key and its answer (17) names it, a parity
// bucket by rank and its answer (60) names that.
void AskSlot(const ParityRecoveryRequest& q, int s, const int32_t keys[kGroupSize], SlotQueries* queries) {
  int own = ParityColumn(ParityLevel.load());
  Lock l(CollectionLock);
  CollectionEndLocked();
  CollectionBeginLocked(kBucketCollection);
  for (int k = 0; k < kGroupSize; ++k) {
    int c = q.plan.sources[k].Column, e = q.plan.sources[k].Entity;
    char msg[kMessageSize];
    int32_t tag = kAnyTag;
    if (c == own) {
      if (s < SlotBound()) memcpy(PositionBuffers[k], RecordAt(s)->ParityField, kRecordSize);
      CollectionSkipLocked(k);
      continue;
    }
    if (c < kGroupSize) {
      if (e == -1 || keys[c] == -1) {
        CollectionSkipLocked(k);
        continue;
      }
      Format(MsgAskRecordOfData{.asker = ConfirmedEntityNumber.load(), .slot = k, .key = keys[c]}, msg);
      tag = keys[c];
    } else {
      MsgAskParitySymbols ask{.entity = ConfirmedEntityNumber.load(), .slot = k, .rank = s};
      SetWord(ask.address, LocalIpAddress);
      Format(ask, msg);
      tag = s;
    }
    CollectionAskLocked(k, tag);
    ServerAddress a = LocalEntityAddress(e);
    SendSlotQueryLocked(queries, k, msg, a.IPaddress, a.Port);
  }
}

void SendRebuilt(const char* msg, int entity, SpareMarks* marks) {
  ServerAddress a = LocalEntityAddress(entity);
  DeliveryMark m;
  if (!DeliverySend(msg, a.IPaddress, a.Port, &m)) {
    ConsolePrintf("\nError in Sending Message %s on the socket - %d", msg, OsLastError());
    return;
  }
  int i = 0;
  while (i < marks->n && marks->entity[i] != entity) i++;
  if (i == marks->n) marks->entity[marks->n++] = entity;
  marks->mark[i] = m;
}

void SendRebuiltParity(const ParityRecoveryRequest& q, int s, const int32_t keys[kGroupSize], const uint8_t data[kGroupSize][kRecordSize],
                       SpareMarks* marks) {
  char keysText[kKeysTextLength + 1];
  for (int i = 0; i < kGroupSize; ++i) snprintf(keysText + kKeyTextWidth * i, kKeyTextWidth + 1, "%+.10d", keys[i]);
  for (int j = 0; j < q.plan.lostLevelCount; ++j) {
    uint8_t field[kRecordSize];
    EncodeParityField(q.plan.lostLevels[j], data, field);
    char parityText[kParityTextLength + 1];
    for (int k = 0; k < kFieldSymbols; ++k) snprintf(parityText + 5 * k, 6, "%.5d", LoadSymbol(field + 2 * k));
    char msg[kMessageSize];
    if (q.plan.missingCount > 0)
      FormatRebuiltParity<MsgRebuiltParityRecordWithData>(msg, q.spareParity[j], s, parityText, keysText);
    else
      FormatRebuiltParity<MsgRebuiltParityRecord>(msg, q.spareParity[j], s, parityText, keysText);
    SendRebuilt(msg, q.spareParity[j], marks);
  }
}

void RecoverParityBuckets(const ParityRecoveryRequest& q) {
  int total = RecordCount.load();
  // Every slot of the store is visited: an emptied record does not count in RecordCount but
  // the records behind it do exist.
  int bound = SlotBound();
  int64_t start = ClockMs();
  int dataSent = 0, paritySent = 0, lostRanks = 0;
  SpareMarks marks;
  for (int s = 0; s < bound; ++s) {
    int32_t keys[kGroupSize];
    KeysAt(s, keys);
    SlotQueries queries;
    AskSlot(q, s, keys, &queries);
    char label[32];
    snprintf(label, sizeof label, " Rank %d", s);
    WaitResult w = AwaitAsking(kBucketCollection, &queries, kSlotPacing, nullptr, label);
    if (w == kWaitStopped) {
      Lock l(CollectionLock);
      CollectionEndLocked();
      return;
    }
    bool answered = w == kWaitSignalled;
    if (!answered) {
      ConsolePrintf("record(s) of rank %d  were not recovered\n", s);
      lostRanks++;
    } else {
      uint8_t fields[kGroupSize][kRecordSize];
      {
        Lock l(CollectionLock);
        for (int k = 0; k < kGroupSize; ++k) memcpy(fields[k], PositionBuffers[k], kRecordSize);
      }
      const uint8_t* sources[kGroupSize];
      for (int k = 0; k < kGroupSize; ++k) sources[k] = fields[k];
      uint8_t data[kGroupSize][kRecordSize];
      RebuildDataFields(q.plan, sources, keys, q.plan.lostLevelCount > 0, data);
      for (int j = 0; j < q.plan.missingCount; ++j) {
        int m = q.plan.missing[j];
        if (keys[m] == -1) continue;
        char text[101];
        RecordText(data[m], kRecordSize, text);
        char msg[kMessageSize];
        MsgRebuiltDataRecord rebuilt{
            .spare = q.spareData[j], .entity = ConfirmedEntityNumber.load(), .key = keys[m], .slice = s, .reported = total};
        SetWord(rebuilt.data, text);
        Format(rebuilt, msg);
        SendRebuilt(msg, q.spareData[j], &marks);
        dataSent++;
      }
      if (q.plan.lostLevelCount > 0) {
        SendRebuiltParity(q, s, keys, data, &marks);
        paritySent += q.plan.lostLevelCount;
      }
    }
    // Lost data alone: the walk ends after the last record of the lost positions.
    if (q.plan.lostLevelCount == 0 && NextKeyedSlot(q.plan.missing, q.plan.missingCount, s + 1, bound) < 0) break;
  }
  {
    Lock l(CollectionLock);
    CollectionEndLocked();
  }
  ConsolePrintf("\nNumber of data records recovered %d", dataSent);
  ConsolePrintf("\nNumber of parity records recovered %d", paritySent);
  // Done only once every spare holds what it was sent, and only when every rank was rebuilt: a
  // spare short of records would be taken for whole and serve, or rebuild from, what it lacks.
  bool held = DeliveryWaitConfirmed(marks.mark, marks.n, kConfirmStallMs);
  ConsolePrintf("\nTime %d ms", int(ClockMs() - start));
  if (lostRanks > 0 || !held) {
    ConsolePrintf("\n Rebuild not reported: %d rank(s) not recovered, %s", lostRanks,
                  held ? "every spare holds what it was sent" : "a spare did not confirm the records sent to it");
    return;
  }
  // The report goes numbered: a lost one would leave the group recovering until the coordinator
  // gives up.
  ServerAddress c = LocalEntityAddress(kCoordinatorEntity);
  if (!DeliverySend(q.done, c.IPaddress, c.Port))
    ConsolePrintf("\nError in Sending Message %s on the socket - %d", q.done, OsLastError());
}
}  // namespace

bool HandleRecoverParityBuckets(const char* msg, const MsgRecoverParityBuckets& order) {
  ParityRecoveryRequest q;
  int parityCount = order.parityCount;
  const char* dbEntities = order.dbEntities;
  const char* pbEntities = order.pbEntities;
  GroupEntities members;
  for (int i = 0; i < kGroupSize; ++i) members.data[i] = ReadListSlot3(dbEntities, i);
  for (int l = 0; l < kParityLevels; ++l) members.parity[l] = ReadListSlot3(pbEntities, l);
  const char* why = nullptr;
  if (!BuildRecoveryPlan(order.dbFlags, order.pbFlags, parityCount, members, &q.plan, &why)) {
    RefuseRequest(msg, why);
    return true;
  }
  if (q.plan.missingCount == 0 && q.plan.lostLevelCount == 0) {
    RefuseRequest(msg, "no member of the group is unavailable");
    return true;
  }
  if (!StoreOpen()) {
    RefuseRequest(msg, "the store files are not open");
    return true;
  }
  int own = ParityColumn(ParityLevel.load());
  for (int k = 0; k < kGroupSize; ++k) {
    // A data position listed without an entity ("---") has no data bucket: it serves zeros.
    const RecoverySource& src = q.plan.sources[k];
    if (src.Column < kGroupSize && src.Entity == -1) continue;
    if (src.Column != own && !EntityHasPorts(src.Entity)) {
      RefuseRequest(msg, "a source member has no entity with ports");
      return true;
    }
  }
  for (int j = 0; j < q.plan.missingCount; ++j) {
    q.spareData[j] = ReadListSlot3(order.spareData, j);
    if (!EntityHasPorts(q.spareData[j])) {
      RefuseRequest(msg, "a lost data bucket has no spare entity with ports");
      return true;
    }
  }
  for (int j = 0; j < q.plan.lostLevelCount; ++j) {
    q.spareParity[j] = ReadListSlot3(order.spareParity, j);
    if (!EntityHasPorts(q.spareParity[j])) {
      RefuseRequest(msg, "a lost parity bucket has no spare entity with ports");
      return true;
    }
  }
  MsgParityRecoveryDone done{.tag = order.tag};
  memcpy(done.dbEntities, order.dbEntities, sizeof done.dbEntities);
  memcpy(done.dbFlags, order.dbFlags, sizeof done.dbFlags);
  memcpy(done.pbEntities, order.pbEntities, sizeof done.pbEntities);
  memcpy(done.pbFlags, order.pbFlags, sizeof done.pbFlags);
  memcpy(done.spareData, order.spareData, sizeof done.spareData);
  memcpy(done.spareParity, order.spareParity, sizeof done.spareParity);
  if (Format(done, q.done) == 0) {
    RefuseRequest(msg, "its report to the coordinator would not fit a message");
    return true;
  }
  {
    Lock l(CollectionLock);
    if (!CollectionBeginLocked(kBucketCollection)) {
      RefuseRequest(msg, "another collection of answers is running");
      return true;
    }
  }
  RecoverParityBuckets(q);
  return true;
}
