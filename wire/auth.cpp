#include "wire/auth.h"

#include <atomic>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/sync.h"

namespace {
constexpr char kDatagramMagic[4] = {'#', 'A', 'U', '1'};
constexpr char kTransferMagic[4] = {'#', 'A', 'T', '1'};
constexpr int kSenderAt = 4, kCounterAt = 8, kTimeAt = 16, kTagAt = 24, kTagSize = 16;
constexpr int64_t kRefusalLineMs = 10000;
constexpr size_t kRefusalSenders = 64;  // senders with a line of their own; the rest share one
constexpr size_t kReplaySenders = 4096;  // past it, senders silent for longer than the window go

// The key in use: replaced only by tests, and an old one is never freed (a thread may still be
// sealing with it): it is kept in Retired for the life of the process.
std::atomic<MacKey*> Key{nullptr};
Mutex RetiredLock;
std::vector<MacKey*>* Retired = new std::vector<MacKey*>;  // never destroyed, as its keys

void Retire(MacKey* old) {
  if (old == nullptr) return;
  Lock l(RetiredLock);
  Retired->push_back(old);
}
std::atomic<uint32_t> Sender{0};
std::atomic<uint64_t> Counter{0};
std::atomic<int64_t> StartWallMs{0};
std::atomic<uint64_t> Refused{0};

void Put64(char* at, uint64_t v) {
  for (int i = 0; i < 8; i++) at[i] = (char)(uint8_t)(v >> (8 * i));
}
uint64_t Get64(const char* at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v |= (uint64_t)(uint8_t)at[i] << (8 * i);
  return v;
}

// --- replay windows, under ReplayLock
struct Window {
  uint64_t top = 0;  // highest counter taken
  std::bitset<kAuthReplayWindow> seen;  // bit d: counter top - d taken
  int64_t lastMs = 0;
};
Mutex ReplayLock;
std::map<uint32_t, Window> DatagramWindows, TransferWindows;

// Whether counter c of sender would be taken, without taking it: a receiver asks before it
// computes a tag, so that a replayed datagram costs no MAC. Only TakeCounter, after the tag
// holds, marks a counter (a forged seal must not use up a sender's counters).
bool CounterFree(std::map<uint32_t, Window>* windows, uint32_t sender, uint64_t c) {
  Lock l(ReplayLock);
  auto it = windows->find(sender);
  if (it == windows->end() || c > it->second.top) return true;
  uint64_t d = it->second.top - c;
  return d < (uint64_t)kAuthReplayWindow && !it->second.seen.test((size_t)d);
}

bool TakeCounter(std::map<uint32_t, Window>* windows, uint32_t sender, uint64_t c, int64_t now) {
  Lock l(ReplayLock);
  if (windows->size() > kReplaySenders) {
    for (auto it = windows->begin(); it != windows->end();)
      it = now - it->second.lastMs > 2 * (kAuthWindowMs + kAuthSkewMs) ? windows->erase(it) : std::next(it);
  }
  auto it = windows->find(sender);
  if (it == windows->end()) {
    Window w;
    w.top = c;
    w.seen.set(0);
    w.lastMs = now;
    windows->emplace(sender, w);
    return true;
  }
  Window& w = it->second;
  if (c > w.top) {
    uint64_t shift = c - w.top;
    if (shift >= (uint64_t)kAuthReplayWindow) w.seen.reset();
    else w.seen <<= (size_t)shift;
    w.top = c;
    w.seen.set(0);
  } else {
    uint64_t d = w.top - c;
    if (d >= (uint64_t)kAuthReplayWindow || w.seen.test((size_t)d)) return false;
    w.seen.set((size_t)d);
  }
  w.lastMs = now;
  return true;
}

// --- refusal lines, under RefusalLock
struct RefusalCount {
  uint8_t ip[4];
  bool other;  // the shared line of the senders beyond kRefusalSenders
  uint64_t pending = 0;  // refused since the last line
  int64_t lineAt = 0;
};
Mutex RefusalLock;
std::vector<RefusalCount> Refusals;
std::atomic<bool> RefusalsPending{false};

void PrintRefusal(RefusalCount* r) {
  char from[32];
  if (r->other) snprintf(from, sizeof from, "other addresses");
  else snprintf(from, sizeof from, "%u.%u.%u.%u", r->ip[0], r->ip[1], r->ip[2], r->ip[3]);
  ConsolePrintf("\n%llu unauthenticated messages refused from %s in the last 10 s", (unsigned long long)r->pending,
                from);
  r->pending = 0;
}

void CountRefusal(const NetPeer& from) {
  Refused.fetch_add(1);
  int64_t now = ClockMs();
  Lock l(RefusalLock);
  RefusalCount* r = nullptr;
  for (RefusalCount& x : Refusals)
    if (!x.other && memcmp(x.ip, from.ip, 4) == 0) r = &x;
  if (r == nullptr && Refusals.size() < kRefusalSenders) {
    RefusalCount x;
    memcpy(x.ip, from.ip, 4);
    x.other = false;
    x.lineAt = now - kRefusalLineMs;  // the first one is told at once
    Refusals.push_back(x);
    r = &Refusals.back();
  }
  if (r == nullptr) {
    for (RefusalCount& x : Refusals)
      if (x.other) r = &x;
  }
  if (r == nullptr) {
    RefusalCount x;
    memset(x.ip, 0, 4);
    x.other = true;
    x.lineAt = now - kRefusalLineMs;
    Refusals.push_back(x);
    r = &Refusals.back();
  }
  r->pending++;
  if (now - r->lineAt >= kRefusalLineMs) {
    PrintRefusal(r);
    r->lineAt = now;
  } else {
    RefusalsPending.store(true);
  }
}

// The tag of a seal (its first 24 bytes written) over before[0..n) and those 24 bytes.
bool Tag(const void* before, size_t n, const char* seal, uint8_t tag[kMacSize]) {
  MacRun* r = MacBegin(Key.load());
  if (r == nullptr) return false;
  MacAdd(r, before, n);
  MacAdd(r, seal, kTagAt);
  return MacEnd(r, tag);
}

void WriteSealHead(char* seal, const char magic[4]) {
  memcpy(seal, magic, 4);
  uint32_t s = Sender.load();
  for (int i = 0; i < 4; i++) seal[kSenderAt + i] = (char)(uint8_t)(s >> (8 * i));
  Put64(seal + kCounterAt, Counter.fetch_add(1) + 1);
  Put64(seal + kTimeAt, (uint64_t)WallClockMs());
}

bool SameTag(const uint8_t* a, const char* b) {
  uint8_t d = 0;  // every byte compared: the time taken tells nothing of where they differ
  for (int i = 0; i < kTagSize; i++) d |= (uint8_t)(a[i] ^ (uint8_t)b[i]);
  return d == 0;
}

uint32_t SealSender(const char* seal) {
  uint32_t sender = 0;
  for (int i = 0; i < 4; i++) sender |= (uint32_t)(uint8_t)seal[kSenderAt + i] << (8 * i);
  return sender;
}

// What a seal says that costs no MAC to check: its magic, its age and that its counter is not
// taken yet. A seal that fails here is refused without its tag being computed; one that passes
// still needs its tag (SealHolds).
bool SealFresh(const char* seal, const char magic[4], std::map<uint32_t, Window>* w) {
  if (memcmp(seal, magic, 4) != 0) return false;
  int64_t at = (int64_t)Get64(seal + kTimeAt);
  int64_t now = WallClockMs();
  if (at > now + kAuthWindowMs || at < now - kAuthWindowMs || at < StartWallMs.load() - kAuthSkewMs) return false;
  return CounterFree(w, SealSender(seal), Get64(seal + kCounterAt));
}

// A fresh seal whose tag was computed into tag: the tag, then its counter taken (once, also
// when two copies arrive side by side).
bool SealHolds(const char* seal, const uint8_t tag[kMacSize], std::map<uint32_t, Window>* w) {
  if (!SameTag(tag, seal + kTagAt)) return false;
  return TakeCounter(w, SealSender(seal), Get64(seal + kCounterAt), ClockMs());
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void ResetState() {
  {
    Lock l(ReplayLock);
    DatagramWindows.clear();
    TransferWindows.clear();
  }
  Lock l(RefusalLock);
  Refusals.clear();
  Refused.store(0);
  RefusalsPending.store(false);
}
}  // namespace

bool AuthParseKey(const char* text, size_t n, uint8_t key[kAuthKeyMax], size_t* len) {
  size_t a = 0, b = n;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (a < b && blank(text[a])) a++;
  while (b > a && blank(text[b - 1])) b--;
  size_t digits = b - a;
  if (digits % 2 != 0 || digits / 2 < (size_t)kAuthKeyMin || digits / 2 > (size_t)kAuthKeyMax) return false;
  for (size_t i = 0; i < digits / 2; i++) {
    int hi = HexDigit(text[a + 2 * i]), lo = HexDigit(text[a + 2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    key[i] = (uint8_t)(hi << 4 | lo);
  }
  *len = digits / 2;
  return true;
}

bool AuthUseKey(const uint8_t* key, size_t n) {
  MacKey* k = MacKeyCreate(key, n);
  uint32_t sender = 0;
  while (sender == 0)
    if (!RandomBytes(&sender, sizeof sender)) return false;
  if (k == nullptr) return false;
  ResetState();
  Sender.store(sender);
  Counter.store(0);
  StartWallMs.store(WallClockMs());
  Retire(Key.exchange(k));
  return true;
}

void AuthUsePlain() {
  ResetState();
  Retire(Key.exchange(nullptr));
}

bool AuthOn() { return Key.load() != nullptr; }

bool AuthLoadKeyFile(const char* path, const char** why) {
  char text[4 * kAuthKeyMax];
  int64_t n = FileReadWhole(path, text, sizeof text);
  uint8_t key[kAuthKeyMax];
  size_t len = 0;
  bool ok = false;
  if (n < 0) *why = "cannot be read";
  else if (!AuthParseKey(text, (size_t)n, key, &len)) *why = "holds no key (16 to 64 bytes in hex digits)";
  else if (!AuthUseKey(key, len)) *why = "holds a key the crypto library refused";
  else ok = true;
  memset(key, 0, sizeof key);
  memset(text, 0, sizeof text);
  return ok;
}

bool AuthStart(const char* fallback, bool quietWhenPlain) {
  char path[512];
  bool named = EnvironmentValue(kKeyFileSetting, path, sizeof path);
  if (!named) {
    if (fallback == nullptr || !FileExists(fallback) || strlen(fallback) >= sizeof path) {
      AuthUsePlain();
      if (!quietWhenPlain) ConsolePrintf("\nNo file secret: plain messages, nothing authenticated");
      return true;
    }
    memcpy(path, fallback, strlen(fallback) + 1);
  }
  const char* why = "";
  if (!AuthLoadKeyFile(path, &why)) {
    ConsolePrintf("\nThe key file %s %s: not started", path, why);
    return false;
  }
  ConsolePrintf("\nFile secret from %s: every message authenticated", path);
  return true;
}

int AuthSealDatagram(const char* msg, char out[kSealedDatagramSize]) {
  memcpy(out, msg, kMessageSize);
  if (!AuthOn()) return kMessageSize;
  char* seal = out + kMessageSize;
  WriteSealHead(seal, kDatagramMagic);
  uint8_t tag[kMacSize];  // the message and the seal's head are contiguous: one call
  if (!MacOf(Key.load(), out, kMessageSize + kTagAt, tag)) return 0;
  memcpy(seal + kTagAt, tag, kTagSize);
  return kSealedDatagramSize;
}

bool AuthOpenDatagram(const char* bytes, int n, const NetPeer& from, char msg[kMessageSize]) {
  if (RefusalsPending.load()) AuthFlushRefusals();
  if (!AuthOn()) {
    // A sealed datagram in a plain file: a member of another file, or one started with a key
    // by mistake. Anything else is taken as it always was.
    if (n == kSealedDatagramSize && memcmp(bytes + kMessageSize, kDatagramMagic, 4) == 0) {
      CountRefusal(from);
      return false;
    }
  } else {
    uint8_t tag[kMacSize];
    const char* seal = bytes + kMessageSize;
    if (n != kSealedDatagramSize || !SealFresh(seal, kDatagramMagic, &DatagramWindows) ||
        !MacOf(Key.load(), bytes, kMessageSize + kTagAt, tag) || !SealHolds(seal, tag, &DatagramWindows)) {
      CountRefusal(from);
      return false;
    }
  }
  int keep = n < kMessageSize ? (n < 0 ? 0 : n) : kMessageSize;
  memcpy(msg, bytes, (size_t)keep);
  if (keep < kMessageSize) memset(msg + keep, 0, (size_t)(kMessageSize - keep));
  return true;
}

void AuthTransferBegin(AuthTransfer* t) { t->run = AuthOn() ? MacBegin(Key.load()) : nullptr; }

void AuthTransferAdd(AuthTransfer* t, const void* bytes, size_t n) { MacAdd(t->run, bytes, n); }

int AuthTransferEnd(AuthTransfer* t, char out[kAuthSealSize]) {
  if (t->run == nullptr) return 0;
  WriteSealHead(out, kTransferMagic);
  MacAdd(t->run, out, kTagAt);
  uint8_t tag[kMacSize];
  bool ok = MacEnd(t->run, tag);
  t->run = nullptr;
  if (!ok) return 0;
  memcpy(out + kTagAt, tag, kTagSize);
  return kAuthSealSize;
}

bool AuthOpenTransfer(const char* bytes, size_t* n, const NetPeer& from) {
  if (!AuthOn()) return true;
  uint8_t tag[kMacSize];
  if (*n < (size_t)kAuthSealSize) {
    CountRefusal(from);
    return false;
  }
  size_t body = *n - (size_t)kAuthSealSize;
  const char* seal = bytes + body;
  if (!SealFresh(seal, kTransferMagic, &TransferWindows) || !Tag(bytes, body, seal, tag) ||
      !SealHolds(seal, tag, &TransferWindows)) {
    CountRefusal(from);
    return false;
  }
  *n = body;
  return true;
}

uint64_t AuthRefused() { return Refused.load(); }

void AuthFlushRefusals() {
  if (!RefusalsPending.load()) return;
  int64_t now = ClockMs();
  Lock l(RefusalLock);
  bool left = false;
  for (RefusalCount& r : Refusals) {
    if (r.pending == 0) continue;
    if (now - r.lineAt >= kRefusalLineMs) {
      PrintRefusal(&r);
      r.lineAt = now;
    } else {
      left = true;
    }
  }
  RefusalsPending.store(left);
}
