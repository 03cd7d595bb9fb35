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
constexpr int kPaceEvery = 64;     // reports per parity bucket between two probes
constexpr int32_t kProbeKey = -1;  // no record has it: its 76 answers a probe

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
int ProbeAcks = 0;               // 76 answers to the current probe, under AckLock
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
// Returns the number of buckets that have it or will; with skipHeld, only those sent to now.
int SendToParity(const char* msg, bool skipHeld = false) {
  Peer pbs[kMaxParityLevels];
  int n = ParityBucketsSnapshot(pbs);
  int sent = 0;
  for (int l = 0; l < n; l++) {
    if (pbs[l].entity < 0) continue;
    if (Hold* h = HoldOf(pbs[l].entity)) {
      if (skipHeld) continue;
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
    if (key == kProbeKey) {
      ProbeAcks++;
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

void PaceReports() {
  if (++ReportsSincePace < kPaceEvery) return;
  ReportsSincePace = 0;
  {
    Lock l(AckLock);
    if (ProbeEvent == nullptr) ProbeEvent = EventCreate(false);
    ProbeAcks = 0;
    EventReset(ProbeEvent);
  }
  static const uint8_t zero[kPayloadSize] = {};
  char msg[kMessageSize];
  if (!DeltaMessage(msg, 0, kProbeKey, true, zero)) return;
  int asked = SendToParity(msg, true);
  int64_t deadline = ClockMs() + kAckWaitMs;
  for (;;) {
    {
      Lock l(AckLock);
      if (ProbeAcks >= asked) return;
      EventReset(ProbeEvent);
    }
    int64_t left = deadline - ClockMs();
    if (left <= 0 || EventWait(ProbeEvent, (int)left) != kWaitSignalled) {
      Lock l(AckLock);
      if (ProbeAcks >= asked) return;
      ConsolePrintf("\n Parity buckets answered %d of %d probes; reports go on", ProbeAcks, asked);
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
  ProbeAcks = 0;
}

bool ReportsHeld(int entity) { return HoldOf(entity) != nullptr; }
