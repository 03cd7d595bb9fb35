#include "wire/delivery.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "wire/catalogue.h"
#include "wire/fields.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
// The trailer, at kTrailerOffset: magic, stream, number, the sender's oldest unconfirmed
// number (where a receiver that does not know the stream starts), the return address and
// port. Numbers are little-endian; the address is its four bytes in the dotted order.
constexpr char kMagic[4] = {'#', 'S', 'Q', '1'};
constexpr int kMagicAt = kTrailerOffset, kStreamAt = kTrailerOffset + 4, kSeqAt = kTrailerOffset + 8,
              kBaseAt = kTrailerOffset + 12, kIpAt = kTrailerOffset + 16, kPortAt = kTrailerOffset + 20;

constexpr int kFirstResendMs = 200;  // a loaded peer may take this long to apply a burst
// A confirmation that does not move says the receiver holds later messages but lacks the
// oldest: it is sent again at once, at most this often.
constexpr int kFastResendMs = 20;
constexpr int kLongestResendMs = 2000;
constexpr int kRoomWaitMs = 2000;
constexpr int kTickMs = 10;
constexpr uint32_t kConfirmEvery = 16;

struct Trailer {
  uint32_t stream, seq, base;
  char ip[16];
  int port;
};

void Put32(char* at, uint32_t v) {
  for (int i = 0; i < 4; i++) at[i] = (char)(uint8_t)(v >> (8 * i));
}
uint32_t Get32(const char* at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v |= (uint32_t)(uint8_t)at[i] << (8 * i);
  return v;
}

bool ParseDotted(const char* ip, uint8_t out[4]) {
  unsigned a, b, c, d;
  char end;
  if (sscanf(ip, "%u.%u.%u.%u%c", &a, &b, &c, &d, &end) != 4 || a > 255 || b > 255 || c > 255 || d > 255)
    return false;
  out[0] = (uint8_t)a, out[1] = (uint8_t)b, out[2] = (uint8_t)c, out[3] = (uint8_t)d;
  return true;
}

bool ReadTrailer(const char* msg, Trailer* t) {
  if (memcmp(msg + kMagicAt, kMagic, sizeof kMagic) != 0) return false;
  t->stream = Get32(msg + kStreamAt);
  t->seq = Get32(msg + kSeqAt);
  t->base = Get32(msg + kBaseAt);
  const uint8_t* a = (const uint8_t*)msg + kIpAt;
  snprintf(t->ip, sizeof t->ip, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
  t->port = (uint8_t)msg[kPortAt] | (uint8_t)msg[kPortAt + 1] << 8;
  return t->stream != 0 && t->seq != 0 && t->base != 0 && t->base <= t->seq && t->port != 0;
}

std::atomic<int>* SendSocket = nullptr;
std::atomic<bool> Started{false};
OsThread* ResendThread = nullptr;
void (*ConfirmHook)() = nullptr;

// --- sending side, under SendLock
struct Outgoing {
  uint32_t seq;
  int64_t sentAt;  // -1: not sent yet (the window was full)
  char msg[kMessageSize];
};
struct Stream {
  uint32_t id;
  char ip[16];
  int port;
  uint32_t next = 1;       // the number of the next message
  uint32_t confirmed = 0;  // every message up to it is confirmed
  std::deque<Outgoing> out;
  int resendMs = kFirstResendMs;
  // A wait for room ran out: the destination is down or far behind. Its sender does not wait
  // for it again until it confirms something, so that a lost member costs one wait, not one
  // per message, until the coordinator takes it out of the file.
  bool stalled = false;
};
Mutex SendLock;
std::vector<std::unique_ptr<Stream>> Streams;
uint8_t ReturnIp[4] = {};
int ReturnPort = 0;
Event* Moved = nullptr;  // set whenever a confirmation moves or a destination is forgotten

uint32_t NewStreamId() {
  static std::mt19937 gen(std::random_device{}());
  uint32_t id;
  do id = gen() & 0x7fffffffu;
  while (id == 0);
  return id;
}

Stream* StreamTo(const char* ip, int port, bool make) {
  for (auto& s : Streams)
    if (s->port == port && strcmp(s->ip, ip) == 0) return s.get();
  if (!make) return nullptr;
  auto s = std::make_unique<Stream>();
  s->id = NewStreamId();
  memset(s->ip, 0, sizeof s->ip);
  strncpy(s->ip, ip, sizeof s->ip - 1);
  s->port = port;
  Streams.push_back(std::move(s));
  return Streams.back().get();
}

void Transmit(Stream* s, Outgoing* o, int64_t now) {
  // The oldest number the destination may still lack travels in every copy.
  Put32(o->msg + kBaseAt, s->confirmed + 1);
  if (SendSocket != nullptr) SendDatagram(SendSocket->load(), o->msg, s->ip, s->port);
  o->sentAt = now;
}

// Sends what the window now has room for and has not been sent.
void FillWindow(Stream* s, int64_t now) {
  size_t n = s->out.size() < (size_t)kDeliveryWindow ? s->out.size() : (size_t)kDeliveryWindow;
  for (size_t i = 0; i < n; i++)
    if (s->out[i].sentAt < 0) Transmit(s, &s->out[i], now);
}

struct Resent {
  char ip[16];
  int port;
  size_t count;
  uint32_t from;
};

void ResendDue(void*) {
  std::vector<Resent> told;
  while (ThreadSleepMs(kTickMs)) {
    int64_t now = ClockMs();
    told.clear();
    {
      Lock l(SendLock);
      for (auto& s : Streams) {
        if (s->out.empty()) continue;
        Outgoing& oldest = s->out.front();
        if (oldest.sentAt < 0 || now - oldest.sentAt < s->resendMs) continue;
        // Go back to the oldest: the receiver takes numbers only in order.
        size_t n = s->out.size() < (size_t)kDeliveryWindow ? s->out.size() : (size_t)kDeliveryWindow;
        for (size_t i = 0; i < n; i++) Transmit(s.get(), &s->out[i], now);
        s->resendMs = s->resendMs * 2 < kLongestResendMs ? s->resendMs * 2 : kLongestResendMs;
        Resent r;
        memcpy(r.ip, s->ip, sizeof r.ip);
        r.port = s->port;
        r.count = n;
        r.from = oldest.seq;
        told.push_back(r);
      }
    }
    // One line per destination and resend, at most one every 200 ms each.
    for (const Resent& r : told)
      ConsolePrintf("\n Sent again: %zu unconfirmed message(s) to %s port %d, from number %u", r.count, r.ip, r.port,
                    r.from);
  }
}

void Confirm(uint32_t stream, uint32_t upTo) {
  {
    Lock l(SendLock);
    Stream* s = nullptr;
    for (auto& x : Streams)
      if (x->id == stream) s = x.get();
    if (s == nullptr || upTo >= s->next) return;
    if (upTo <= s->confirmed) {
      int64_t now = ClockMs();
      if (!s->out.empty() && s->out.front().sentAt >= 0 && now - s->out.front().sentAt >= kFastResendMs)
        Transmit(s, &s->out.front(), now);
      return;
    }
    s->confirmed = upTo;
    s->stalled = false;
    while (!s->out.empty() && s->out.front().seq <= upTo) s->out.pop_front();
    s->resendMs = kFirstResendMs;
    FillWindow(s, ClockMs());
    if (Moved != nullptr) EventSet(Moved);
  }
  if (ConfirmHook != nullptr) ConfirmHook();
}

// --- receiving side, under RecvLock
struct Incoming {
  uint32_t next;     // the number taken next
  uint32_t applied;  // every message up to it is applied
  std::set<uint32_t> done;  // applied beyond `applied`, out of order (other ranks went first)
  std::map<uint32_t, std::string> ahead;  // arrived before their turn: taken once it comes
};
Mutex RecvLock;
std::map<std::tuple<uint32_t, std::string, int>, Incoming> Received;

void SendConfirmation(const Trailer& t, uint32_t applied) {
  if (SendSocket == nullptr || applied == 0) return;
  char msg[kMessageSize];
  if (FormatDeliveryConfirmation(msg, t.stream, applied) > 0) SendDatagram(SendSocket->load(), msg, t.ip, t.port);
}
}  // namespace

void DeliveryStart(std::atomic<int>* sendSocket) {
  Lock l(SendLock);
  SendSocket = sendSocket;
  if (Moved == nullptr) Moved = EventCreate(false);
  if (ResendThread == nullptr) ResendThread = ThreadStart(ResendDue, nullptr);
  Started = ResendThread != nullptr;
}

void DeliverySetReturn(const char* ip, int port) {
  Lock l(SendLock);
  if (ParseDotted(ip, ReturnIp)) ReturnPort = port;
}

void DeliveryStop() {
  OsThread* t;
  {
    Lock l(SendLock);
    t = ResendThread;
    ResendThread = nullptr;
    Started = false;
  }
  ThreadStop(t);
}

bool DeliverySend(const char* msg, const char* ip, int port, DeliveryMark* mark) {
  if (mark != nullptr) *mark = DeliveryMark();
  bool room = true;
  for (int i = kTrailerOffset; i < kMessageSize; i++) room = room && msg[i] == 0;
  {
    Lock l(SendLock);
    room = room && ReturnPort != 0;
  }
  if (!room) return SendSocket != nullptr && SendDatagram(SendSocket->load(), msg, ip, port);
  // Back-pressure: a destination that falls behind slows its sender, up to a point; past it the
  // message waits in the queue and the resend thread sends it when room comes.
  int64_t until = ClockMs() + kRoomWaitMs;
  for (;;) {
    {
      Lock l(SendLock);
      Stream* s = StreamTo(ip, port, true);
      bool full = s->out.size() >= (size_t)kDeliveryWindow;
      int64_t now = ClockMs();
      if (full && Started && now >= until) s->stalled = true;
      if (!full || !Started || s->stalled) {
        Outgoing o;
        o.seq = s->next++;
        o.sentAt = -1;
        memcpy(o.msg, msg, kMessageSize);
        memcpy(o.msg + kMagicAt, kMagic, sizeof kMagic);
        Put32(o.msg + kStreamAt, s->id);
        Put32(o.msg + kSeqAt, o.seq);
        memcpy(o.msg + kIpAt, ReturnIp, 4);
        o.msg[kPortAt] = (char)(ReturnPort & 0xff);
        o.msg[kPortAt + 1] = (char)(ReturnPort >> 8);
        s->out.push_back(o);
        if (!full) Transmit(s, &s->out.back(), now);
        if (mark != nullptr) *mark = DeliveryMark{s->id, o.seq};
        // Nobody sends it again before the start (fuzzing): nothing is kept.
        if (!Started) {
          s->out.clear();
          s->confirmed = o.seq;
        }
        return true;
      }
      EventReset(Moved);
    }
    EventWait(Moved, kTickMs);
  }
}

bool DeliveryConfirmed(const DeliveryMark& mark) {
  if (mark.stream == 0) return true;
  Lock l(SendLock);
  for (auto& s : Streams)
    if (s->id == mark.stream) return mark.seq <= s->confirmed;
  return true;  // forgotten
}

bool DeliveryWaitConfirmed(const DeliveryMark* marks, int n, int stallMs) {
  int left = n + 1;
  int64_t lastMove = ClockMs();
  for (;;) {
    int now = 0;
    for (int i = 0; i < n; i++) now += !DeliveryConfirmed(marks[i]);
    if (now == 0) return true;
    if (now < left) left = now, lastMove = ClockMs();
    if (ClockMs() - lastMove >= stallMs) return false;
    {
      Lock l(SendLock);
      if (Moved == nullptr) Moved = EventCreate(false);
      EventReset(Moved);
    }
    EventWait(Moved, kTickMs * 5);
  }
}

void DeliveryForget(const char* ip, int port) {
  {
    Lock l(SendLock);
    for (size_t i = 0; i < Streams.size(); i++) {
      if (Streams[i]->port != port || strcmp(Streams[i]->ip, ip) != 0) continue;
      Streams.erase(Streams.begin() + (long)i);
      if (Moved != nullptr) EventSet(Moved);
      break;
    }
  }
  if (ConfirmHook != nullptr) ConfirmHook();
}

int DeliveryUnconfirmed(const char* ip, int port) {
  Lock l(SendLock);
  Stream* s = StreamTo(ip, port, false);
  return s == nullptr ? 0 : (int)s->out.size();
}

void DeliveryOnConfirm(void (*hook)()) { ConfirmHook = hook; }

int FormatDeliveryConfirmation(char msg[kMessageSize], uint32_t stream, uint32_t applied) {
  if (!FormatMessage(msg, "%s %d %d %d", kPrefix, int(kMsgDeliveryConfirm), (int)stream, (int)applied)) return 0;
  return MessageTextLength(msg);
}

bool ReadDeliveryConfirmation(const char* msg, uint32_t* stream, uint32_t* applied) {
  int n = MessageTextLength(msg), pos = 0, b, len, v[2];
  for (int k = 0; k < 2; ++k)  // the prefix and the id
    if (!NextToken(msg, n, &pos, &b, &len)) return false;
  for (int& field : v)
    if (!NextToken(msg, n, &pos, &b, &len) || !ParseInt(msg + b, len, &field) || field <= 0) return false;
  *stream = uint32_t(v[0]), *applied = uint32_t(v[1]);
  return true;
}

bool DeliveryScreen(const char* buf) {
  int id;
  if (HasPrefix(buf) && ReadMessageId(buf, &id) && id == kMsgDeliveryConfirm) {
    uint32_t stream, applied;
    if (ReadDeliveryConfirmation(buf, &stream, &applied)) Confirm(stream, applied);
    return true;
  }
  Trailer t;
  if (!ReadTrailer(buf, &t)) return false;
  uint32_t applied;
  {
    Lock l(RecvLock);
    auto key = std::make_tuple(t.stream, std::string(t.ip), t.port);
    auto it = Received.find(key);
    if (it == Received.end()) it = Received.emplace(key, Incoming{t.base, t.base - 1, {}, {}}).first;
    Incoming& in = it->second;
    // The sender holds nothing older than its base: what lies before it is settled.
    if (t.base > in.next) in.next = t.base;
    if (t.base - 1 > in.applied) {
      in.applied = t.base - 1;
      while (!in.done.empty() && *in.done.begin() <= in.applied) in.done.erase(in.done.begin());
    }
    if (t.seq == in.next) {
      in.next++;
      return false;
    }
    // Ahead of its turn, kept for it (within twice the window); taken before, dropped. Either
    // way the applied mark goes back: it tells the sender what is missing, or that a
    // confirmation was lost.
    if (t.seq > in.next && t.seq - in.next < 2 * (uint32_t)kDeliveryWindow)
      in.ahead.emplace(t.seq, std::string(buf, kMessageSize));
    applied = in.applied;
  }
  SendConfirmation(t, applied);
  return true;
}

bool DeliveryNextInTurn(const char* taken, char out[kMessageSize]) {
  Trailer t;
  if (!ReadTrailer(taken, &t)) return false;
  Lock l(RecvLock);
  auto it = Received.find(std::make_tuple(t.stream, std::string(t.ip), t.port));
  if (it == Received.end()) return false;
  Incoming& in = it->second;
  while (!in.ahead.empty() && in.ahead.begin()->first < in.next) in.ahead.erase(in.ahead.begin());
  if (in.ahead.empty() || in.ahead.begin()->first != in.next) return false;
  memcpy(out, in.ahead.begin()->second.data(), kMessageSize);
  in.ahead.erase(in.ahead.begin());
  in.next++;
  return true;
}

void DeliveryUnscreen(const char* buf) {
  Trailer t;
  if (!ReadTrailer(buf, &t)) return;
  Lock l(RecvLock);
  auto it = Received.find(std::make_tuple(t.stream, std::string(t.ip), t.port));
  if (it != Received.end() && it->second.next == t.seq + 1) it->second.next = t.seq;  // it comes again
}

namespace {
thread_local bool HandlerKeptNothing = false;
}

void DeliveryNotApplied() { HandlerKeptNothing = true; }

void DeliveryApplied(const char* buf) {
  bool kept = !HandlerKeptNothing;
  HandlerKeptNothing = false;
  Trailer t;
  if (!kept || !ReadTrailer(buf, &t)) return;
  uint32_t applied;
  {
    Lock l(RecvLock);
    auto it = Received.find(std::make_tuple(t.stream, std::string(t.ip), t.port));
    if (it == Received.end()) return;
    Incoming& in = it->second;
    if (t.seq <= in.applied) return;
    if (t.seq != in.applied + 1) {
      in.done.insert(t.seq);
      return;
    }
    in.applied = t.seq;
    while (!in.done.empty() && *in.done.begin() == in.applied + 1) {
      in.applied++;
      in.done.erase(in.done.begin());
    }
    applied = in.applied;
    // One confirmation covers a run: while later messages of the stream are still with the
    // handlers, the one that ends the run (or every kConfirmEvery-th) confirms for all.
    if (applied + 1 != in.next && applied % kConfirmEvery != 0) return;
  }
  SendConfirmation(t, applied);
}

void DeliveryReset() {
  {
    Lock l(SendLock);
    Streams.clear();
  }
  Lock l(RecvLock);
  Received.clear();
}
