#include "data_bucket/split.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data_bucket/changes.h"
#include "data_bucket/parity.h"
#include "data_bucket/records.h"
#include "data_bucket/requests.h"
#include "data_bucket/state.h"
#include "data_bucket/tcp_queue.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/thread.h"
#include "wire/catalogue.h"
#include "wire/delivery.h"
#include "wire/message.h"
#include "wire/transport.h"

uint32_t HashLevel(int32_t key, int level) {
  uint32_t k = (uint32_t)key;
  if (level <= 0) return 0;
  if (level >= 32) return k;
  return k & ((1u << level) - 1u);
}

int BucketFor(int32_t key, int m, int j) {
  uint32_t a = HashLevel(key, j);
  if (a == (uint32_t)m) return m;
  // A bucket of a lower level has not split yet: the key stays one level down.
  uint32_t a2 = HashLevel(key, j - 1);
  if (a2 > (uint32_t)m && a2 < a) a = a2;
  return (int)a;
}

bool ForwardRequest(const char* msg, const MessageFields& f, int target) {
  int forwards = f.num[0], seen = f.num[1];
  if (forwards < 0 || forwards >= kMaxForwards) {
    ConsolePrintf("\n Request for key %d refused: forwarded %d times already", f.num[4], forwards);
    return false;
  }
  Peer to = BucketEntry(target);
  if (to.entity < 0) {
    ConsolePrintf("\n Request for key %d dropped: bucket %d is not known here", f.num[4], target);
    return false;
  }
  // The level of the first bucket reached travels with the request, for the image adjustment.
  if (forwards == 0) seen = BucketLevel.load();
  int n = MessageTextLength(msg), pos = 0, b, len;
  for (int t = 0; t < 4; t++) NextToken(msg, n, &pos, &b, &len);
  char out[kMessageSize];
  if (!FormatMessage(out, "VEK %d %d %d%.*s", f.id, forwards + 1, seen, n - pos, msg + pos)) {
    ConsolePrintf("\n Request for key %d dropped: too long to forward", f.num[4]);
    return false;
  }
  ConsolePrintf("\n Forward key %d to bucket %d [%d, %s]", f.num[4], target, to.entity, to.ip);
  return SendToEntity(out, to.entity, to.ip);
}

void HandleSplit(const MessageFields& f) {
  int newBucket = f.num[0], entity = f.num[1];
  const char* ip = f.word[2];
  int m = BucketNumber.load(), j = BucketLevel.load();
  if (m == kNoBucket || j >= kMaxLevel || newBucket != m + (1 << j) || !EntityHasPorts(entity) ||
      !IsDottedAddress(ip)) {
    ConsolePrintf("\n Split refused: bucket %d level %d cannot split into %d [%d, %s]", m, j, newBucket, entity, ip);
    return;
  }
  // The records whose key the next level sends to the new bucket.
  std::vector<int> moving;
  std::string entries;
  char key[16];
  for (int r = 0; r < RankCount(); r++) {
    const DataRecord* rec = AtRank(r);
    if (rec->key == kNoKey || HashLevel(rec->key, j + 1) == (uint32_t)m) continue;
    moving.push_back(r);
    snprintf(key, sizeof key, "%d ", rec->key);
    entries += key;
    entries += rec->data;
    entries += '|';
  }
  char header[100];
  snprintf(header, sizeof header, "%d %d %d %d", kBulkSplitRecords, m, (int)entries.size(), (int)moving.size());
  // The records leave this bucket only once the new bucket holds them all.
  if (!moving.empty() && !SendSplitRecords(entity, ip, header, entries)) {
    ConsolePrintf("\n Split of bucket %d failed: the records stay here", m);
    return;
  }
  int kept = RecordCount() - (int)moving.size();
  // From the highest rank down: the record that fills a freed rank is always one that stays.
  for (size_t i = moving.size(); i-- > 0;) RemoveReported(moving[i], kept - 1);
  BucketLevel.store(j + 1);
  SetBucketEntry(newBucket, entity, ip);
  ConsolePrintf("\n Split: bucket %d level %d -> %d, %d records kept, %zu moved to bucket %d [%d, %s]", m, j, j + 1,
                kept, moving.size(), newBucket, entity, ip);
  char msg[kMessageSize];
  if (FormatMessage(msg, kFmtDbSplitDone, kMsgDbSplitDone, m, j + 1, kept, (int)moving.size()))
    SendToCoordinator(msg);
  // Still past its capacity at its new level: it says so, as an insert would have.
  CheckOverflow();
}

namespace {
constexpr int kParityListWaitMs = 10000;
constexpr int kSplitConfirmStallMs = 10000;
}  // namespace

bool AwaitParityList(int from) {
  for (int64_t until = ClockMs() + kParityListWaitMs; !ParityListKnown.load();) {
    if (ClockMs() >= until || !ThreadSleepMs(10)) {
      ConsolePrintf("\n Split records from bucket %d refused: the group's parity buckets are not known yet", from);
      return false;
    }
  }
  return true;
}

bool ReceiveSplitRecords(int from, const char* data, size_t n, int records) {
  int m = BucketNumber.load(), j = BucketLevel.load();
  if (m == kNoBucket) {
    ConsolePrintf("\n Split records from bucket %d refused: this spare serves no bucket yet", from);
    return false;
  }
  size_t at = 0;
  int added = 0, updated = 0, refused = 0;
  // The last report to each parity bucket: its confirmation covers every one before it.
  ReportMarks last;
  while (at < n) {
    const char* bar = (const char*)memchr(data + at, '|', n - at);
    if (bar == nullptr) break;
    size_t len = (size_t)(bar - (data + at));
    char msg[kMessageSize] = {};
    MessageFields f;
    bool ok = len < 300;
    if (ok) {
      snprintf(msg, sizeof msg, "VEK 106 %.*s", (int)len, data + at);
      ok = ReadFields(msg, "d " SDDS_W_DATA, &f) && f.num[0] != kNoKey && BucketFor(f.num[0], m, j) == m;
    }
    at += len + 1;
    if (!ok) {
      refused++;
      continue;
    }
    char field[kRecordSize];
    DataField(f.word[1], field);
    int rank = FindRank(f.num[0]);
    ReportMarks marks;
    if (rank >= 0) {
      UpdateReported(rank, field, &marks);
      updated++;
    } else {
      InsertReported(f.num[0], field, &marks);
      added++;
    }
    if (marks.n > 0) last = marks;
  }
  ConsolePrintf("\n Split records from bucket %d: %d added, %d updated, %d refused (%d announced)", from, added, updated,
                refused, records);
  // The sender deletes them once told they are here: they must be in this group's parity first,
  // or a loss of this bucket now would lose them.
  if (!DeliveryWaitConfirmed(last.mark, last.n, kSplitConfirmStallMs)) {
    ConsolePrintf("\n Split records from bucket %d: the parity buckets did not confirm them, the sender keeps them", from);
    return false;
  }
  // A new bucket filled past its capacity by the split says so, as an insert would have.
  CheckOverflow();
  return refused == 0;
}
