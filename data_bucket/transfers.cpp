#include "data_bucket/transfers.h"

#include <cstdio>
#include <cstring>

#include "data_bucket/parity.h"
#include "data_bucket/records.h"
#include "data_bucket/tcp_queue.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "wire/catalogue.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
// A creation waits this long for the transfers of the whole contents, and for each slice.
constexpr int kWholeCreationMs = 10000 + 1000;
constexpr int kSliceCreationMs = 20000 + 1000;
// A rebuild's slice (73): the wait for this bucket's reports to be confirmed (a report sent
// again under loss waits up to 2 s between sends), then for the word that the slice's parity was
// read (124), at most as long as the rebuild itself waits for a slice (a TCP connection whose
// first segment was lost takes a second or more).
constexpr int kSliceFlushMs = 4000;
constexpr int kSliceHoldMs = 10000;

std::string Header(const char* fmt, int a, int b, int c, int d = 0, int e = 0, int g = 0) {
  char h[100];
  snprintf(h, sizeof h, fmt, a, b, c, d, e, g);
  return h;
}

// Tokens of a message text (at most 5 counted).
int TokenCount(const char* msg) {
  int n = MessageTextLength(msg), pos = 0, b, len, count = 0;
  while (count < 5 && NextToken(msg, n, &pos, &b, &len)) count++;
  return count;
}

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
  char key[16];
  for (int r = first; r <= last; r++) {
    const DataRecord* rec = AtRank(r);
    if (rec == nullptr) break;
    snprintf(key, sizeof key, "%d ", rec->key);
    s += key;
    // An empty rank (only a spare has them) still needs a word; its key says it is empty.
    s += rec->key == kNoKey ? "-" : rec->data;
    s += '|';
  }
  return s;
}

void HandleSendWholeContents(const MessageFields& f) {
  int entity = f.num[0], level = f.num[1];
  const char* ip = f.word[2];
  if (!EntityHasPorts(entity) || !IsDottedAddress(ip) || level < 0 || level >= kParityLevels) {
    ConsolePrintf("\n Contents request refused: parity bucket %d level %d at %s", entity, level, ip);
    return;
  }
  if (!Serving("Contents request")) return;
  // The parity bucket that builds its parity is one of the group from now on: every later
  // change reaches it, once it has merged these contents.
  ReplaceParityBucket(level, entity, ip);
  HoldReports(entity, kWholeCreationMs);
  std::string data = ContentsEntries(0, RankCount() - 1);
  // A parity bucket takes an empty transfer for no answer and its creation would fail: an empty
  // bucket sends one empty rank (key -1, which adds nothing to the parity).
  if (data.empty()) data = "-1 -|";
  std::string header = Header("%d %d %d %d", kBulkWholeContents, BucketNumber.load(), (int)data.size(), MyHighestRank());
  ConsolePrintf("\n Sending %d Records (%zu Bytes) to PB %d -[%s], level %d", RecordCount(), data.size(), entity, ip,
                level);
  QueueTransfer(entity, ip, header, std::move(data));
}

void HandleSendSlice(const MessageFields& f) {
  int first = f.num[0], last = f.num[1], number = f.num[2], position = f.num[3];
  Peer pb;
  if (!Serving("Slice request")) return;
  if (!ResolveParityBucket(number, &pb)) {
    ConsolePrintf("\n Slice request refused: no parity bucket %d in the group", number);
    return;
  }
  if (position != PositionInGroup(BucketNumber.load()))
    ConsolePrintf("\n Slice request for position %d answered by position %d", position, PositionInGroup(BucketNumber.load()));
  if (!ClampRange("Slice request", first, &last)) return;
  HoldReports(pb.entity, kSliceCreationMs);
  std::string data = ContentsEntries(first, last);
  std::string header =
      Header("%d %d %d %d %d %d", kBulkSliceContents, BucketNumber.load(), (int)data.size(), first, last, RankCount());
  ConsolePrintf("\n Sending Ranks [%d, %d] (%zu Bytes) to PB %d -[%s]", first, last, data.size(), pb.entity, pb.ip);
  QueueTransfer(pb.entity, pb.ip, header, std::move(data));
}

void HandleSendRecordRange(const MessageFields& f) {
  int first = f.num[0], last = f.num[1], number = f.num[2], slot = f.num[3];
  Peer pb;
  if (!Serving("Range request")) return;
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
  AwaitReportsConfirmed(kSliceFlushMs);
  uint32_t notices = SliceReadNotices();
  std::string data;
  for (int r = first; r <= last; r++) data.append(AtRank(r)->data, kRecordSize);
  std::string header =
      Header("%d %d %d %d %d %d", kBulkRecordRange, BucketNumber.load(), (int)data.size(), 0, slot, RankCount());
  ConsolePrintf("\n Sending Ranks [%d, %d] (%zu Bytes) to PB %d -[%s], slot %d", first, last, data.size(), pb.entity,
                pb.ip, slot);
  QueueTransfer(pb.entity, pb.ip, header, std::move(data));
  AwaitSliceRead(first, notices, kSliceHoldMs);
}

void HandleAskRecord(const MessageFields& f) {
  int number = f.num[0], slot = f.num[1], key = f.num[2];
  Peer pb;
  if (!Serving("Record request")) return;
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
  if (!FormatMessage(msg, kFmtRecordAnswer, kMsgRecordAnswer, BucketNumber.load(), slot, key, AtRank(rank)->data)) return;
  ConsolePrintf("\n Sending record of key %d (rank %d) to PB %d, slot %d", key, rank, pb.entity, slot);
  SendToEntity(msg, pb.entity, pb.ip);
}

void HandleParityInPlace(const char* msg) {
  MessageFields f;
  if (ReadFields(msg, kLayoutParityInPlaceWhole, &f) && f.count == 4) {
    int entity = f.num[0], level = f.num[2];
    if (!EntityHasPorts(entity) || !IsDottedAddress(f.word[1]) || level < 0 || level >= kParityLevels) {
      ConsolePrintf("\n Parity bucket announcement refused: %d level %d at %s", entity, level, f.word[1]);
      return;
    }
    ReplaceParityBucket(level, entity, f.word[1]);
    ConsolePrintf("\n Parity bucket %d [%s] in place at level %d", entity, f.word[1], level);
    ReleaseReports(entity);
    return;
  }
  if (ReadFields(msg, kLayoutParityInPlaceSliced, &f)) {
    Peer pb;
    if (ResolveParityBucket(f.num[0], &pb)) {
      ConsolePrintf("\n Parity bucket %d in place", f.num[0]);
      ReleaseReports(pb.entity);
    } else
      ConsolePrintf("\n Parity bucket %d in place, level unknown: the coordinator's list names it", f.num[0]);
    return;
  }
  ConsolePrintf("\n Message 48 refused: %s", f.why);
}

void HandleRebuiltRecord(const MessageFields& f) {
  int key = f.num[3], rank = f.num[6];
  if (!TakesRebuiltRecords()) {
    ConsolePrintf("\n Rebuilt record refused: this bucket serves bucket %d", BucketNumber.load());
    return;
  }
  if (strcmp(f.word[0], "fournis") != 0 || f.num[1] != EntityNumber.load() || key == kNoKey || rank < 0 ||
      rank >= kMaxRebuiltRank || rank > RankCount() + kMaxRankGap) {
    ConsolePrintf("\n Rebuilt record refused: file %s, spare %d, key %d, rank %d", f.word[0], f.num[1], key, rank);
    return;
  }
  char data[kRecordSize];
  DataField(f.word[4], data);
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
    std::string entry(data + at, (size_t)(bar - (data + at)));
    at = (size_t)(bar - data) + 1;
    char msg[kMessageSize] = {};
    char word[kDataWordSize + 1] = {};
    MessageFields f;
    // "key data" or, for a record whose text is empty, "key" alone; anything else is refused.
    bool ok = entry.size() < 300;
    if (ok) {
      snprintf(msg, sizeof msg, "VEK 101 %s", entry.c_str());
      if (ReadFields(msg, "d " SDDS_W_DATA, &f) && f.count == 2) {
        strcpy(word, f.word[1]);
        ok = TokenCount(msg) == 4;
      } else {
        ok = ReadFields(msg, "d", &f) && TokenCount(msg) == 3;
      }
    }
    if (!ok) {
      bad++;
      rank++;
      continue;
    }
    int32_t key = f.num[0];
    if (key != kNoKey) {
      char field[kRecordSize];
      DataField(word, field);
      PutAtRank(rank, key, field);
      placed++;
    }
    rank++;
  }
  ConsolePrintf("\n Rebuilt slice from %d: %d records placed from rank %d, %d entries refused", sender, placed, firstRank,
                bad);
}
