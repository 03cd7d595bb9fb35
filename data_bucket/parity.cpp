#include "data_bucket/parity.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "data_bucket/state.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/net.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "wire/delivery.h"
#include "wire/message.h"
#include "wire/report_tag.h"
#include "wire/transport.h"

namespace {
// A client that is not answered by then sends its request again.
constexpr int kReplyWaitMs = 4000;

struct PendingReply {
  ReportMarks marks;
  int32_t key;
  int64_t deadline;
  char reply[kMessageSize];
  char ip[16];
  int port;
};

Mutex ReplyLock;
std::deque<PendingReply> Pending;  // in the order the changes were made

struct Hold {
  int entity;
  int64_t until;
  std::vector<std::string> held;  // whole 400-byte messages, in the order they were made
};
std::vector<Hold> Holds;  // under StoreLock

Hold* HoldOf(int entity) {
  for (Hold& h : Holds) {
    if (h.entity == entity) return &h;
  }
  return nullptr;
}

// The tag of the reports (wire/report_tag.h): the incarnation begun when this process began
// serving its bucket, and the count of its reports, raised under StoreLock with each one.
std::atomic<uint64_t> ReportIncarnation{0};
std::atomic<uint32_t> ReportCount{0};

// Sends to every parity bucket of the list (read once per message), numbered so that it is sent
// again until confirmed; a held one gets it later. Returns the number of buckets that have it or
// will; marks, when given, gets the mark of each message sent now.
int SendToParity(const char* text, ReportMarks* marks) {
  if (marks != nullptr) marks->n = 0;
  char msg[kMessageSize];
  memcpy(msg, text, kMessageSize);
  ReportTag tag;
  tag.incarnation = ReportIncarnation.load();
  tag.number = ReportCount.load() + 1;
  if (tag.incarnation != 0 && WriteReportTag(msg, tag)) ReportCount.store(tag.number);
  Peer pbs[kParityLevels];
  int n = ParityBucketsSnapshot(pbs);
  int sent = 0;
  for (int l = 0; l < n; l++) {
    if (pbs[l].entity < 0) continue;
    if (Hold* h = HoldOf(pbs[l].entity)) {
      h->held.emplace_back(msg, kMessageSize);
      sent++;
      continue;
    }
    DeliveryMark m;
    if (!DeliverySend(msg, pbs[l].ip, BasePort(pbs[l].entity), &m)) {
      ConsolePrintf("\nError in Sending Message %s on the socket - %d", msg, OsLastError());
      continue;
    }
    if (marks != nullptr) marks->mark[marks->n++] = m;
    sent++;
  }
  return sent;
}

void Release(size_t i) {
  Hold h = std::move(Holds[i]);
  Holds.erase(Holds.begin() + (long)i);
  Peer pbs[kParityLevels];
  int n = ParityBucketsSnapshot(pbs);
  for (int l = 0; l < n; l++) {
    if (pbs[l].entity != h.entity) continue;
    if (!h.held.empty()) ConsolePrintf("\n Sending %zu held reports to PB %d", h.held.size(), h.entity);
    for (const std::string& m : h.held) DeliverySend(m.data(), pbs[l].ip, BasePort(pbs[l].entity));
    return;
  }
}

// 24 with the 100-byte delta behind its offset. The confirmation of the numbered message says
// that the parity bucket applied it: the message's own acknowledgement flag (76) is not asked for.
bool DeltaMessage(char* msg, int rank, int32_t key, const uint8_t delta[kRecordSize]) {
  MsgParityDelta m{.rank = rank, .key = key, .bucket = BucketNumber.load(), .ack = 0, .entity = EntityNumber.load()};
  SetWord(m.address, LocalIpAddress);
  memcpy(m.delta, delta, kRecordSize);
  return Format(m, msg) > 0;
}

bool AllConfirmed(const ReportMarks& m) {
  for (int i = 0; i < m.n; i++)
    if (!DeliveryConfirmed(m.mark[i])) return false;
  return true;
}
}  // namespace

int ReportInsert(int rank, int32_t key, const char data[kRecordSize], ReportMarks* marks) {
  char msg[kMessageSize];
  MsgParityInsert m{.bucket = BucketNumber.load(), .rank = rank, .key = key};
  SetWord(m.data, data);  // the field is NUL-terminated
  if (Format(m, msg) == 0) return 0;
  return SendToParity(msg, marks);
}

int ReportDelete(int rank, int32_t key, const char data[kRecordSize], int newHighestRank, ReportMarks* marks) {
  char msg[kMessageSize];
  MsgParityDelete m{.rank = rank, .key = key, .bucket = BucketNumber.load(), .highestRank = newHighestRank};
  SetWord(m.data, data);  // the field is NUL-terminated
  if (Format(m, msg) == 0) return 0;
  return SendToParity(msg, marks);
}

int ReportUpdate(int rank, int32_t key, const char oldData[kRecordSize], const char newData[kRecordSize],
                 ReportMarks* marks) {
  uint8_t delta[kRecordSize];
  for (int i = 0; i < kRecordSize; i++) delta[i] = (uint8_t)(oldData[i] ^ newData[i]);
  char msg[kMessageSize];
  if (!DeltaMessage(msg, rank, key, delta)) return 0;
  return SendToParity(msg, marks);
}

void ReplyWhenConfirmed(const ReportMarks& marks, int32_t key, const char* reply, const char* ip, int port) {
  if (AllConfirmed(marks)) {
    SendMessage(reply, ip, port);
    return;
  }
  PendingReply p;
  p.marks = marks;
  p.key = key;
  p.deadline = ClockMs() + kReplyWaitMs;
  memcpy(p.reply, reply, kMessageSize);
  memset(p.ip, 0, sizeof p.ip);
  strncpy(p.ip, ip, kAddressRoom);
  p.port = port;
  {
    Lock l(ReplyLock);
    Pending.push_back(p);
  }
  SendConfirmedReplies();  // a confirmation may have come meanwhile
}

void SendConfirmedReplies() {
  std::vector<PendingReply> ready;
  {
    Lock l(ReplyLock);
    for (auto it = Pending.begin(); it != Pending.end();) {
      if (AllConfirmed(it->marks)) {
        ready.push_back(*it);
        it = Pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const PendingReply& p : ready) SendMessage(p.reply, p.ip, p.port);
}

void ExpireReplies() {
  int64_t now = ClockMs();
  Lock l(ReplyLock);
  while (!Pending.empty() && Pending.front().deadline <= now) {
    ConsolePrintf("\n Change of key %d: not confirmed by every parity bucket in %d ms, client not acknowledged",
                  Pending.front().key, kReplyWaitMs);
    Pending.pop_front();
  }
}

void ReportPosition(uint64_t* incarnation, uint32_t* number) {
  *incarnation = ReportIncarnation.load();
  *number = ReportCount.load();
}

void BeginReportIncarnation() {
  ReportCount.store(0);
  ReportIncarnation.store((uint64_t)WallClockMs());
}

bool ParityWindowsOpen() {
  Peer pbs[kParityLevels];
  int n = ParityBucketsSnapshot(pbs);
  for (int l = 0; l < n; l++) {
    if (pbs[l].entity >= 0 && DeliveryUnconfirmed(pbs[l].ip, BasePort(pbs[l].entity)) >= kDeliveryWindow) return false;
  }
  return true;
}

namespace {
std::atomic<uint32_t> NoticeCount{0};
std::atomic<int> NoticeFirst{-1};
// The last slice request seen on the receive thread: its asker and first rank, and how many
// notices had come when it did.
std::atomic<uint32_t> AskCount{0};
std::atomic<int> AskFirst{-1};
std::atomic<int> AskAsker{-1};

// Waits in steps of a millisecond until done() holds; false when ms passed first.
template <typename Done>
bool AwaitUntil(int ms, Done done) {
  if (EventWaitsExpireAtOnce().load()) return done();  // fuzzing: no peer will answer
  int64_t end = ClockMs() + ms;
  while (!done()) {
    if (ClockMs() >= end || !ThreadSleepMs(1)) return done();
  }
  return true;
}
}  // namespace

bool AwaitReportsConfirmed(int ms) {
  bool confirmed = AwaitUntil(ms, [] {
    Peer pbs[kParityLevels];
    int n = ParityBucketsSnapshot(pbs);
    for (int l = 0; l < n; l++) {
      if (pbs[l].entity >= 0 && DeliveryUnconfirmed(pbs[l].ip, BasePort(pbs[l].entity)) > 0) return false;
    }
    return true;
  });
  if (!confirmed) ConsolePrintf("\n Slice sent with reports not yet confirmed by every parity bucket after %d ms", ms);
  return confirmed;
}

uint32_t SliceReadNotices() { return NoticeCount.load(); }

bool AwaitSliceRead(int first, int asker, uint32_t since, int ms) {
  uint32_t asks = AskCount.load();
  bool read = AwaitUntil(ms, [&] {
    if (NoticeCount.load() != since && NoticeFirst.load() == first) return true;
    // Slices go up within a rebuild: a request of an earlier one is a copy that came late.
    return AskCount.load() != asks && AskAsker.load() == asker && AskFirst.load() > first;
  });
  if (!read) ConsolePrintf("\n Slice from rank %d: no word that its parity was read after %d ms, changes go on", first, ms);
  return read;
}

bool TakeSliceReadNotice(const char* msg) {
  int id = 0;
  if (!ReadMessageId(msg, &id)) return false;
  if (id == kMsgSendRecordRange) {
    MsgRecordRangeOfData ask;
    if (Parse(msg, &ask)) {
      AskAsker.store(ask.asker);
      AskFirst.store(ask.first);
      AskCount.fetch_add(1);
    }
    return false;  // answered by a worker, as every request
  }
  if (id != kMsgSliceRead) return false;
  MsgSliceRead notice;
  ParseStatus status;
  if (!Parse(msg, &notice, &status)) {
    ConsolePrintf("\n Message %d refused: %s", id, status.why);
    return true;
  }
  NoticeFirst.store(notice.first);
  NoticeCount.fetch_add(1);
  return true;
}

void ForgetParityBucket(int entity, const char* ip) { DeliveryForget(ip, BasePort(entity)); }

void ReplaceParityBucket(int level, int entity, const char* ip) {
  Peer was[kParityLevels];
  ParityBucketsSnapshot(was);
  SetParityBucket(level, entity, ip);
  if (level < 0 || level >= kParityLevels) return;
  const Peer& old = was[level];
  if (old.entity >= 0 && (old.entity != entity || strcmp(old.ip, ip) != 0)) ForgetParityBucket(old.entity, old.ip);
}

void HoldReports(int entity, int ms) {
  int64_t until = ClockMs() + ms;
  if (Hold* h = HoldOf(entity)) {
    if (h->until < until) h->until = until;
    return;
  }
  Holds.push_back(Hold{entity, until, {}});
}

void ReleaseReports(int entity) {
  for (size_t i = 0; i < Holds.size(); i++) {
    if (Holds[i].entity == entity) return Release(i);
  }
}

void ReleaseExpiredHolds() {
  int64_t now = ClockMs();
  for (size_t i = 0; i < Holds.size();) {
    if (Holds[i].until <= now)
      Release(i);
    else
      i++;
  }
}

void ResetParityState() {
  Holds.clear();
  {
    Lock l(ReplyLock);
    Pending.clear();
  }
  DeliveryReset();
}

bool ReportsHeld(int entity) { return HoldOf(entity) != nullptr; }
