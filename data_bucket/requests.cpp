#include "data_bucket/requests.h"

#include <cstring>

#include "data_bucket/changes.h"
#include "data_bucket/parity.h"
#include "data_bucket/records.h"
#include "data_bucket/split.h"
#include "data_bucket/state.h"
#include "platform/console.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
constexpr int kListedRecords = 1000;  // a listing longer than this shows its first ones only

// A parsed view of one request: data and ip are pointers taken from the message fields, not
// copies, so it must not outlive them.
struct Request {
  int id, forwards, seen, addressed, key;
  const char* data;  // 2 and 3
  int ack, zone;     // 3 (zone also 2)
  int port;
  const char* ip;
};

// The fields common to 2 to 5 and where the reply goes.
template <class M>
Request Common(const M& m) {
  Request r;
  r.id = M::kId;
  r.forwards = m.forwards;
  r.seen = m.seen;
  r.addressed = m.addressed;
  r.key = m.key;
  r.data = nullptr;
  r.ack = 0;
  r.zone = 0;
  r.port = m.port;
  r.ip = m.address;
  return r;
}

// False (with a line) when the request is unusable.
bool Usable(const Request* r) {
  const char* why = nullptr;
  if (r->key == kNoKey) why = "key -1";
  else if (r->port <= 0 || r->port > 65535) why = "reply port";
  else if (!IsDottedAddress(r->ip)) why = "reply address";
  else if (r->forwards < 0 || r->forwards > kMaxForwards) why = "forward count";
  else if (r->seen < -1 || r->seen > kMaxLevel) why = "level seen";
  else if (r->data != nullptr && r->data[0] == '\0') why = "empty data";
  if (why == nullptr) return true;
  ConsolePrintf("\n Request %d for key %d refused: %s", r->id, r->key, why);
  return false;
}

// 11: the key and zone echoed; after a forward, the level of the first bucket reached and the
// number the client addressed, and where this bucket is (the client's image adjustment).
void AckMessage(char* msg, const Request& r) {
  MsgAckAdjust a{.forwards = r.forwards,
                 .seen = r.forwards > 0 ? r.seen : -1,
                 .key = r.key,
                 .addressed = r.forwards > 0 ? r.addressed : BucketNumber.load(),
                 .zone = r.zone,
                 .bucket = BucketNumber.load(),
                 .entity = EntityNumber.load()};
  SetWord(a.address, LocalIpAddress);
  Format(a, msg);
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
    Format(MsgReleaseZone{.key = r.key, .zone = r.zone}, msg);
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
    Format(MsgReleaseZone{.key = r.key, .zone = r.zone}, msg);
  ReplyWhenConfirmed(marks, r.key, msg, r.ip, r.port);
}

void Search(const Request& r) {
  int rank = FindRank(r.key);
  const char* data = rank >= 0 ? AtRank(rank)->data : "NotFound";
  ConsoleRequestTrace("\n Search key %d: %s", r.key, rank >= 0 ? "found" : "NotFound");
  char msg[kMessageSize];
  MsgSearchReply reply{.level = BucketLevel.load(),
                       .key = r.key,
                       .bucket = BucketNumber.load(),
                       .entity = EntityNumber.load(),
                       .forwards = r.forwards};
  SetWord(reply.data, data);
  SetWord(reply.address, LocalIpAddress);
  Format(reply, msg);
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

namespace {
// A request whose key the next level sends elsewhere goes on, its forward count one more and,
// after its first forward, the level of the first bucket reached (the image adjustment).
template <class M>
bool Forward(const M& m, int target) {
  if (m.forwards < 0 || m.forwards >= kMaxForwards) {
    ConsolePrintf("\n Request for key %d refused: forwarded %d times already", m.key, m.forwards);
    return false;
  }
  Peer to = BucketEntry(target);
  if (to.entity < 0) {
    ConsolePrintf("\n Request for key %d dropped: bucket %d is not known here", m.key, target);
    return false;
  }
  M next = m;
  if (next.forwards == 0) next.seen = BucketLevel.load();
  next.forwards++;
  char out[kMessageSize];
  if (Format(next, out) == 0) {
    ConsolePrintf("\n Request for key %d dropped: too long to forward", m.key);
    return false;
  }
  ConsolePrintf("\n Forward key %d to bucket %d [%d, %s]", m.key, target, to.entity, to.ip);
  return SendToEntity(out, to.entity, to.ip);
}

template <class M>
void Serve(const M& m, const Request& r) {
  if (!Usable(&r)) return;
  int b = BucketNumber.load();
  if (b == kNoBucket) {
    ConsolePrintf("\n Request %d for key %d refused: this spare serves no bucket yet", r.id, r.key);
    return;
  }
  // A spare that took over a bucket changes nothing until it knows where its changes are
  // reported: acknowledged without its parity, a change would be lost with the next loss.
  if (r.id != kMsgClientSearch && AssignedAtMs.load() != kNeverAssigned && !ParityListKnown.load()) {
    ConsolePrintf("\n Request %d for key %d refused: the group's parity buckets are not known yet", r.id, r.key);
    return;
  }
  int target = BucketFor(r.key, b, BucketLevel.load());
  if (target != b) {
    Forward(m, target);
    return;
  }
  switch (r.id) {
    case kMsgClientInsert: Insert(r); break;
    case kMsgClientUpdate: Update(r); break;
    case kMsgClientSearch: Search(r); break;
    default: Delete(r); break;
  }
}
}  // namespace

void HandleClientInsert(const char*, const MsgClientInsert& m) {
  Request r = Common(m);
  r.data = m.data;
  r.zone = m.zone;
  Serve(m, r);
}

void HandleClientUpdate(const char*, const MsgClientUpdate& m) {
  Request r = Common(m);
  r.data = m.data;
  r.ack = m.ack;
  r.zone = m.zone;
  Serve(m, r);
}

void HandleClientSearch(const char*, const MsgClientSearch& m) { Serve(m, Common(m)); }

void HandleClientDelete(const char*, const MsgClientDelete& m) { Serve(m, Common(m)); }

void HandlePrintContents() {
  ConsolePrintf("\n\n Bucket %d, level %d: %d Records, highest rank %d", BucketNumber.load(), BucketLevel.load(),
                RecordCount(), RankCount() - 1);
  ConsolePrintf("\n*-------------------------------------------------------*");
  ConsolePrintf("\n  Rank\tKey\tData");
  ConsolePrintf("\n*-------------------------------------------------------*");
  // The limit counts ranks, empty ones included: 1200 ranks show 0 to 999 and then "200 more
  // ranks".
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
  if (Format(MsgDbOverflow{.bucket = BucketNumber.load(), .records = RecordCount()}, msg) == 0) return;
  ConsolePrintf("\n Bucket %d holds %d records, past its capacity %d: coordinator told", BucketNumber.load(),
                RecordCount(), Capacity.load());
  SendToCoordinator(msg);
}
