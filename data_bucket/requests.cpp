#include "data_bucket/requests.h"

#include <cstring>

#include "data_bucket/changes.h"
#include "data_bucket/parity.h"
#include "data_bucket/records.h"
#include "data_bucket/split.h"
#include "data_bucket/state.h"
#include "platform/console.h"
#include "wire/catalogue.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
constexpr int kListedRecords = 1000;  // a listing longer than this shows its first ones only

struct Request {
  int id, forwards, seen, addressed, key;
  const char* data;  // 2 and 3
  int ack, zone;     // 3 (zone also 2)
  int port;
  const char* ip;
};

// The fields common to 2 to 5 and where the reply goes; false (with a line) when unusable.
bool Read(const MessageFields& f, Request* r) {
  r->id = f.id;
  r->forwards = f.num[0];
  r->seen = f.num[1];
  r->addressed = f.num[2];
  r->key = f.num[4];
  r->data = nullptr;
  r->ack = 0;
  r->zone = 0;
  switch (f.id) {
    case kMsgClientInsert:
      r->data = f.word[5];
      r->zone = f.num[7];
      r->port = f.num[8];
      r->ip = f.word[9];
      break;
    case kMsgClientUpdate:
      r->data = f.word[5];
      r->ack = f.num[6];
      r->zone = f.num[7];
      r->port = f.num[8];
      r->ip = f.word[9];
      break;
    case kMsgClientSearch:
      r->port = f.num[5];
      r->ip = f.word[6];
      break;
    default:
      r->port = f.num[6];
      r->ip = f.word[7];
      break;
  }
  const char* why = nullptr;
  if (r->key == kNoKey) why = "key -1";
  else if (r->port <= 0 || r->port > 65535) why = "reply port";
  else if (!IsDottedAddress(r->ip)) why = "reply address";
  else if (r->forwards < 0 || r->forwards > kMaxForwards) why = "forward count";
  else if (r->seen < -1 || r->seen > kMaxLevel) why = "level seen";
  else if (r->data != nullptr && r->data[0] == '\0') why = "empty data";
  if (why == nullptr) return true;
  ConsolePrintf("\n Request %d for key %d refused: %s", f.id, r->key, why);
  return false;
}

// 11: the key and zone echoed; after a forward, the level of the first bucket reached and the
// number the client addressed, and where this bucket is (the client's image adjustment).
void AckMessage(char* msg, const Request& r) {
  int j = r.forwards > 0 ? r.seen : -1;
  FormatMessage(msg, kFmtAckAdjust, kMsgAckWithAdjustment, r.forwards, j, r.key, r.forwards > 0 ? r.addressed : BucketNumber.load(),
                r.zone, BucketNumber.load(), EntityNumber.load(), LocalIpAddress);
}

// A change is acknowledged to the client once every parity bucket of the group has applied it.
void Insert(const Request& r) {
  char field[kRecordSize];
  DataField(r.data, field);
  int rank = FindRank(r.key);
  ReportMarks marks;
  if (rank >= 0) {
    // A key is unique in the file: inserting it again replaces its data.
    UpdateReported(rank, field, &marks);
    ConsoleRequestTrace("\n Insert of present key %d: data replaced at rank %d", r.key, rank);
  } else {
    rank = InsertReported(r.key, field, &marks);
    ConsoleRequestTrace("\n Insert key %d at rank %d", r.key, rank);
  }
  char msg[kMessageSize];
  AckMessage(msg, r);
  ReplyWhenConfirmed(marks, r.key, msg, r.ip, r.port);
  CheckOverflow();
}

void Update(const Request& r) {
  char msg[kMessageSize];
  int rank = FindRank(r.key);
  if (rank < 0) {
    ConsoleRequestTrace("\n Update of key %d: Not Found", r.key);
    FormatMessage(msg, kFmtReleaseZone, kMsgReleaseZone, r.key, r.zone);
    SendMessage(msg, r.ip, r.port);
    return;
  }
  char field[kRecordSize];
  DataField(r.data, field);
  ConsoleRequestTrace("\n Update key %d at rank %d%s", r.key, rank, r.ack ? " (acknowledged)" : "");
  ReportMarks marks;
  UpdateReported(rank, field, &marks);
  // The image adjustment travels only in 11.
  if (r.ack || r.forwards > 0)
    AckMessage(msg, r);
  else
    FormatMessage(msg, kFmtReleaseZone, kMsgReleaseZone, r.key, r.zone);
  ReplyWhenConfirmed(marks, r.key, msg, r.ip, r.port);
}

void Search(const Request& r) {
  int rank = FindRank(r.key);
  const char* data = rank >= 0 ? AtRank(rank)->data : "NotFound";
  ConsoleRequestTrace("\n Search key %d: %s", r.key, rank >= 0 ? "found" : "NotFound");
  char msg[kMessageSize];
  FormatMessage(msg, kFmtSearchReply, kMsgSearchReply, data, BucketLevel.load(), r.key, BucketNumber.load(),
                EntityNumber.load(), r.forwards, LocalIpAddress);
  SendMessage(msg, r.ip, r.port);
}

void Delete(const Request& r) {
  int rank = FindRank(r.key);
  if (rank < 0) {
    ConsoleRequestTrace("\n Delete of key %d: Not Found", r.key);
    return;
  }
  RemoveReported(rank, RecordCount() - 2);
  ConsoleRequestTrace("\n Delete key %d at rank %d", r.key, rank);
}
}  // namespace

void HandleClientRequest(const char* msg, const MessageFields& f) {
  Request r;
  if (!Read(f, &r)) return;
  int m = BucketNumber.load();
  if (m == kNoBucket) {
    ConsolePrintf("\n Request %d for key %d refused: this spare serves no bucket yet", f.id, r.key);
    return;
  }
  // A spare that took over a bucket changes nothing until it knows where its changes are
  // reported: acknowledged without its parity, a change would be lost with the next loss.
  if (f.id != kMsgClientSearch && AssignedAtMs.load() != kNeverAssigned && !ParityListKnown.load()) {
    ConsolePrintf("\n Request %d for key %d refused: the group's parity buckets are not known yet", f.id, r.key);
    return;
  }
  int target = BucketFor(r.key, m, BucketLevel.load());
  if (target != m) {
    ForwardRequest(msg, f, target);
    return;
  }
  switch (f.id) {
    case kMsgClientInsert: Insert(r); break;
    case kMsgClientUpdate: Update(r); break;
    case kMsgClientSearch: Search(r); break;
    default: Delete(r); break;
  }
}

void HandlePrintContents() {
  ConsolePrintf("\n\n Bucket %d, level %d: %d Records, highest rank %d", BucketNumber.load(), BucketLevel.load(),
                RecordCount(), RankCount() - 1);
  ConsolePrintf("\n*-------------------------------------------------------*");
  ConsolePrintf("\n  Rank\tKey\tData");
  ConsolePrintf("\n*-------------------------------------------------------*");
  int n = RankCount() < kListedRecords ? RankCount() : kListedRecords;
  for (int r = 0; r < n; r++) {
    const DataRecord* rec = AtRank(r);
    if (rec->key != kNoKey) ConsolePrintf("\n  %d\t%d\t%s", r, rec->key, rec->data);
  }
  if (n < RankCount()) ConsolePrintf("\n  ... %d more ranks", RankCount() - n);
  ConsolePrintf("\n*-------------------------------------------------------*\n");
}

void CheckOverflow() {
  int j = BucketLevel.load();
  if (RecordCount() <= Capacity.load() || OverflowLevel.load() == j) return;
  OverflowLevel.store(j);
  char msg[kMessageSize];
  if (!FormatMessage(msg, kFmtDbOverflow, kMsgDbOverflow, BucketNumber.load(), RecordCount())) return;
  ConsolePrintf("\n Bucket %d holds %d records, past its capacity %d: coordinator told", BucketNumber.load(),
                RecordCount(), Capacity.load());
  SendToCoordinator(msg);
}
