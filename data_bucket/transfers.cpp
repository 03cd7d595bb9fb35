#include "data_bucket/transfers.h"

#include <cstdio>
#include <cstring>

#include "data_bucket/control.h"
#include "data_bucket/parity.h"
#include "data_bucket/records.h"
#include "data_bucket/tcp_queue.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/net.h"
#include "protocol/bulk.h"
#include "protocol/catalogue.h"
#include "protocol/entry.h"
#include "wire/delivery.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
// A creation waits this long for the transfers of the whole contents, and for each slice.
constexpr int kWholeCreationMs = 10000 + 1000;
constexpr int kSliceCreationMs = 20000 + 1000;
// A rebuild's slice (73): the wait for this bucket's reports to be confirmed (a report sent
// again under loss waits up to 2 s between sends); a slice whose reports are not all confirmed
// by then is not sent, and the rebuild asks again. Then the hold, until the word that the
// slice's parity was read (124) or the rebuild's request of another slice; its safety limit
// lies past the longest the rebuild waits for a slice's answers (10 s from its request), so
// that a parity read of the slice cannot come after it, and a rebuilding parity bucket that
// died does not hold the changes for good.
constexpr int kSliceFlushMs = 4000;
constexpr int kSliceHoldMs = 15000;

bool Serving(const char* what) {
  if (BucketNumber.load() != kNoBucket) return true;
  ConsolePrintf("\n %s refused: this spare serves no bucket yet", what);
  return false;
}

int MyHighestRank() { return RankCount() - 1; }

// A spare takes rebuilt records, and so does the bucket it became for a moment after its
// assignment: the last slice of a recovery may still be on its way when the coordinator,
// told of the recovery's end, assigns the spare.
bool TakesRebuiltRecords() {
  return BucketNumber.load() == kNoBucket || ClockMs() - AssignedAtMs.load() < kRebuiltGraceMs;
}

// A range asked by a peer: first to last within 0..ranks - 1 (empty when first lies past it).
bool ClampRange(const char* what, int first, int* last) {
  if (first < 0 || *last < first) {
    ConsolePrintf("\n %s refused: ranks [%d, %d]", what, first, *last);
    return false;
  }
  if (*last > RankCount() - 1) *last = RankCount() - 1;
  return true;
}
}  // namespace

bool ResolveParityBucket(int number, Peer* out) {
  Peer pbs[kParityLevels];
  int n = ParityBucketsSnapshot(pbs);
  for (int l = 0; l < n; l++) {
    if (pbs[l].entity >= 0 && pbs[l].entity == number) {
      *out = pbs[l];
      return true;
    }
  }
  if (number >= 0 && number < n && pbs[number].entity >= 0) {
    *out = pbs[number];
    return true;
  }
  return false;
}

std::string ContentsEntries(int first, int last) {
  std::string s;
  s.reserve((size_t)(last - first + 1 > 0 ? last - first + 1 : 0) * 24);
  char entry[kEntryWrittenRoom];
  for (int r = first; r <= last; r++) {
    const DataRecord* rec = AtRank(r);
    if (rec == nullptr) break;
    // An empty rank (only a spare has them) still needs a word; its key says it is empty.
    s.append(entry, WriteBulkEntry(entry, rec->key, rec->key == kNoKey ? "-" : rec->data));
  }
  return s;
}

// The contents about to be sent hold every report made so far (taken under StoreLock, which
// also orders the reports): the parity bucket learns from which report on it must be sent the
// rest, so that one lost after them shows when the parity buckets compare (report_tails.h).
namespace {
void SendContentsMark(int entity, const char* ip) {
  MsgContentsMark mark{.bucket = BucketNumber.load()};
  uint64_t incarnation;
  uint32_t number;
  ReportPosition(&incarnation, &number);
  if (incarnation == 0) return;
  mark.number = (int)number;
  snprintf(mark.incarnation, sizeof mark.incarnation, "%llu", (unsigned long long)incarnation);
  char msg[kMessageSize];
  if (Format(mark, msg) == 0) return;
  if (!DeliverySend(msg, ip, BasePort(entity)))
    ConsolePrintf("\nError in Sending Message %s on the socket - %d", msg, OsLastError());
}
}  // namespace

void HandleSendWholeContents(const char*, const MsgSendWholeContents& m) {
  int entity = m.entity, level = m.level;
  const char* ip = m.address;
  if (!EntityHasPorts(entity) || !IsDottedAddress(ip) || level < 0 || level >= kParityLevels) {
    ConsolePrintf("\n Contents request refused: parity bucket %d level %d at %s", entity, level, ip);
    return;
  }
  if (!Serving("Contents request")) return;
  // The parity bucket that builds its parity is one of the group from now on: every later
  // change reaches it, once it has merged these contents.
  ReplaceParityBucket(level, entity, ip);
  HoldReports(entity, kWholeCreationMs);
  SendContentsMark(entity, ip);
  std::string data = ContentsEntries(0, RankCount() - 1);
  // A parity bucket takes an empty transfer for no answer and its creation would fail: an empty
  // bucket sends one empty rank (key -1, which adds nothing to the parity).
  if (data.empty()) data = "-1 -|";
  BulkWholeContentsHeader whole;
  whole.bucket = BucketNumber.load(), whole.bytes = (int32_t)data.size(), whole.highestRank = MyHighestRank();
  std::string header = BulkHeaderText(whole);
  ConsolePrintf("\n Sending %d Records (%zu Bytes) to PB %d -[%s], level %d", RecordCount(), data.size(), entity, ip,
                level);
  QueueTransfer(entity, ip, header, std::move(data));
}

void HandleSendSlice(const char*, const MsgSendSliceOfData& m) {
  int first = m.first, last = m.last, number = m.number, position = m.index;
  Peer pb;
  if (!ResolveParityBucket(number, &pb)) {
    ConsolePrintf("\n Slice request refused: no parity bucket %d in the group", number);
    return;
  }
  if (position != PositionInGroup(BucketNumber.load()))
    ConsolePrintf("\n Slice request for position %d answered by position %d", position, PositionInGroup(BucketNumber.load()));
  if (!ClampRange("Slice request", first, &last)) return;
  HoldReports(pb.entity, kSliceCreationMs);
  std::string data = ContentsEntries(first, last);
  BulkSliceContentsHeader slice;
  slice.bucket = BucketNumber.load(), slice.bytes = (int32_t)data.size(), slice.first = first, slice.last = last;
  slice.records = RankCount();
  std::string header = BulkHeaderText(slice);
  ConsolePrintf("\n Sending Ranks [%d, %d] (%zu Bytes) to PB %d -[%s]", first, last, data.size(), pb.entity, pb.ip);
  QueueTransfer(pb.entity, pb.ip, header, std::move(data));
}

void HandleSendRecordRange(const char*, const MsgRecordRangeOfData& m) {
  int first = m.first, last = m.last, number = m.asker, slot = m.slot;
  Peer pb;
  if (slot < 0 || slot >= kGroupSize) {
    ConsolePrintf("\n Range request refused: slot %d", slot);
    return;
  }
  if (!ResolveParityBucket(number, &pb)) {
    ConsolePrintf("\n Range request refused: no parity bucket %d in the group", number);
    return;
  }
  if (!ClampRange("Range request", first, &last)) return;
  // The records as every parity bucket holds them (parity.h): changes wait until the rebuild
  // has read the slice's parity as well.
  BeginStatusHold();
  bool confirmed = AwaitReportsConfirmed(kSliceFlushMs);
  EndStatusHold();
  if (!confirmed) {
    ConsolePrintf("\n Ranks [%d, %d] not sent to PB %d: reports not yet confirmed by every parity bucket after %d ms", first,
                  last, pb.entity, kSliceFlushMs);
    return;
  }
  uint32_t notices = SliceReadNotices();
  std::string data;
  for (int r = first; r <= last; r++) data.append(AtRank(r)->data, kRecordSize);
  BulkRecordRangeHeader range;
  range.sender = BucketNumber.load(), range.bytes = (int32_t)data.size(), range.fromParity = 0, range.slot = slot;
  range.records = RankCount();
  std::string header = BulkHeaderText(range);
  ConsolePrintf("\n Sending Ranks [%d, %d] (%zu Bytes) to PB %d -[%s], slot %d", first, last, data.size(), pb.entity,
                pb.ip, slot);
  QueueTransfer(pb.entity, pb.ip, header, std::move(data));
  BeginStatusHold();
  AwaitSliceRead(first, number, notices, kSliceHoldMs);
  EndStatusHold();
}

void HandleAskRecord(const char*, const MsgAskRecordOfData& m) {
  int number = m.asker, slot = m.slot, key = m.key;
  Peer pb;
  if (slot < 0 || slot >= kGroupSize || !ResolveParityBucket(number, &pb)) {
    ConsolePrintf("\n Record request refused: parity bucket %d, slot %d", number, slot);
    return;
  }
  int rank = FindRank(key);
  if (rank < 0) {
    // No answer rather than a wrong field: the recovery then ends by its time-out.
    ConsolePrintf("\n Record request from PB %d: key %d Not Found", pb.entity, key);
    return;
  }
  char msg[kMessageSize];
  MsgRecordAnswer answer{.bucket = BucketNumber.load(), .slot = slot, .key = key};
  SetWord(answer.data, AtRank(rank)->data);
  if (Format(answer, msg) == 0) return;
  ConsolePrintf("\n Sending record of key %d (rank %d) to PB %d, slot %d", key, rank, pb.entity, slot);
  SendToEntity(msg, pb.entity, pb.ip);
}

void HandleParityInPlace(const char* msg) {
  MsgParityInPlaceWhole whole;
  if (Parse(msg, &whole)) {
    int entity = whole.entity, level = whole.level;
    if (!EntityHasPorts(entity) || !IsDottedAddress(whole.address) || level < 0 || level >= kParityLevels) {
      ConsolePrintf("\n Parity bucket announcement refused: %d level %d at %s", entity, level, whole.address);
      return;
    }
    ReplaceParityBucket(level, entity, whole.address);
    ConsolePrintf("\n Parity bucket %d [%s] in place at level %d", entity, whole.address, level);
    ReleaseReports(entity);
    return;
  }
  MsgParityInPlaceSliced sliced;
  ParseStatus status;
  if (Parse(msg, &sliced, &status)) {
    Peer pb;
    if (ResolveParityBucket(sliced.entity, &pb)) {
      ConsolePrintf("\n Parity bucket %d in place", sliced.entity);
      ReleaseReports(pb.entity);
    } else
      ConsolePrintf("\n Parity bucket %d in place, level unknown: the coordinator's list names it", sliced.entity);
    return;
  }
  ConsolePrintf("\n Message 48 refused: %s", status.why);
}

void HandleRebuiltRecord(const char*, const MsgRebuiltDataRecord& m) {
  // The slice field carries the record's rank.
  int key = m.key, rank = m.slice;
  if (!TakesRebuiltRecords()) {
    ConsolePrintf("\n Rebuilt record refused: this bucket serves bucket %d", BucketNumber.load());
    return;
  }
  if (strcmp(m.origin, "fournis") != 0 || m.spare != EntityNumber.load() || key == kNoKey || rank < 0 ||
      rank >= kMaxRebuiltRank || rank > RankCount() + kMaxRankGap) {
    ConsolePrintf("\n Rebuilt record refused: file %s, spare %d, key %d, rank %d", m.origin, m.spare, key, rank);
    return;
  }
  char data[kRecordSize];
  DataField(m.data, data);
  PutAtRank(rank, key, data);
  ConsolePrintf("\n Rebuilt record key %d at rank %d", key, rank);
}

void ReceiveRebuiltSlice(int sender, const char* data, size_t n, int firstRank) {
  if (!TakesRebuiltRecords()) {
    ConsolePrintf("\n Rebuilt slice from %d refused: this bucket serves bucket %d", sender, BucketNumber.load());
    return;
  }
  if (firstRank < 0 || firstRank >= kMaxRebuiltRank || firstRank > RankCount() + kMaxRankGap) {
    ConsolePrintf("\n Rebuilt slice from %d refused: first rank %d", sender, firstRank);
    return;
  }
  // Entries "key data |": the data may be empty (an empty rank has key -1).
  size_t at = 0;
  int rank = firstRank, placed = 0, bad = 0;
  while (at < n && rank < kMaxRebuiltRank) {
    const char* bar = (const char*)memchr(data + at, '|', n - at);
    if (bar == nullptr) break;
    size_t len = (size_t)(bar - (data + at));
    // "key data" or, for a record whose text is empty, "key" alone; anything else is refused.
    BulkEntry e;
    bool ok = ReadBulkEntry(data + at, len, &e) && e.words <= 1;
    at += len + 1;
    if (!ok) {
      bad++;
      rank++;
      continue;
    }
    if (e.key != kNoKey) {
      char field[kRecordSize];
      DataField(e.data, field);
      PutAtRank(rank, e.key, field);
      placed++;
    }
    rank++;
  }
  ConsolePrintf("\n Rebuilt slice from %d: %d records placed from rank %d, %d entries refused", sender, placed, firstRank,
                bad);
}
