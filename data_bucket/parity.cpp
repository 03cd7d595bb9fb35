#include "data_bucket/parity.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "data_bucket/state.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "wire/catalogue.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
constexpr int kAckWaitMs = 2000;   // a parity bucket that has not acknowledged by then is down
// Reports are datagrams: a parity bucket that falls behind (a loaded host) would drop what its
// socket cannot hold while the client is told its change is kept. Every so many reports the
// bucket waits until each parity bucket has answered a probe sent behind them, so that no more
// than this many of its reports are ever on their way to one; the four data buckets of a group
// together stay well within a socket's default buffer.
constexpr int kPaceEvery = 32;
// No record has these keys: the 76 of the probe to the parity bucket of level l carries
// kProbeKey - l, which tells who answered.
constexpr int32_t kProbeKey = -1;

struct PendingAck {
  int32_t key;
  int remaining;
  int64_t deadline;
  char reply[kMessageSize];
  char ip[16];
  int port;
};

Mutex AckLock;
std::deque<PendingAck> Pending;  // in the order the updates were made
// The current probe, under AckLock: the entity asked at each level (-1 none) and whether it
// answered. A parity bucket that let a probe go unanswered (down, or not one that answers) is
// not waited for again until it answers one, so that a lost one holds the reports up once.
int ProbeEntity[kMaxParityLevels] = {-1, -1, -1, -1};
bool ProbeAnswered[kMaxParityLevels] = {};
int SilentEntity[kMaxParityLevels] = {-1, -1, -1, -1};
Event* ProbeEvent = nullptr;
int ReportsSincePace = 0;        // under StoreLock, as every report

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

const char* Word(const char data[kDataRoom]) { return data; }  // the field is NUL-terminated

// Sends to every parity bucket of the list (read once per message); a held one gets it later.
// Returns the number of buckets that have it or will.
int SendToParity(const char* msg) {
  Peer pbs[kMaxParityLevels];
  int n = ParityBucketsSnapshot(pbs);
  int sent = 0;
  for (int l = 0; l < n; l++) {
    if (pbs[l].entity < 0) continue;
    if (Hold* h = HoldOf(pbs[l].entity)) {
      h->held.emplace_back(msg, kMessageSize);
      sent++;
    } else if (SendToEntity(msg, pbs[l].entity, pbs[l].ip)) {
      sent++;
    }
  }
  return sent;
}

void Release(size_t i) {
  Hold h = std::move(Holds[i]);
  Holds.erase(Holds.begin() + (long)i);
  Peer pbs[kMaxParityLevels];
  int n = ParityBucketsSnapshot(pbs);
  for (int l = 0; l < n; l++) {
    if (pbs[l].entity != h.entity) continue;
    if (!h.held.empty()) ConsolePrintf("\n Sending %zu held reports to PB %d", h.held.size(), h.entity);
    for (const std::string& m : h.held) {
      SendToEntity(m.data(), pbs[l].entity, pbs[l].ip);
      PaceReports();
    }
    return;
  }
}

// 24 with the 100-byte delta behind its offset.
bool DeltaMessage(char* msg, int rank, int32_t key, bool ack, const uint8_t delta[kPayloadSize]) {
  return FormatMessage(msg, kFmtParityDelta, kMsgParityDelta, rank, key, BucketNumber.load(), ack ? 1 : 0,
                       EntityNumber.load(), LocalIpAddress) &&
         AttachPayload(msg, delta);
}
}  // namespace

int ReportInsert(int rank, int32_t key, const char data[kDataRoom]) {
  char msg[kMessageSize];
  if (!FormatMessage(msg, kFmtParityInsert, kMsgParityInsert, BucketNumber.load(), rank, key, Word(data), 0, 0))
    return 0;
  return SendToParity(msg);
}

int ReportDelete(int rank, int32_t key, const char data[kDataRoom], int newHighestRank) {
  char msg[kMessageSize];
  if (!FormatMessage(msg, kFmtParityDelete, kMsgParityDelete, rank, key, BucketNumber.load(), Word(data),
                     newHighestRank))
    return 0;
  return SendToParity(msg);
}

int ReportUpdate(int rank, int32_t key, const char oldData[kDataRoom], const char newData[kDataRoom], bool ack) {
  uint8_t delta[kPayloadSize];
  for (int i = 0; i < kPayloadSize; i++) delta[i] = (uint8_t)(oldData[i] ^ newData[i]);
  char msg[kMessageSize];
  if (!DeltaMessage(msg, rank, key, ack, delta)) return 0;
  return SendToParity(msg);
}

int ParityBucketCount() {
  Peer pbs[kMaxParityLevels];
  int n = ParityBucketsSnapshot(pbs), count = 0;
  for (int l = 0; l < n; l++) count += pbs[l].entity >= 0;
  return count;
}

void AcksNotSent(int32_t key, int unsent) {
  if (unsent <= 0) return;
  PendingAck done;
  {
    Lock l(AckLock);
    auto it = Pending.end();
    for (auto i = Pending.begin(); i != Pending.end(); ++i)
      if (i->key == key) it = i;  // the latest wait of the key is the one just made
    if (it == Pending.end()) return;
    it->remaining -= unsent;
    if (it->remaining > 0) return;
    done = *it;
    Pending.erase(it);
  }
  SendMessage(done.reply, done.ip, done.port);
}

void ExpectAcks(int32_t key, int count, const char* reply, const char* ip, int port) {
  if (count <= 0) {
    SendMessage(reply, ip, port);
    return;
  }
  PendingAck p;
  p.key = key;
  p.remaining = count;
  p.deadline = ClockMs() + kAckWaitMs;
  memcpy(p.reply, reply, kMessageSize);
  memset(p.ip, 0, sizeof p.ip);
  strncpy(p.ip, ip, kAddressRoom);
  p.port = port;
  Lock l(AckLock);
  Pending.push_back(p);
}

void AcceptAck(int32_t key) {
  PendingAck done;
  {
    Lock l(AckLock);
    if (key <= kProbeKey && key > kProbeKey - kMaxParityLevels) {
      int lv = kProbeKey - key;
      if (ProbeEntity[lv] >= 0) {
        ProbeAnswered[lv] = true;
        if (SilentEntity[lv] == ProbeEntity[lv]) SilentEntity[lv] = -1;
      }
      if (ProbeEvent != nullptr) EventSet(ProbeEvent);
      return;
    }
    auto it = Pending.begin();
    while (it != Pending.end() && it->key != key) ++it;
    if (it == Pending.end()) {
      ConsolePrintf("\n Parity acknowledgement of key %d: no update awaits it", key);
      return;
    }
    if (--it->remaining > 0) return;
    done = *it;
    Pending.erase(it);
  }
  SendMessage(done.reply, done.ip, done.port);
}

void ExpireAcks() {
  int64_t now = ClockMs();
  Lock l(AckLock);
  while (!Pending.empty() && Pending.front().deadline <= now) {
    ConsolePrintf("\n Update of key %d: %d parity bucket(s) did not acknowledge, client not acknowledged",
                  Pending.front().key, Pending.front().remaining);
    Pending.pop_front();
  }
}

// True when every parity bucket probed that is waited for has answered (AckLock held).
bool ProbeDoneLocked() {
  for (int l = 0; l < kMaxParityLevels; l++)
    if (ProbeEntity[l] >= 0 && !ProbeAnswered[l] && SilentEntity[l] != ProbeEntity[l]) return false;
  return true;
}

void PaceReports() {
  if (++ReportsSincePace < kPaceEvery) return;
  ReportsSincePace = 0;
  Peer pbs[kMaxParityLevels];
  int n = ParityBucketsSnapshot(pbs);
  {
    Lock l(AckLock);
    if (ProbeEvent == nullptr) ProbeEvent = EventCreate(false);
    EventReset(ProbeEvent);
    for (int lv = 0; lv < kMaxParityLevels; lv++) {
      ProbeEntity[lv] = -1;
      ProbeAnswered[lv] = false;
    }
  }
  // A parity bucket still building its parity gets its reports later, in order: it is not probed.
  static const uint8_t zero[kPayloadSize] = {};
  for (int lv = 0; lv < n; lv++) {
    if (pbs[lv].entity < 0 || HoldOf(pbs[lv].entity) != nullptr) continue;
    char msg[kMessageSize];
    if (!DeltaMessage(msg, 0, kProbeKey - lv, true, zero)) continue;
    {
      Lock l(AckLock);
      ProbeEntity[lv] = pbs[lv].entity;
    }
    if (!SendToEntity(msg, pbs[lv].entity, pbs[lv].ip)) {
      Lock l(AckLock);
      ProbeEntity[lv] = -1;
    }
  }
  int64_t deadline = ClockMs() + kAckWaitMs;
  for (;;) {
    {
      Lock l(AckLock);
      if (ProbeDoneLocked()) return;
      EventReset(ProbeEvent);
    }
    int64_t left = deadline - ClockMs();
    if (left <= 0 || EventWait(ProbeEvent, (int)left) != kWaitSignalled) {
      Lock l(AckLock);
      if (ProbeDoneLocked()) return;
      for (int lv = 0; lv < kMaxParityLevels; lv++) {
        if (ProbeEntity[lv] < 0 || ProbeAnswered[lv] || SilentEntity[lv] == ProbeEntity[lv]) continue;
        SilentEntity[lv] = ProbeEntity[lv];
        ConsolePrintf("\n Parity bucket %d did not answer a probe; reports go on without waiting for it",
                      ProbeEntity[lv]);
      }
      return;
    }
  }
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
  ReportsSincePace = 0;
  Lock l(AckLock);
  Pending.clear();
  for (int level = 0; level < kMaxParityLevels; level++) {
    ProbeEntity[level] = -1;
    ProbeAnswered[level] = false;
    SilentEntity[level] = -1;
  }
}

bool ReportsHeld(int entity) { return HoldOf(entity) != nullptr; }
