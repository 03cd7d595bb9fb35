// One lost data bucket rebuilt by XOR at the parity bucket of level 0: the lost field of every
// rank is the XOR of the level-0 parity field and the three other data fields. Slice by slice
// over TCP (message 71) or rank by rank over UDP (message 25).
#include <cstdio>
#include <cstring>

#include "parity_bucket/base/collection.h"
#include "parity_bucket/base/group_lists.h"
#include "parity_bucket/base/request_text.h"
#include "parity_bucket/base/server_state.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/recovery/bucket_recovery.h"
#include "parity_bucket/recovery/bucket_slices.h"
#include "parity_bucket/recovery/reask.h"
#include "parity_bucket/store/store.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/net.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "wire/fields.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
// The answers of one rank: a lost query or answer costs a short wait and the query again.
constexpr AskPacing kRankPacing = {6, 250, 1600, 5000};

// XOR answers only at level 0, and only for exactly one lost position (the last one whose flag
// is not '1'); *lost is that position.
bool XorRequestFits(const char* msg, const char* dbFlags, int* lost) {
  if (ParityLevel.load() != 0) {
    RefuseRequest(msg, "XOR recovery is for the parity bucket of level 0");
    return false;
  }
  if (strlen(dbFlags) != kGroupSize) {
    static_assert(kGroupSize == 4, "the refusal names the group size");
    RefuseRequest(msg, "the data bucket flags are not 4 characters");
    return false;
  }
  // The count decides, and *lost keeps the last position whose flag is not '1', so it means
  // something only when the function returns true. Flags "1011" give a count of 1 and *lost = 1;
  // "1001" give a count of 2 and are refused, although *lost was already set to 2.
  int unavailable = 0;
  for (int i = 0; i < kGroupSize; ++i) {
    if (dbFlags[i] != '1') unavailable++, *lost = i;
  }
  if (unavailable != 1) {
    RefuseRequest(msg, unavailable == 0 ? "no data bucket is unavailable" : "XOR rebuilds exactly one data bucket");
    return false;
  }
  if (!StoreOpen()) {
    RefuseRequest(msg, "the store files are not open");
    return false;
  }
  return true;
}

// XOR does not depend on order, so the caller may pass the four sources in slot order without
// regard to their positions, and a field of zeros changes nothing. With one byte per field, data
// 12, 34 and 56 (hex) and a lost 78 have parity 08; 12 ^ 34 ^ 56 ^ 08 gives 78 back.
void XorFields(const uint8_t* const fields[kGroupSize], uint8_t out[kRecordSize]) {
  memcpy(out, fields[0], kRecordSize);
  for (int k = 1; k < kGroupSize; ++k) XorField(out, fields[k]);
}

// --- Slice by slice (71) ---
struct XorSliceRequest {
  int tag = 0;
  // Index of the lost position, 0 to kGroupSize - 1, taken from the flags; it selects the key in
  // each rank's key set and the entry of MaxRank.
  int lost = 0;
  // The position as the order gives it; the handler refuses the order unless it equals lost.
  int position = 0;
  int sliceSize = 0;
  int spareEntity = 0;
  int records = 0;  // records (ranks with a key) sent to the spare
  char spareIp[16] = {};
};
// The decode callbacks receive only ranks or a part, so the request reaches them through this
// variable. It is assigned whole before a run's first slice, which also sets records back to zero.
XorSliceRequest gXorSlice;

// The ranks of one part of a slice, on the part's own thread.
void DecodeRanksXor(DecodePart* part) {
  const XorSliceRequest& q = gXorSlice;
  const uint8_t* fields[kGroupSize];
  uint8_t field[kRecordSize];
  int records = 0;  // counted here and written once: the parts' counters lie close together
  for (int r = part->from; r <= part->to; ++r) {
    for (int k = 0; k < kGroupSize; ++k) fields[k] = SliceSourceFieldAt(k, r);
    XorFields(fields, field);
    int32_t keys[kGroupSize];
    // A key of -1 means that the lost position has no record at this rank. The entry is appended
    // all the same, so the text keeps one entry per rank in rank order. Keys 7, -1, 9 over three
    // ranks give three entries and recovered = 3, but records = 2.
    SliceKeysAt(r, keys);
    if (keys[q.lost] != -1) records++;
    AppendRebuildEntry(&part->texts[0], keys[q.lost], field);
  }
  // Both ends are included: ranks 2500 to 4999 count 2500, and a part left at from = 0, to = -1
  // counts 0.
  part->recovered = part->to - part->from + 1;
  part->records[0] = records;
}

void DecodeSliceXor(int first, int last) {
  XorSliceRequest& q = gXorSlice;
  SliceRun& run = gSliceRun;
  // Only one position is lost, so the text at index 0 serves every slice, and each part fills only
  // its own texts[0].
  RebuildText* text = OpenRebuildText(0, last - first + 1);
  int64_t t = ClockMs();
  DecodeInParts(first, last, 1, DecodeRanksXor, &text, &q.records, &run.recoveredCount);
  run.procTime += ClockMs() - t;
  t = ClockMs();
  // The call first waits until the spare has taken the slice before, so commTime includes that
  // wait as well as the transfer.
  SendRebuildText(text, first, q.position, q.spareEntity, q.spareIp);
  run.commTime += ClockMs() - t;
}

void RecoverBucketXor() {
  XorSliceRequest& q = gXorSlice;
  SliceRun& run = gSliceRun;
  int64_t start = ClockMs();
  int highest = MaxRank[q.lost].load();
  // Ranks run from 0 to maxRecoveryRank, so the highest one that can be asked for is kMaxSlots -
  // 1; the line printed below shows the value before this cap.
  run.maxRecoveryRank = highest > kMaxSlots - 1 ? kMaxSlots - 1 : highest;
  run.sliceSize = q.sliceSize;
  ConsolePrintf("\nMax Rank %d", highest);
  SliceOutcome outcome = RunRecoverySlices(q.sliceSize, DecodeSliceXor, false);
  if (outcome == kSlicesStopped) return;
  // Message 98 goes out only when every slice was rebuilt. An incomplete run still prints its
  // closing figures, while a stopped one has already returned without them.
  if (outcome == kSlicesRebuilt) SendRecoveryDone(q.tag, &q.records, 1);
  ConsolePrintf("\n\n XOR Decoding");
  ConsolePrintf("\n Slice: %d", q.sliceSize);
  ConsolePrintf("\n %d Data Records Recovered", run.recoveredCount);
  PrintSlicePerformance(start, "\n*--------------------------------------------------------------*");
}

// --- Rank by rank (25) ---
struct XorRankRequest {
  int spareEntity = 0;
  int lost = 0;
  // Slots 0 to 2 hold the surviving data positions in ascending order, and slot 3 the level-0
  // parity of this bucket.
  RecoverySource sources[kGroupSize];
};

void PrintRankTrace(const uint8_t fields[kGroupSize][kRecordSize], const uint8_t field[kRecordSize]) {
  // Each source takes at most 32 of its 40 characters: two dashes, then six symbols of up to four
  // hex digits and a blank. The rebuilt field below is printed without blanks.
  char line[64 + kGroupSize * 40 + kFieldSymbols * 5];
  int n = snprintf(line, sizeof line, "\n");
  for (int k = 0; k < kGroupSize; ++k) {
    n += snprintf(line + n, sizeof line - n, "--");
    // Only symbols 44 to 49 of each source are shown, that is bytes 88 to 99 of its field.
    for (int j = 44; j < 50; ++j) n += snprintf(line + n, sizeof line - n, "%x ", LoadSymbol(fields[k] + 2 * j));
  }
  n += snprintf(line + n, sizeof line - n, "\n");
  for (int j = 0; j < 50; ++j) n += snprintf(line + n, sizeof line - n, "%x", LoadSymbol(field + 2 * j));
  n += snprintf(line + n, sizeof line - n, "\n");
  ConsoleWrite(line, (size_t)n);
}

// Asks the slot's remote records and fills the local ones; a new collection for the slot.
void AskRank(const XorRankRequest& q, int s, SlotQueries* queries) {
  int32_t keys[kGroupSize];
  KeysAt(s, keys);
  Lock l(CollectionLock);
  // The previous rank's collection ends and this rank's begins under one hold of the lock, so no
  // other collection can start between two ranks.
  CollectionEndLocked();
  CollectionBeginLocked(kBucketCollection);
  for (int k = 0; k < kGroupSize; ++k) {
    int c = q.sources[k].Column, e = q.sources[k].Entity;
    if (c == ParityColumn(0)) {
      // This bucket's own parity comes straight from the store, with no query. Past SlotBound
      // there is no record to copy, and the slot is skipped either way so that nobody waits for
      // it.
      if (s < SlotBound()) memcpy(PositionBuffers[k], RecordAt(s)->ParityField, kRecordSize);
      CollectionSkipLocked(k);
      continue;
    }
    // Without a bucket, or without a record at this rank, nothing could answer: the slot is
    // skipped, or the wait would run to its time-out.
    if (e == -1 || keys[c] == -1) {
      CollectionSkipLocked(k);
      continue;
    }
    // The slot is registered before its query is sent, and under the same lock, so an answer
    // cannot be handled before it is expected.
    CollectionAskLocked(k, keys[c]);  // the answer (17) names the key
    char msg[kMessageSize];
    Format(MsgAskRecordOfData{.asker = ConfirmedEntityNumber.load(), .slot = k, .key = keys[c]}, msg);
    ServerAddress a = LocalEntityAddress(e);
    SendSlotQueryLocked(queries, k, msg, a.IPaddress, a.Port);
  }
}

void RecoverOneBucketXor(const XorRankRequest& q) {
  int64_t start = ClockMs();
  int sent = 0;
  {
    Lock l(CollectionLock);
    // The walk's first bound is the number of records; it is read again after each rank, under the
    // lock.
    MaxReported = RecordCount.load();
  }
  // The end is tested at the bottom, so rank 0 is asked for even when the store is empty.
  for (int s = 0;; ++s) {
    SlotQueries queries;
    AskRank(q, s, &queries);
    char label[32];
    snprintf(label, sizeof label, " Rank %d", s);
    WaitResult w = AwaitAsking(kBucketCollection, &queries, kRankPacing, nullptr, label);
    if (w == kWaitStopped) {
      Lock l(CollectionLock);
      CollectionEndLocked();
      return;  // the server stops: nothing more is sent
    }
    bool answered = w == kWaitSignalled;
    if (!answered) {
      // A rank whose answers did not all come is reported and passed over; the walk goes on with
      // the next one, and sent does not count it.
      ConsolePrintf("\nTime out expired for record(s) of rank %d", s);
    } else {
      uint8_t fields[kGroupSize][kRecordSize], field[kRecordSize];
      {
        // The answers are copied out under the lock, so that decoding, tracing and sending can go
        // on without holding it.
        Lock l(CollectionLock);
        for (int k = 0; k < kGroupSize; ++k) memcpy(fields[k], PositionBuffers[k], kRecordSize);
      }
      const uint8_t* rows[kGroupSize];
      for (int k = 0; k < kGroupSize; ++k) rows[k] = fields[k];
      XorFields(rows, field);
      PrintRankTrace(fields, field);
      int32_t keys[kGroupSize];
      KeysAt(s, keys);
      char text[101];
      RecordText(field, kRecordSize, text);
      int reported;
      {
        Lock l(CollectionLock);
        reported = MaxReported;
      }
      char msg[kMessageSize];
      MsgRebuiltDataRecord rebuilt{
          .spare = q.spareEntity, .entity = ConfirmedEntityNumber.load(), .key = keys[q.lost], .slice = s,
          .reported = reported};
      SetWord(rebuilt.data, text);
      Format(rebuilt, msg);
      ServerAddress a = LocalEntityAddress(q.spareEntity);
      if (!SendDatagram(SocketEnvoi.load(), msg, a.IPaddress, a.Port)) {
        ConsolePrintf("\nError in Sending Message %s on the socket - %d", msg, OsLastError());
      }
      sent++;
    }
    int bound;
    {
      Lock l(CollectionLock);
      bound = MaxReported;
    }
    // The larger of the two bounds holds, since slots may lie beyond the count of records. With
    // MaxReported 5, SlotBound 8 and lost keys at slots 0, 3 and 6, the walk passes through 4 and
    // 5 because 6 is still keyed, and stops after 6 because slot 7 has no key.
    if (SlotBound() > bound) bound = SlotBound();
    if (s + 1 >= bound || NextKeyedSlot(&q.lost, 1, s + 1, bound) < 0) break;
  }
  {
    Lock l(CollectionLock);
    CollectionEndLocked();
  }
  ConsolePrintf("\nNumber of data records recovered %d", sent);
  ConsolePrintf("\nTime %d ms", int(ClockMs() - start));
  ConsolePrintf("\nEnd 1 DB recovery through XOR-decoding");
}
}  // namespace

void PrintRecoverBucketXorHeading(const char*) {
  ConsolePrintf("\n\n*-------------------  Recovering 1 Bucket  --------------------*");
}

// The request is checked in a local copy, and the whole recovery then runs inside this call. It
// returns true for a refused order too, the refusal having been given by then.
bool HandleRecoverBucketXor(const char* msg, const MsgRecoverBucketXor& order) {
  XorSliceRequest q;
  q.tag = order.group;
  q.position = order.position;
  q.sliceSize = order.sliceSize;
  if (!XorRequestFits(msg, order.dbFlags, &q.lost)) return true;
  if (q.position != q.lost) {
    RefuseRequest(msg, "the position to rebuild is not the unavailable one");
    return true;
  }
  if (q.sliceSize <= 0) {
    RefuseRequest(msg, "slice size not positive");
    return true;
  }
  if (!SpareAddressAt(order.spareAddresses, 0, q.spareIp)) {
    RefuseRequest(msg, "the spare address is missing or not a dotted IPv4 address");
    return true;
  }
  RecoveryPlan plan;
  GroupAddresses ip;
  for (int i = 0; i < kGroupSize; ++i) {
    GroupMember m = DataBucketMember(i);
    memcpy(ip.data[i], m.IPaddress, 16);
    if (i == q.lost) {
      q.spareEntity = m.NumEntity;
    } else {
      // The sources close up around the lost position: with position 1 lost, slots 0, 1 and 2 hold
      // positions 0, 2 and 3, and the parity added after the loop takes slot 3.
      plan.sources[plan.sourceCount++] = {i, m.NumEntity};
    }
  }
  plan.sources[plan.sourceCount++] = {ParityColumn(0), EntityNumber.load()};
  // The spare is the entity the order names, or, when it names none, the group list's.
  int named = -1;
  if (SpareEntitiesIn(order.spareEntities, 1, &named) && named != q.spareEntity) {
    ConsolePrintf("\n Spare of position %d: entity %d, as the order names it (the group list has %d)", q.lost, named,
                  q.spareEntity);
    q.spareEntity = named;
  }
  if (!EntityHasPorts(q.spareEntity)) {
    RefuseRequest(msg, "the lost position has no entity with ports for its spare");
    return true;
  }
  // The run is claimed before its sources are filled in, because they are written into the shared
  // gSliceRun; a failure after this point must therefore give the run back with EndSliceRun.
  if (!BeginSliceRun()) {
    RefuseRequest(msg, "another collection of answers is running");
    return true;
  }
  if (!SliceSourcesReachable(msg, plan, ip)) {
    EndSliceRun();
    return true;
  }
  // Published only once the run is owned, so that an order refused because another collection is
  // running leaves the request of that run untouched.
  gXorSlice = q;
  RecoverBucketXor();
  return true;
}

bool HandleRecoverOneBucketXor(const char* msg, const MsgRecoverXorRanks& order) {
  XorRankRequest q;
  q.spareEntity = order.spareEntity;
  if (!XorRequestFits(msg, order.dbFlags, &q.lost)) return true;
  if (!EntityHasPorts(q.spareEntity)) {
    RefuseRequest(msg, "the spare data bucket has no entity with ports");
    return true;
  }
  int n = 0;
  for (int i = 0; i < kGroupSize; ++i) {
    if (i == q.lost) continue;
    // A position listed without an entity ("---") has no data bucket: it serves zeros.
    int e = ReadListSlot3(order.dbEntities, i);
    if (e != -1 && !EntityHasPorts(e)) {
      RefuseRequest(msg, "a data bucket entity has no ports");
      return true;
    }
    q.sources[n++] = {i, e};
  }
  q.sources[n++] = {ParityColumn(0), ConfirmedEntityNumber.load()};
  {
    Lock l(CollectionLock);
    // Claiming the collection here lets the order be refused before any query is sent; AskRank
    // then ends and reopens it for every rank, the first included. The lock is released before the
    // recovery starts, which takes it again itself.
    if (!CollectionBeginLocked(kBucketCollection)) {
      RefuseRequest(msg, "another collection of answers is running");
      return true;
    }
  }
  RecoverOneBucketXor(q);
  return true;
}
