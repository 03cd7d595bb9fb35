#include "coordinator/clients.h"

#include <cstring>

#include "coordinator/announce.h"
#include "coordinator/enrolment.h"
#include "coordinator/file_state.h"
#include "coordinator/input.h"
#include "coordinator/send.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "wire/catalogue.h"
#include "wire/fields.h"

void HandleRegistration(const char*, const MsgClientRegistration& m) {
  if (const char* why = ReplyFault(m.port, m.address)) {
    ConsolePrintf("\n Registration of client %.15s:%d refused: %s", m.address, m.port, why);
    return;
  }
  // A registration sent again (its answer was lost) gets the entity it was given. A client
  // asks again for a few seconds at most; later, the same address and port are another client
  // (each registers from the same port before it takes its entity's own).
  constexpr int kRegistrationRepeatMs = 4000;
  for (const Member& known : File.clients)
    if (known.state == kLive && known.port == m.port && strcmp(known.ip, m.address) == 0 &&
        ClockMs() - known.lastSeen < kRegistrationRepeatMs) {
      SendToPort(known.ip, known.port, MsgRegistrationDone{.entity = known.entity});
      ConsolePrintf("\n Client %s:%d registered again: entity %d", known.ip, known.port, known.entity);
      return;
    }
  // Entity numbers go round 1 to 19; a number given again replaces the client that had it.
  int slot = File.nextClient % kMaxClients;
  File.nextClient++;
  Member& c = File.clients[slot];
  c.entity = kFirstClientEntity + slot;
  CopyIp(c.ip, m.address);
  c.port = m.port;
  c.state = kLive;
  c.lastSeen = ClockMs();
  RecordServer(c.entity, c.ip);
  SendToPort(c.ip, m.port, MsgRegistrationDone{.entity = c.entity});
  ConsolePrintf("\n Client %s:%d registered as entity %d", c.ip, m.port, c.entity);
  File.dirty = true;
}

void HandleRefresh(const char*, const MsgRefreshTable& m) {
  if (const char* why = ReplyFault(m.port, m.address)) {
    ConsolePrintf("\n Table refresh for %.15s:%d refused: %s", m.address, m.port, why);
    return;
  }
  SendAddressingTable(m.address, m.port);
}

void HandleAvailabilityLevel(const char*, const MsgAvailabilityLevel& m) {
  int level = m.level;
  if (level > Config.initialLevel) Config.initialLevel = level;
  for (int g = 0; g < GroupCount(); g++) {
    Group& G = File.groups[g];
    if (G.targetLevel >= level) continue;
    G.targetLevel = level;
    ConsolePrintf("\n Group %d raised to availability level %d", g, level);
    WantParityBuckets(g);
  }
  File.dirty = true;
}

void HandleParityAppend(const char*, const MsgParityAppend& m) {
  int g = m.group;
  Group& G = File.groups[g];
  if (G.targetLevel >= kParityLevels) {
    ConsolePrintf("\n Group %d has its %d parity buckets: none is added", g, kParityLevels);
    return;
  }
  G.targetLevel++;
  ConsolePrintf("\n Group %d raised to availability level %d", g, G.targetLevel);
  WantParityBuckets(g);
  File.dirty = true;
}

// The message travels unchanged. While bucket 0 is not serving, a request is dropped with one line
// and not queued.
void RelayToBucketZero(const char* msg, int id) {
  const Member& b = File.db[0];
  if (File.bucketCount == 0 || b.state != kLive) {
    ConsolePrintf("\n Request %d for bucket 0 not passed on: bucket 0 is not serving", id);
    return;
  }
  ForwardRaw(msg, b.ip, b.entity);
}
