/*
 * Decides which members of the file have gone quiet, by comparing each member's lastSeen stamp
 * with a limit. ProbeRound asks for signs of life and FindSilences opens a group check once a
 * stamp is too old. StartCheck notes the start time in phaseAt and probes the group again;
 * MarkSilentMembersLost, called when the check ends, compares the stamps with that time.
 * ReportAvailability counts from the member states, so it must run after the marking. Members and
 * phases live in the shared File.
 */
#include "coordinator/detection.h"

#include <cstring>

#include "coordinator/announce.h"
#include "coordinator/file_state.h"
#include "coordinator/send.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "wire/catalogue.h"
#include "wire/fields.h"
#include "wire/message.h"

namespace {
// Raised once per round and once per check, and carried only by the data bucket query; parity
// probes go out with tag 0.
int ProbeTag = 0;
int64_t LastProbe = 0;

// The comparison is strict: with since at 5000, a member seen at 4999 is silent and one seen at
// 5000 has answered.
bool Silent(const Member& m, int64_t since) { return m.lastSeen < since; }

void ProbeGroup(int g) {
  for (int p = 0; p < PositionsInGroup(g); p++) {
    const Member& m = File.db[BucketAt(g, p)];
    if (m.state == kLive) Probe(m, false);
  }
  for (const Member& m : File.groups[g].pb)
    if (m.state == kLive) Probe(m, true);
}
}  // namespace

void Probe(const Member& m, bool parity) {
  if (parity)
    SendToEntity(m.ip, m.entity, MsgPresenceQuery{.tag = 0, .asker = "coordinator"});
  else
    SendToEntity(m.ip, m.entity, MsgDbStatusQuery{.tag = ProbeTag});
}

// Port and address are compared together, so two clients on one host are both kept. When the list
// is full the newcomer is dropped without a line and gets no 44.
void AddReporter(int g, int port, const char* ip) {
  Group& G = File.groups[g];
  for (int i = 0; i < G.reporterCount; i++)
    if (G.reporters[i].port == port && strcmp(G.reporters[i].ip, ip) == 0) return;
  if (G.reporterCount == kMaxReporters) return;
  Reporter& r = G.reporters[G.reporterCount++];
  r.port = port;
  CopyIp(r.ip, ip);
}

// 44 to the clients that alerted or asked: unavailable data and parity buckets, the level.
void ReportAvailability(int g) {
  Group& G = File.groups[g];
  int lostPb = 0;
  // Anything not live counts, a level still enrolling or creating included: target level 2 with
  // level 0 live and level 1 creating gives 1.
  for (int l = 0; l < G.targetLevel; l++) lostPb += G.pb[l].state != kLive;
  for (int i = 0; i < G.reporterCount; i++)
    SendToPort(G.reporters[i].ip, G.reporters[i].port,
               MsgAvailability{.group = g, .data = LostDataCount(g), .parity = lostPb, .level = G.targetLevel});
  G.reporterCount = 0;
}

void StartCheck(int g) {
  Group& G = File.groups[g];
  if (G.phase != kQuiet) return;
  G.phase = kChecking;
  // Taken before the probes leave, so that an answer to them is stamped at or after it.
  G.phaseAt = ClockMs();
  ProbeTag++;
  ProbeGroup(g);
  File.dirty = true;
}

void MarkSilentMembersLost(int g, int* lostDb, bool lostPbAt[kParityLevels], int* lostPb) {
  Group& G = File.groups[g];
  *lostDb = 0;
  *lostPb = 0;
  for (int p = 0; p < PositionsInGroup(g); p++) {
    Member& m = File.db[BucketAt(g, p)];
    if (m.state == kLive && Silent(m, G.phaseAt)) {
      m.state = kDown;
      ForgetMember(m.ip, m.entity);
      ConsolePrintf("\n Group %d: data bucket %d (entity %d) does not answer: lost", g, BucketAt(g, p), m.entity);
    }
    // Rewritten at each check, and it includes buckets that were already down before it.
    G.lostDb[p] = m.state == kDown;
    if (G.lostDb[p]) G.lostDbEntity[p] = m.entity, G.lostDbRecords[p] = m.records;
    *lostDb += G.lostDb[p];
  }
  bool pbLostNow = false;
  for (int l = 0; l < kParityLevels; l++) {
    Member& m = G.pb[l];
    if (m.state == kLive && Silent(m, G.phaseAt)) {
      m.state = kDown;
      ForgetMember(m.ip, m.entity);
      ConsolePrintf("\n Group %d: parity bucket %d (level %d) does not answer: lost", g, m.entity, l);
      pbLostNow = true;
    }
    lostPbAt[l] = m.state == kDown;
    *lostPb += lostPbAt[l];
  }
  // The group's data buckets learn at once that it is gone: they stop waiting for its
  // confirmations, and a rebuild's slice (which a data bucket sends only once each parity bucket
  // of its list confirmed its reports) does not wait for a member that will never confirm.
  if (pbLostNow) {
    for (int p = 0; p < PositionsInGroup(g); p++) SendParityList(BucketAt(g, p));
  }
  File.dirty = true;
}

bool ProbeRound(int64_t now) {
  if (now - LastProbe < Config.probeMs) return false;
  // Set to now, not advanced by probeMs, so a late round is not followed by a burst of catch-up
  // rounds.
  LastProbe = now;
  ProbeTag++;
  for (int b = 0; b < File.bucketCount; b++)
    if (File.db[b].state == kLive) Probe(File.db[b], false);
  for (int i = 0; i < File.spareCount; i++) Probe(File.spares[i], false);
  for (int g = 0; g < GroupCount(); g++)
    for (const Member& m : File.groups[g].pb)
      if (m.state == kLive) Probe(m, true);
  return true;
}

// A member silent for longer than the setting has its group checked.
void FindSilences(int64_t now) {
  for (int g = 0; g < GroupCount(); g++) {
    if (File.groups[g].phase != kQuiet) continue;
    bool silent = false;
    for (int p = 0; p < PositionsInGroup(g); p++) {
      const Member& m = File.db[BucketAt(g, p)];
      silent |= m.state == kLive && now - m.lastSeen > Config.failMs;
    }
    for (const Member& m : File.groups[g].pb) silent |= m.state == kLive && now - m.lastSeen > Config.failMs;
    if (silent) StartCheck(g);
  }
}

// Only the stamp changes: a parity bucket already marked down stays down even if it answers.
void HandlePresenceAnswer(const char*, const MsgPresenceAnswer& answer) {
  int g, l;
  if (!FindParityBucket(answer.entity, &g, &l)) {
    ConsolePrintf("\n Presence answer of unknown entity %d ignored", answer.entity);
    return;
  }
  File.groups[g].pb[l].lastSeen = ClockMs();
}
