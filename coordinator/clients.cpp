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

void HandleRegistration(const char* msg) {
  MessageFields f;
  if (!ReadFields(msg, "d w15", &f)) {
    ConsolePrintf("\n Message 83 ignored: %s", f.why);
    return;
  }
  if (const char* why = ReplyFault(f.num[0], f.word[1])) {
    ConsolePrintf("\n Registration of client %.15s:%d refused: %s", f.word[1], f.num[0], why);
    return;
  }
  // A registration sent again (its answer was lost) gets the entity it was given. A client
  // asks again for a few seconds at most; later, the same address and port are another client
  // (each registers from the same port before it takes its entity's own).
  constexpr int kRegistrationRepeatMs = 4000;
  for (const Member& known : File.clients)
    if (known.state == kLive && known.port == f.num[0] && strcmp(known.ip, f.word[1]) == 0 &&
        ClockMs() - known.lastSeen < kRegistrationRepeatMs) {
      SendToPort(known.ip, known.port, "VEK %d %d", kMsgRegistrationDone, known.entity);
      ConsolePrintf("\n Client %s:%d registered again: entity %d", known.ip, known.port, known.entity);
      return;
    }
  // Entity numbers go round 1 to 19; a number given again replaces the client that had it.
  int slot = File.nextClient % kMaxClients;
  File.nextClient++;
  Member& c = File.clients[slot];
  c.entity = kFirstClientEntity + slot;
  CopyIp(c.ip, f.word[1]);
  c.port = f.num[0];
  c.state = kLive;
  c.lastSeen = ClockMs();
  RecordServer(c.entity, c.ip);
  SendToPort(c.ip, f.num[0], "VEK %d %d", kMsgRegistrationDone, c.entity);
  ConsolePrintf("\n Client %s:%d registered as entity %d", c.ip, f.num[0], c.entity);
  File.dirty = true;
}

void HandleRefresh(const char* msg) {
  MessageFields f;
  if (!ReadFields(msg, "d w15", &f)) {
    ConsolePrintf("\n Message 91 ignored: %s", f.why);
    return;
  }
  if (const char* why = ReplyFault(f.num[0], f.word[1])) {
    ConsolePrintf("\n Table refresh for %.15s:%d refused: %s", f.word[1], f.num[0], why);
    return;
  }
  SendAddressingTable(f.word[1], f.num[0]);
}

void HandleAvailabilityLevel(const char* msg) {
  MessageFields f;
  static_assert(kParityLevels == 4, "the line names the level count");
  if (!ReadFields(msg, "d", &f) || f.num[0] < 1 || f.num[0] > kParityLevels) {
    ConsolePrintf("\n Message 85 ignored: %s", f.count < 1 ? f.why : "the level is 1 to 4");
    return;
  }
  int level = f.num[0];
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

void HandleParityAppend(const char* msg) {
  MessageFields f;
  if (!ReadFields(msg, "d", &f) || f.num[0] < 0 || f.num[0] >= GroupCount()) {
    ConsolePrintf("\n Message 8 ignored: %s", f.count < 1 ? f.why : "no such group");
    return;
  }
  Group& G = File.groups[f.num[0]];
  if (G.targetLevel >= kParityLevels) {
    ConsolePrintf("\n Group %d has its %d parity buckets: none is added", f.num[0], kParityLevels);
    return;
  }
  G.targetLevel++;
  ConsolePrintf("\n Group %d raised to availability level %d", f.num[0], G.targetLevel);
  WantParityBuckets(f.num[0]);
  File.dirty = true;
}

void RelayToBucketZero(const char* msg, int id) {
  const Member& b = File.db[0];
  if (File.bucketCount == 0 || b.state != kLive) {
    ConsolePrintf("\n Request %d for bucket 0 not passed on: bucket 0 is not serving", id);
    return;
  }
  ForwardRaw(msg, b.ip, b.entity);
}
