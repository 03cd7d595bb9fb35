#include "parity_bucket/recovery/report_agreement.h"

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "parity_bucket/base/request_text.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/base/server_state.h"
#include "parity_bucket/recovery/report_tails.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/net.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "wire/address.h"
#include "wire/delivery.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
// A parity bucket that a rebuild decodes from.
struct ParityPeer {
  int entity = -1;
  char ip[16] = {};
};

constexpr int kStateAskMs = 400;   // one ask of a peer's state (121), before it is asked again
constexpr int kStateAsks = 5;
constexpr int kCatchUpMs = 3000;   // the reports pulled from the peer ahead, applied here
constexpr int kPullAgainMs = 600;  // the pull (123) sent again while they have not all come
constexpr int kPushStallMs = 3000; // the reports sent to a peer behind, confirmed by it

// The answers (122) awaited by the rebuild running now: one per peer asked.
struct Awaited {
  int dbNumber = -1;
  int entity = -1;
  bool answered = false;
  TailState state;
};
Mutex AwaitedLock;
std::vector<Awaited> AwaitedStates;  // under AwaitedLock

// The last agreement of each data bucket (by position) that every peer answered: a lost bucket
// reports nothing more, so while this parity bucket's state is the same, the next rebuild or
// degraded read from the same peers needs no new one.
struct Agreed {
  int dbNumber = -1;
  TailState state;
  std::vector<int> peers;
};
Mutex AgreedLock;
// A power of two: & gives the position of any bucket number, a negative one from a message too.
static_assert((kGroupSize & (kGroupSize - 1)) == 0, "the group size is a power of two");
Agreed AgreedOf[kGroupSize];  // by position in the group, under AgreedLock

std::vector<int> PeerEntities(const ParityPeer* peers, int peerCount) {
  std::vector<int> v;
  for (int i = 0; i < peerCount; i++) v.push_back(peers[i].entity);
  return v;
}

bool AgreedBefore(int dbNumber, const ParityPeer* peers, int peerCount) {
  TailState own = TailOf(dbNumber);
  Lock l(AgreedLock);
  const Agreed& a = AgreedOf[dbNumber & (kGroupSize - 1)];
  return a.dbNumber == dbNumber && a.state.incarnation == own.incarnation && a.state.applied == own.applied &&
         a.peers == PeerEntities(peers, peerCount);
}

void SendTo(const char* msg, const ParityPeer& p) {
  if (!SendDatagram(SocketEnvoi.load(), msg, p.ip, BasePort(p.entity)))
    ConsolePrintf("\nError in Sending data on the socket - %d", OsLastError());
}

// The peer's state of dbNumber's reports, asked again until it answers; false when it did not.
bool AskState(int dbNumber, const ParityPeer& p, TailState* out) {
  {
    Lock l(AwaitedLock);
    Awaited a;
    a.dbNumber = dbNumber;
    a.entity = p.entity;
    AwaitedStates.push_back(a);
  }
  char msg[kMessageSize];
  bool answered = false;
  // Fuzzing: no peer will answer, and the asks below would only wait.
  int asks = EventWaitsExpireAtOnce().load() ? 1 : kStateAsks, askMs = asks == 1 ? 0 : kStateAskMs;
  MsgTailQuery query{.bucket = dbNumber, .entity = EntityNumber.load()};
  SetWord(query.address, LocalIpAddress);
  if (Format(query, msg) > 0) {
    for (int ask = 0; ask < asks && !answered; ask++) {
      SendTo(msg, p);
      int64_t until = ClockMs() + askMs;
      while (!answered && ClockMs() < until) {
        if (!ThreadSleepMs(5)) break;
        Lock l(AwaitedLock);
        for (const Awaited& a : AwaitedStates) {
          if (a.dbNumber == dbNumber && a.entity == p.entity && a.answered) {
            answered = true;
            *out = a.state;
          }
        }
      }
      if (ThreadStopRequested()) break;
    }
  }
  Lock l(AwaitedLock);
  for (auto it = AwaitedStates.begin(); it != AwaitedStates.end(); ++it) {
    if (it->dbNumber == dbNumber && it->entity == p.entity) {
      AwaitedStates.erase(it);
      break;
    }
  }
  return answered;
}

bool After(const TailState& a, const TailState& b) {
  ReportTag ta{a.incarnation, a.applied}, tb{b.incarnation, b.applied};
  return ReportTagAfter(ta, tb);
}

// The number after which a holder of `ahead` sends to a holder of `behind`.
// Two tails are compared only within one incarnation. A parity bucket that holds no report of
// the bucket's incarnation built its parity from the bucket's contents (a creation), which hold
// every report made before them: which ones, its tail cannot say, and sending it reports it
// already holds would apply them twice.
bool Comparable(const TailState& a, const TailState& b) {
  return a.incarnation != 0 && a.incarnation == b.incarnation;
}

// Pulls from the peer ahead what this parity bucket lacks; true once it holds it.
bool CatchUp(int dbNumber, const ParityPeer& p, const TailState& ahead) {
  char msg[kMessageSize];
  int64_t deadline = ClockMs() + (EventWaitsExpireAtOnce().load() ? 0 : kCatchUpMs), next = 0;
  while (ClockMs() < deadline) {
    TailState own = TailOf(dbNumber);
    if (!After(ahead, own)) return true;
    if (ClockMs() >= next) {
      MsgTailPull pull{.bucket = dbNumber, .after = (int)own.applied, .entity = EntityNumber.load()};
      snprintf(pull.incarnation, sizeof pull.incarnation, "%llu", (unsigned long long)ahead.incarnation);
      SetWord(pull.address, LocalIpAddress);
      if (Format(pull, msg) == 0) return false;
      SendTo(msg, p);
      next = ClockMs() + kPullAgainMs;
    }
    if (!ThreadSleepMs(5)) return false;
  }
  return !After(ahead, TailOf(dbNumber));
}

// Sends the peer behind the kept reports it lacks and waits for its confirmations.
bool Push(int dbNumber, const ParityPeer& p, const TailState& behind, const TailState& own) {
  std::vector<std::string> copies;
  if (!TailCopiesAfter(dbNumber, own.incarnation, behind.applied, &copies)) return false;
  std::vector<DeliveryMark> marks;
  for (const std::string& c : copies) {
    char msg[kMessageSize] = {};
    memcpy(msg, c.data(), c.size());
    DeliveryMark m;
    if (!DeliverySend(msg, p.ip, BasePort(p.entity), &m)) return false;
    marks.push_back(m);
  }
  return marks.empty() || DeliveryWaitConfirmed(marks.data(), (int)marks.size(), kPushStallMs);
}

void AgreeOnBucket(int dbNumber, const ParityPeer* peers, int peerCount) {
  // The data buckets of the group do not tag their reports: nothing to agree on.
  if (!TaggedReportsSeen()) return;
  if (AgreedBefore(dbNumber, peers, peerCount)) return;
  bool everyPeer = true;
  std::vector<TailState> states((size_t)peerCount);
  std::vector<bool> answered((size_t)peerCount, false);
  TailState best = TailOf(dbNumber);
  if (best.incarnation == 0) return;  // none of its reports came here since this parity was made
  int bestPeer = -1;
  for (int i = 0; i < peerCount; i++) {
    answered[i] = AskState(dbNumber, peers[i], &states[i]);
    if (!answered[i]) {
      everyPeer = false;
      ConsolePrintf("\n Reports of data bucket %d: parity bucket %d did not say how far it applied them", dbNumber,
                    peers[i].entity);
      continue;
    }
    if (states[i].incarnation != 0 && states[i].incarnation != best.incarnation)
      ConsolePrintf("\n Reports of data bucket %d: parity bucket %d holds another incarnation's, not compared", dbNumber,
                    peers[i].entity);
    if (Comparable(states[i], best) && After(states[i], best)) {
      best = states[i];
      bestPeer = i;
    }
  }
  bool differed = bestPeer >= 0;
  if (bestPeer >= 0 && !CatchUp(dbNumber, peers[bestPeer], best)) {
    everyPeer = false;
    ConsolePrintf("\n Reports of data bucket %d: the %d applied by parity bucket %d could not all be taken here",
                  dbNumber, (int)best.applied, peers[bestPeer].entity);
  }
  TailState own = TailOf(dbNumber);
  for (int i = 0; i < peerCount; i++) {
    if (!answered[i] || !Comparable(states[i], own) || !After(own, states[i])) continue;
    differed = true;
    if (!Push(dbNumber, peers[i], states[i], own)) {
      everyPeer = false;
      ConsolePrintf("\n Reports of data bucket %d: parity bucket %d could not be brought to the %d applied here",
                    dbNumber, peers[i].entity, (int)own.applied);
    }
  }
  if (everyPeer) {
    Lock l(AgreedLock);
    AgreedOf[dbNumber & (kGroupSize - 1)] = Agreed{dbNumber, own, PeerEntities(peers, peerCount)};
  }
  if (differed)
    ConsolePrintf("\n Reports of data bucket %d: the parity buckets of the rebuild were brought to the same %d",
                  dbNumber, (int)own.applied);
}
}  // namespace

void AgreeBeforeDecoding(int group, const int* missing, int missingCount, const DecodingSource* sources,
                         int sourceCount) {
  ParityPeer peers[kParityLevels];
  int parityRecords = 0, peerCount = 0;
  for (int k = 0; k < sourceCount; ++k) {
    const DecodingSource& s = sources[k];
    if (s.column < ParityColumn(0)) continue;
    parityRecords++;
    if (s.column == ParityColumn(ParityLevel.load()) || s.entity < 0 || peerCount == kParityLevels) continue;
    peers[peerCount].entity = s.entity;
    strncpy(peers[peerCount].ip, s.ip, sizeof peers[peerCount].ip - 1);
    peerCount++;
  }
  if (parityRecords < 2 || peerCount == 0) return;
  for (int j = 0; j < missingCount; ++j) AgreeOnBucket(BucketAt(group, missing[j]), peers, peerCount);
}

bool HandleTailQuery(const char* msg, const MsgTailQuery& m) {
  int dbNumber = m.bucket, entity = m.entity;
  if (dbNumber < 0 || !EntityHasPorts(entity) || !IsDottedAddress(m.address)) {
    RefuseRequest(msg, "a data bucket, an entity with ports and a dotted address are needed");
    return true;
  }
  TailState s = TailOf(dbNumber);
  char reply[kMessageSize];
  MsgTailState state{.bucket = dbNumber, .applied = (int)s.applied, .oldest = (int)s.oldest, .entity = EntityNumber.load()};
  snprintf(state.incarnation, sizeof state.incarnation, "%llu", (unsigned long long)s.incarnation);
  if (Format(state, reply) == 0) return true;
  ParityPeer p;
  p.entity = entity;
  memcpy(p.ip, m.address, sizeof p.ip - 1);
  SendTo(reply, p);
  return true;
}

bool HandleTailState(const char* msg, const MsgTailState& m) {
  TailState s;
  if (!ParseIncarnation(m.incarnation, &s.incarnation) || m.applied < 0 || m.oldest < 0) {
    RefuseRequest(msg, "the incarnation and the report numbers must be numbers");
    return true;
  }
  s.applied = (uint32_t)m.applied;
  s.oldest = (uint32_t)m.oldest;
  Lock l(AwaitedLock);
  for (Awaited& a : AwaitedStates) {
    if (a.dbNumber == m.bucket && a.entity == m.entity) {
      a.state = s;
      a.answered = true;
      return true;
    }
  }
  ConsolePrintf("\n Report state of data bucket %d from parity bucket %d: nobody awaits it", m.bucket, m.entity);
  return true;
}

bool HandleTailPull(const char* msg, const MsgTailPull& m) {
  uint64_t incarnation = 0;
  int dbNumber = m.bucket, after = m.after, entity = m.entity;
  if (dbNumber < 0 || after < 0 || !ParseIncarnation(m.incarnation, &incarnation) || !EntityHasPorts(entity) ||
      !IsDottedAddress(m.address)) {
    RefuseRequest(msg, "a data bucket, numbers, an entity with ports and a dotted address are needed");
    return true;
  }
  std::vector<std::string> copies;
  if (!TailCopiesAfter(dbNumber, incarnation, (uint32_t)after, &copies)) {
    RefuseRequest(msg, "the reports asked for are no longer kept here");
    return true;
  }
  for (const std::string& c : copies) {
    char out[kMessageSize] = {};
    memcpy(out, c.data(), c.size());
    if (!DeliverySend(out, m.address, BasePort(entity))) {
      ConsolePrintf("\nError in Sending data on the socket - %d", OsLastError());
      return true;
    }
  }
  if (!copies.empty())
    ConsolePrintf("\n Reports of data bucket %d after %d: %zu sent to parity bucket %d", dbNumber, after,
                  copies.size(), entity);
  return true;
}
