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
#include "protocol/bulk.h"
#include "protocol/catalogue.h"
#include "protocol/entry.h"
#include "wire/delivery.h"
#include "wire/message.h"
#include "wire/transport.h"

void HandleSplit(const char*, const MsgDbSplit& order) {
  int newBucket = order.bucket, entity = order.entity;
  const char* ip = order.address;
  int m = BucketNumber.load(), j = BucketLevel.load();
  if (m == kNoBucket || j >= kMaxLevel || newBucket != m + (1 << j) || !EntityHasPorts(entity) ||
      !IsDottedAddress(ip)) {
    ConsolePrintf("\n Split refused: bucket %d level %d cannot split into %d [%d, %s]", m, j, newBucket, entity, ip);
    return;
  }
  // The records whose key the next level sends to the new bucket.
  std::vector<int> moving;
  std::string entries;
  char entry[kEntryWrittenRoom];
  for (int r = 0; r < RankCount(); r++) {
    const DataRecord* rec = AtRank(r);
    if (rec->key == kNoKey || HashLevel(rec->key, j + 1) == (uint32_t)m) continue;
    moving.push_back(r);
    entries.append(entry, WriteBulkEntry(entry, rec->key, rec->data));
  }
  BulkSplitRecordsHeader split;
  split.bucket = m, split.bytes = (int32_t)entries.size(), split.count = (int32_t)moving.size();
  char header[kBulkHeaderText];
  FormatBulkHeader(split, header);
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
  if (Format(MsgDbSplitDone{.bucket = m, .level = j + 1, .kept = kept, .moved = (int)moving.size()}, msg) > 0)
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
    // "key data" (anything after the data is not read); a key alone is refused.
    BulkEntry e;
    bool ok = ReadBulkEntry(data + at, len, &e) && e.words >= 1 && e.key != kNoKey && BucketFor(e.key, m, j) == m;
    at += len + 1;
    if (!ok) {
      refused++;
      continue;
    }
    char field[kRecordSize];
    DataField(e.data, field);
    int rank = FindRank(e.key);
    ReportMarks marks;
    if (rank >= 0) {
      UpdateReported(rank, field, &marks);
      updated++;
    } else {
      InsertReported(e.key, field, &marks);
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
