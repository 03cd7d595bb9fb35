#include "coordinator/spares.h"

#include <cstring>

#include "coordinator/announce.h"
#include "coordinator/buckets.h"
#include "coordinator/detection.h"
#include "coordinator/file_state.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace {
// A spare takes rebuilt records only until it is assigned: it is assigned once its record
// count, from its status answers, has reached what it must hold. A report that counts the
// records each spare was sent (98 with its counts) leaves only once every spare has taken its
// last slice (it closes a slice's connection once the slice is applied), so reaching that count
// is enough. A report that counts none can come before a spare has taken the last records sent
// to it (a transfer still being read): the lost bucket's last count is awaited then, and the
// count must also stay still for a while. A spare still short after the longest wait has the
// rebuild ordered again; it is never assigned short.
constexpr int kSettleStillMs = 300;
constexpr int kSettleProbeMs = 100;
constexpr int kSettleWaitMs = 5000;
}  // namespace

bool SparesInHand(int g, int64_t now) {
  Group& G = File.groups[g];
  for (int p = 0; p < kGroupSize; p++) {
    if (!G.lostDb[p] || G.spareDb[p].state == kLive) continue;
    if (!TakeSpare(&G.spareDb[p])) {
      if (!G.spareWarned) ConsolePrintf("\n No spare data bucket for bucket %d: the rebuild waits", BucketAt(g, p));
      G.spareWarned = true;
      return false;
    }
    G.spareDb[p].state = kLive;
  }
  return true;
}

// The spares take the places of the lost members in the group's lists, which go to the parity
// buckets before the order, so that the rebuilt records go to the spares. A spare data bucket
// takes rebuilt records only while it is a spare: it is assigned its bucket once the rebuild
// has been reported.
void PlaceSpares(int g) {
  Group& G = File.groups[g];
  for (int p = 0; p < kGroupSize; p++) {
    if (!G.lostDb[p]) continue;
    int b = BucketAt(g, p);
    Member& m = File.db[b];
    const Member& s = G.spareDb[p];
    m.entity = s.entity;
    memcpy(m.ip, s.ip, sizeof m.ip);
    ConsolePrintf("\n Spare data bucket %d takes the place of bucket %d", s.entity, b);
  }
  SendGroupLists(g);
}

int RecordsDue(const Group& G, int p) { return G.rebuiltRecords[p] >= 0 ? G.rebuiltRecords[p] : G.lostDbRecords[p]; }

bool WatchSpares(int g, int64_t now) {
  Group& G = File.groups[g];
  bool spares = false;
  for (int p = 0; p < kGroupSize; p++) {
    if (!G.lostDb[p]) continue;
    spares = true;
    G.spareDb[p].records = -1;
    G.spareStableSince[p] = now;
  }
  return spares;
}

bool SparesSettled(int g, int64_t now) {
  Group& G = File.groups[g];
  if (now - G.phaseAt >= kSettleWaitMs) return true;
  bool settled = true;
  for (int p = 0; p < kGroupSize; p++) {
    if (!G.lostDb[p]) continue;
    const Member& s = G.spareDb[p];
    bool counted = G.rebuiltRecords[p] >= 0;
    if (s.records < RecordsDue(G, p) || (!counted && now - G.spareStableSince[p] < kSettleStillMs)) settled = false;
    if ((now - G.phaseAt) % kSettleProbeMs < 20) Probe(s, false);
  }
  return settled;
}

int ShortSpare(int g) {
  const Group& G = File.groups[g];
  for (int p = 0; p < kGroupSize; p++)
    if (G.lostDb[p] && G.spareDb[p].records < RecordsDue(G, p)) return p;
  return -1;
}

bool SpareStatus(int entity, int records) {
  int64_t now = ClockMs();
  for (int g = 0; g < GroupCount(); g++) {
    Group& G = File.groups[g];
    for (int p = 0; p < kGroupSize; p++) {
      Member& s = G.spareDb[p];
      if (!G.lostDb[p] || s.entity != entity) continue;
      if (s.records != records) G.spareStableSince[p] = now;
      s.records = records;
      s.lastSeen = now;
      return true;
    }
  }
  return false;
}

void DropSilentSpares(int64_t now) {
  for (int i = 0; i < File.spareCount; i++) {
    if (now - File.spares[i].lastSeen <= Config.failMs) continue;
    ConsolePrintf("\n Spare data bucket %d does not answer: it leaves the spares", File.spares[i].entity);
    for (int k = i + 1; k < File.spareCount; k++) File.spares[k - 1] = File.spares[k];
    File.spareCount--;
    i--;
    File.dirty = true;
  }
}
