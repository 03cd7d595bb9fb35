#include "coordinator/failures.h"

#include <cstdio>
#include <cstring>

#include "coordinator/announce.h"
#include "coordinator/buckets.h"
#include "coordinator/enrolment.h"
#include "coordinator/file_state.h"
#include "coordinator/input.h"
#include "coordinator/send.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "wire/catalogue.h"
#include "wire/fields.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
constexpr int kReadPaceMs = 150;     // a record recovery is presumed to run this long at its parity bucket
// Before a rebuild order, every live parity bucket of the group answers a barrier: a zero delta
// at rank 0 with acknowledgement, queued behind the reports it has received and not yet applied
// (an insert is acknowledged to the client once reported, not once applied). The order waits
// for every answer (and a little more, for the reports still on the other workers), or for the
// longest wait.
constexpr int kBarrierSlackMs = 30;
constexpr int kBarrierWaitMs = 2000;
constexpr int kBarrierKeyBase = -1000;  // the barrier of group g carries key -1000 - g
constexpr int kNoKey = -1;              // an empty rank: no record has this key
// The end of a rebuild (98) can come before a spare data bucket has taken the last records
// sent to it (a transfer still being read), and a spare takes rebuilt records only until it is
// assigned: it is assigned once its record count, from its status answers, has reached what it
// must hold (the records the report says it was sent, or the lost bucket's last count when the
// report says none) and stayed still for a while. A spare still short after the longest wait
// has the rebuild ordered again; it is never assigned short.
constexpr int kSettleStillMs = 300;
constexpr int kSettleProbeMs = 100;
constexpr int kSettleWaitMs = 5000;
constexpr int kMaxRebuiltRecords = 1 << 21;  // more ranks than a parity bucket holds
int ProbeTag = 0;
int64_t LastProbe = 0;
// A parity bucket that refused an order (120: its queue was full, or the order waited there past
// its time) is passed over for a while; the refused rebuild is ordered again once the time set
// here has come (0: none waits), from another parity bucket of the group when one is free.
constexpr int kRefusedPauseMs = 1000;
int64_t RefusedUntil[kMaxGroups][kMaxLevels] = {};
int64_t ReorderAt[kMaxGroups] = {};
int OrderedLevel[kMaxGroups] = {};  // the level of the parity bucket the rebuild was ordered from

bool Silent(const Member& m, int64_t since) { return m.lastSeen < since; }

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
  for (int l = 0; l < G.targetLevel; l++) lostPb += G.pb[l].state != kLive;
  for (int i = 0; i < G.reporterCount; i++)
    SendToPort(G.reporters[i].ip, G.reporters[i].port, "VEK %d %d %d %d %d", kMsgSendSlice, g, LostDataCount(g),
               lostPb, G.targetLevel);
  G.reporterCount = 0;
}

void Probe(const Member& m, bool parity) {
  if (parity)
    SendToEntity(m.ip, m.entity, "VEK %d %d %s", kMsgPresenceQuery, 0, "coordinator");
  else
    SendToEntity(m.ip, m.entity, kFmtDbStatusQuery, kMsgDbStatusQuery, ProbeTag);
}

void ProbeGroup(int g) {
  for (int p = 0; p < PositionsInGroup(g); p++) {
    const Member& m = File.db[g * kMembersPerGroup + p];
    if (m.state == kLive) Probe(m, false);
  }
  for (const Member& m : File.groups[g].pb)
    if (m.state == kLive) Probe(m, true);
}

// The parity bucket that serves a record recovery: live, not busy with another collection;
// the level-0 one first (it can rebuild by XOR).
int ReadServer(int g, int64_t now) {
  const Group& G = File.groups[g];
  for (int l = 0; l < kMaxLevels; l++)
    if (G.pb[l].state == kLive && G.pb[l].busyUntil <= now) return l;
  return -1;
}

// The client of the last record recovery ordered from each parity bucket, while its pace runs.
// A client looks its keys up one at a time and waits for each record (or its own time-out,
// longer than any pace) before the next: its next alert finds that recovery ended.
struct PacedRead {
  int64_t until = 0;
  int port = 0;
  char ip[16] = {};
};
PacedRead Paced[kMaxGroups][kMaxLevels];

int ReadServerFor(int g, const PendingRead& r, int64_t now) {
  int l = ReadServer(g, now);
  if (l >= 0) return l;
  const Group& G = File.groups[g];
  for (l = 0; l < kMaxLevels; l++) {
    const PacedRead& p = Paced[g][l];
    if (G.pb[l].state == kLive && G.pb[l].busyUntil == p.until && p.port == r.port && strcmp(p.ip, r.ip) == 0)
      return l;
  }
  return -1;
}

bool OrderRead(int g, const PendingRead& r, int64_t now) {
  Group& G = File.groups[g];
  int l = ReadServerFor(g, r, now);
  if (l < 0) return false;
  char dbWord[8], pbWord[8];
  DataBucketWord(g, dbWord, true);
  dbWord[r.bucket % kMembersPerGroup] = '0';
  ParityBucketWord(g, pbWord);
  int lost = 0;
  for (int p = 0; p < kMembersPerGroup; p++) lost += dbWord[p] == '0';
  Member& pb = G.pb[l];
  if (lost == 1 && l == 0) {
    SendToEntity(pb.ip, pb.entity, "VEK %d %d %s %s %d %d %d %s", kMsgRecoverRecordXor, 0, "x", dbWord, r.bucket, r.key,
                 r.port, r.ip);
  } else {
    SendToEntity(pb.ip, pb.entity, "VEK %d %d %d %s %s %s %s %d %d %d %s", kMsgRecoverRecordRS, 0, ParityCountOf(g),
                 "x", dbWord, "x", pbWord, r.bucket, r.key, r.port, r.ip);
  }
  ConsolePrintf("\n Degraded read of key %d (bucket %d) ordered from parity bucket %d by %s", r.key, r.bucket,
                pb.entity, lost == 1 && l == 0 ? "XOR" : "RS");
  pb.busyUntil = now + kReadPaceMs;
  Paced[g][l].until = pb.busyUntil;
  Paced[g][l].port = r.port;
  CopyIp(Paced[g][l].ip, r.ip);
  return true;
}

void QueueRead(int g, const PendingRead& r) {
  Group& G = File.groups[g];
  if (G.readCount == kMaxPendingReads) {
    ConsolePrintf("\n Degraded read of key %d dropped: %d reads already wait for group %d", r.key, kMaxPendingReads, g);
    return;
  }
  G.reads[G.readCount++] = r;
}

void FlushReads(int g, int64_t now) {
  Group& G = File.groups[g];
  int kept = 0;
  for (int i = 0; i < G.readCount; i++)
    if (G.reads[i].untilChecked || !OrderRead(g, G.reads[i], now)) G.reads[kept++] = G.reads[i];
  G.readCount = kept;
}

// The check has ended: a read that waited for it goes out if its bucket is now lost; a bucket
// that answered the check has had the search.
void SettleCheckedReads(int g) {
  Group& G = File.groups[g];
  int kept = 0;
  for (int i = 0; i < G.readCount; i++) {
    PendingRead& r = G.reads[i];
    if (r.untilChecked && File.db[r.bucket].state == kLive) {
      ConsolePrintf("\n Key %d: bucket %d answers, no degraded read", r.key, r.bucket);
      continue;
    }
    r.untilChecked = false;
    G.reads[kept++] = r;
  }
  G.readCount = kept;
}

// A search (4) for the key, as the client writes it, to the bucket that holds the key; the
// bucket answers the client (12) at the alert's reply place.
void ForwardSearch(int bucket, const PendingRead& r) {
  const Member& m = File.db[bucket];
  SendToEntity(m.ip, m.entity, kFmtClientSearch, kPrefix, kMsgClientSearch, 0, -1, bucket, kLastClientEntity + 1,
               r.key, r.port, r.ip);
  ConsolePrintf("\n Search of key %d passed on to bucket %d (entity %d), which holds it", r.key, bucket, m.entity);
}

// End of the check: who did not answer is lost.
void EndCheck(int g, int64_t now) {
  Group& G = File.groups[g];
  int lostDb = 0, lostPb = 0;
  for (int p = 0; p < PositionsInGroup(g); p++) {
    Member& m = File.db[g * kMembersPerGroup + p];
    if (m.state == kLive && Silent(m, G.phaseAt)) {
      m.state = kDown;
      ForgetMember(m.ip, m.entity);
      ConsolePrintf("\n Group %d: data bucket %d (entity %d) does not answer: lost", g, g * 4 + p, m.entity);
    }
    G.lostDb[p] = m.state == kDown;
    if (G.lostDb[p]) G.lostDbEntity[p] = m.entity, G.lostDbRecords[p] = m.records;
    lostDb += G.lostDb[p];
  }
  bool lostPbAt[kMaxLevels] = {};
  for (int l = 0; l < kMaxLevels; l++) {
    Member& m = G.pb[l];
    if (m.state == kLive && Silent(m, G.phaseAt)) {
      m.state = kDown;
      ForgetMember(m.ip, m.entity);
      ConsolePrintf("\n Group %d: parity bucket %d (level %d) does not answer: lost", g, m.entity, l);
    }
    lostPbAt[l] = m.state == kDown;
    lostPb += lostPbAt[l];
  }
  File.dirty = true;
  SettleCheckedReads(g);
  ReportAvailability(g);
  if (lostDb > 0) PushAddressingTable();  // the clients read the lost buckets' records at once
  if (lostDb == 0 && lostPb == 0) {
    G.phase = kQuiet;
    return;
  }
  int live = LiveParityCount(g);
  if (live < lostDb) {
    ConsolePrintf("\n Group %d has lost %d data buckets and keeps %d parity buckets: its records cannot be rebuilt", g,
                  lostDb, live);
    G.phase = kQuiet;
    return;
  }
  // A lost parity bucket is made again as a new member that creates its parity from the data
  // buckets (13): each of them sends its contents and reports every later change to it, so no
  // change made while it is built is missed or counted twice. Rebuilt rank by rank from the
  // other members, a record could not tell which of the changes made meanwhile it holds. Lost
  // data buckets come first, since a creation reads every data bucket of the group.
  if (lostPb > 0) {
    for (int l = 0; l < kMaxLevels; l++)
      if (lostPbAt[l]) G.pb[l] = Member();
    ConsolePrintf("\n Group %d: %d lost parity bucket(s) made again from its data buckets%s", g, lostPb,
                  lostDb > 0 ? " once they are rebuilt" : "");
  }
  if (lostDb == 0) {
    WantParityBuckets(g);
    G.phase = kQuiet;
    return;
  }
  G.phase = kAwaitingSpares;
  G.phaseAt = now;
  G.spareWarned = false;
}

bool SparesInHand(int g, int64_t now) {
  Group& G = File.groups[g];
  for (int p = 0; p < kMembersPerGroup; p++) {
    if (!G.lostDb[p] || G.spareDb[p].state == kLive) continue;
    if (!TakeSpare(&G.spareDb[p])) {
      if (!G.spareWarned) ConsolePrintf("\n No spare data bucket for bucket %d: the rebuild waits", g * 4 + p);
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
  for (int p = 0; p < kMembersPerGroup; p++) {
    if (!G.lostDb[p]) continue;
    int b = g * kMembersPerGroup + p;
    Member& m = File.db[b];
    const Member& s = G.spareDb[p];
    m.entity = s.entity;
    memcpy(m.ip, s.ip, sizeof m.ip);
    ConsolePrintf("\n Spare data bucket %d takes the place of bucket %d", s.entity, b);
  }
  SendGroupLists(g);
}

void SendBarrier(int g) {
  Group& G = File.groups[g];
  G.barrierWanted = G.barrierGot = 0;
  uint8_t zero[kPayloadSize] = {};
  for (const Member& pb : G.pb) {
    if (pb.state != kLive) continue;
    char msg[kMessageSize];
    if (!FormatMessage(msg, kFmtParityDelta, kMsgParityDelta, 0, kBarrierKeyBase - g, g * kMembersPerGroup, 1,
                       kCoordinatorEntity, LocalIpAddress) ||
        !AttachPayload(msg, zero))
      continue;
    ForwardRaw(msg, pb.ip, pb.entity);
    G.barrierWanted++;
  }
}

void Append3(char* out, size_t cap, int entity) {
  char item[8];
  if (entity < 0 || entity > 999)
    snprintf(item, sizeof item, "---");
  else
    snprintf(item, sizeof item, "%03d", entity);
  strncat(out, item, cap - strlen(out) - 1);
}

// The first live parity bucket that has not just refused an order; when all have, the one whose
// pause ends first.
int OrderServer(int g, int64_t now) {
  int best = -1;
  for (int l = 0; l < kMaxLevels; l++) {
    if (File.groups[g].pb[l].state != kLive) continue;
    if (RefusedUntil[g][l] <= now) return l;
    if (best < 0 || RefusedUntil[g][l] < RefusedUntil[g][best]) best = l;
  }
  return best;
}

void SendOrder(int g, int64_t now) {
  Group& G = File.groups[g];
  int slice = G.slice > 0 ? G.slice : Config.recoverySlice;
  int lostDb = 0, onlyPosition = -1;
  for (int p = 0; p < kMembersPerGroup; p++)
    if (G.lostDb[p]) lostDb++, onlyPosition = p;
  int server = OrderServer(g, now);
  Member& pb = G.pb[server];
  OrderedLevel[g] = server;
  ReorderAt[g] = 0;
  for (int& n : G.rebuiltRecords) n = -1;  // until this order's report counts them
  char dbWord[8], pbWord[8];
  DataBucketWord(g, dbWord, true);
  ParityBucketWord(g, pbWord);
  // The orders name the spares' entities too (in a word the parity bucket reads no other way),
  // so that no rebuilt slice goes by a group list that still names a lost bucket.
  char spareEntities[16] = "";
  for (int p = 0; p < kMembersPerGroup; p++)
    if (G.lostDb[p]) Append3(spareEntities, sizeof spareEntities, G.spareDb[p].entity);
  if (lostDb == 1 && server == 0) {
    char spare[24];
    snprintf(spare, sizeof spare, "%s|", G.spareDb[onlyPosition].ip);
    SendToEntity(pb.ip, pb.entity, "VEK %d %d %s %s %d %d %s", kMsgRecoverBucketXor, g, spareEntities, dbWord,
                 onlyPosition, slice, spare);
    G.orderId = kMsgRecoverBucketXor;
  } else {
    char spares[80] = "";
    for (int p = 0; p < kMembersPerGroup; p++) {
      if (!G.lostDb[p]) continue;
      strncat(spares, G.spareDb[p].ip, sizeof spares - strlen(spares) - 2);
      strcat(spares, "|");
    }
    SendToEntity(pb.ip, pb.entity, "VEK %d %d %d %d %s %s %s %s %s %d %d %s", kMsgRecoverBucketsTranche, 0, g,
                 ParityCountOf(g), "x", dbWord, "x", pbWord, spareEntities, lostDb, slice, spares);
    G.orderId = kMsgRecoverBucketsTranche;
  }
  ConsolePrintf("\n Group %d: rebuild of %d data buckets ordered from parity bucket %d (message %d)", g, lostDb,
                pb.entity, G.orderId);
  pb.busyUntil = now + Config.recoveryMs;
  G.orderConfirmed = false;
  G.phase = kRecovering;
  G.phaseAt = now;
  File.dirty = true;
}

void FinishRecovery(int g, int64_t now) {
  Group& G = File.groups[g];
  int64_t took = now - G.phaseAt;
  // A rebuilt data bucket learns its group's parity list before its assignment: both go in one
  // numbered stream, so it takes no write before it knows every parity bucket its changes must
  // reach.
  for (int p = 0; p < kMembersPerGroup; p++) {
    if (!G.lostDb[p]) continue;
    int b = g * kMembersPerGroup + p;
    Member& m = File.db[b];
    m.state = kLive;
    m.lastSeen = now;
    SendParityList(b);
    SendToEntity(m.ip, m.entity, kFmtDbAssign, kMsgDbAssign, b, m.level);
    G.lostDb[p] = false;
    G.spareDb[p] = Member();
    AnnounceMove(g, G.lostDbEntity[p], m.entity);
    SendAllBucketEntries(m.ip, m.entity);
    AnnounceBucket(b);
  }
  for (Member& m : G.pb) m.busyUntil = 0;
  G.phase = kQuiet;
  File.dirty = true;
  ConsolePrintf("\n Group %d rebuilt in %lld ms", g, (long long)took);
  SendGroupLists(g);
  PushAddressingTable();
  FlushReads(g, now);
  // The parity buckets lost with them are made again now that every data bucket serves.
  WantParityBuckets(g);
  SplitMembersRebuilt(g);
}

// The rebuild is reported: the spare data buckets are watched until they have taken everything.
void StartSettling(int g, int64_t now) {
  Group& G = File.groups[g];
  // Until now phaseAt holds the time of the (last) order.
  ConsolePrintf("\n Group %d: rebuild reported %lld ms after its order", g, (long long)(now - G.phaseAt));
  bool spares = false;
  for (int p = 0; p < kMembersPerGroup; p++) {
    if (!G.lostDb[p]) continue;
    spares = true;
    G.spareDb[p].records = -1;
    G.spareStableSince[p] = now;
  }
  if (!spares) {
    FinishRecovery(g, now);
    return;
  }
  G.phase = kSettling;
  G.phaseAt = now;
}

// The records the spare of position p must hold before it serves.
int RecordsDue(const Group& G, int p) { return G.rebuiltRecords[p] >= 0 ? G.rebuiltRecords[p] : G.lostDbRecords[p]; }

bool SparesSettled(int g, int64_t now) {
  Group& G = File.groups[g];
  if (now - G.phaseAt >= kSettleWaitMs) return true;
  bool settled = true;
  for (int p = 0; p < kMembersPerGroup; p++) {
    if (!G.lostDb[p]) continue;
    const Member& s = G.spareDb[p];
    if (s.records < RecordsDue(G, p) || now - G.spareStableSince[p] < kSettleStillMs) settled = false;
    if ((now - G.phaseAt) % kSettleProbeMs < 20) Probe(s, false);
  }
  return settled;
}

// The first position whose spare holds fewer records than it must; -1 when none.
int ShortSpare(int g) {
  const Group& G = File.groups[g];
  for (int p = 0; p < kMembersPerGroup; p++)
    if (G.lostDb[p] && G.spareDb[p].records < RecordsDue(G, p)) return p;
  return -1;
}

// The rebuild is not reported, or its spares stay short, after every try: the group is left
// with its buckets lost (their records are still read through the parity; a client's request
// 70 starts the rebuild again). A spare short of records is never assigned: it would answer
// NotFound for records that exist.
void GiveUpRebuild(int g) {
  Group& G = File.groups[g];
  for (Member& m : G.pb) m.busyUntil = 0;
  G.reorders = 0;
  G.phase = kQuiet;
  File.dirty = true;
}

// A rebuild that did not end well (its report never came, or a spare short of records) is
// ordered again, to the same spares, a few times: a lost answer or slice on the way is the
// likely cause. False when its tries are spent.
constexpr int kMaxReorders = 3;
bool OrderAgain(int g, int64_t now, const char* why) {
  Group& G = File.groups[g];
  if (G.reorders >= kMaxReorders) return false;
  G.reorders++;
  ConsolePrintf("\n Group %d: %s: the rebuild is ordered again (%d of %d)", g, why, G.reorders, kMaxReorders);
  SendOrder(g, now);
  return true;
}

void GroupTick(int g, int64_t now) {
  Group& G = File.groups[g];
  switch (G.phase) {
    case kQuiet:
      return;
    case kChecking:
      if (now - G.phaseAt >= Config.checkMs) EndCheck(g, now);
      return;
    case kAwaitingSpares:
      if (SparesInHand(g, now)) {
        PlaceSpares(g);
        SendBarrier(g);
        G.phase = kListsSent;
        G.phaseAt = now;
      }
      return;
    case kListsSent:
      if (G.barrierGot >= G.barrierWanted && now - G.phaseAt >= kBarrierSlackMs) SendOrder(g, now);
      else if (now - G.phaseAt >= kBarrierWaitMs) SendOrder(g, now);
      return;
    case kSettling: {
      if (!SparesSettled(g, now)) return;
      int p = ShortSpare(g);
      if (p >= 0) {
        if (OrderAgain(g, now, "a spare holds fewer records than were rebuilt for it")) return;
        ConsolePrintf("\n Group %d: spare %d holds %d of the %d records of bucket %d: not assigned, "
                      "the rebuild is given up",
                      g, G.spareDb[p].entity, G.spareDb[p].records, RecordsDue(G, p), g * kMembersPerGroup + p);
        GiveUpRebuild(g);
        return;
      }
      G.reorders = 0;
      FinishRecovery(g, now);
      return;
    }
    case kRecovering: {
      // Known to have arrived, the order is not sent again by a coordinator started again.
      if (!G.orderConfirmed && G.pb[OrderedLevel[g]].state == kLive) {
        const Member& pb = G.pb[OrderedLevel[g]];
        G.orderConfirmed = ConfirmedBy(pb.ip, pb.entity);
      }
      const char* why = nullptr;
      if (ReorderAt[g] != 0 && now >= ReorderAt[g])
        why = "its parity bucket refused the order";
      else if (now - G.phaseAt > Config.recoveryMs)
        why = "the rebuild was not reported in time";
      if (why == nullptr || OrderAgain(g, now, why)) return;
      ConsolePrintf("\n Group %d: the rebuild was not reported within %d ms: given up", g, Config.recoveryMs);
      ReorderAt[g] = 0;
      GiveUpRebuild(g);
      return;
    }
  }
}

// A member silent for longer than the setting has its group checked.
void FindSilences(int64_t now) {
  for (int g = 0; g < GroupCount(); g++) {
    if (File.groups[g].phase != kQuiet) continue;
    bool silent = false;
    for (int p = 0; p < PositionsInGroup(g); p++) {
      const Member& m = File.db[g * kMembersPerGroup + p];
      silent |= m.state == kLive && now - m.lastSeen > Config.failMs;
    }
    for (const Member& m : File.groups[g].pb) silent |= m.state == kLive && now - m.lastSeen > Config.failMs;
    if (silent) StartCheck(g);
  }
  // A spare that stops answering leaves the pool.
  for (int i = 0; i < File.spareCount; i++) {
    if (now - File.spares[i].lastSeen <= Config.failMs) continue;
    ConsolePrintf("\n Spare data bucket %d does not answer: it leaves the spares", File.spares[i].entity);
    for (int k = i + 1; k < File.spareCount; k++) File.spares[k - 1] = File.spares[k];
    File.spareCount--;
    i--;
    File.dirty = true;
  }
}

// Group, bucket, then at fields 5 and 6 the client's reply port and address (6, 57).
bool ReadGroupBucket(const MessageFields& f, int id, int* g, int* bucket) {
  *g = f.num[0];
  *bucket = f.num[1];
  if (*bucket < 0 || *bucket >= File.bucketCount || GroupOf(*bucket) != *g) {
    ConsolePrintf("\n Message %d ignored: bucket %d of group %d is not in the file (%d buckets)", id, *bucket, *g,
                  File.bucketCount);
    return false;
  }
  if (const char* why = ReplyFault(f.num[3], f.word[4])) {
    ConsolePrintf("\n Message %d ignored: %s (%.15s:%d)", id, why, f.word[4], f.num[3]);
    return false;
  }
  return true;
}
}  // namespace

void StartCheck(int g) {
  Group& G = File.groups[g];
  if (G.phase != kQuiet) return;
  G.phase = kChecking;
  G.phaseAt = ClockMs();
  ProbeTag++;
  ProbeGroup(g);
  File.dirty = true;
}

// The alert names the bucket the client's image gave, which may be stale: the key may be held by
// another bucket, to which the named one forwarded the search. What counts is the bucket that
// holds the key now. When it is lost, or is the bucket named (no answer came from it), its
// record is read through its group's parity at once. A holder still counted as serving gets
// the search itself, and its group is checked: the degraded read follows only if the check
// finds it lost. A client whose table marks the bucket lost alerts instead of searching (the
// alert carries the mark); a bucket rebuilt meanwhile gets the search.
void HandleAlert(const char* msg) {
  MessageFields f;
  if (!ReadFields(msg, "d d d d w15", &f)) {
    ConsolePrintf("\n Message 6 ignored: %s", f.why);
    return;
  }
  int g, named;
  if (!ReadGroupBucket(f, kMsgPossibleFailure, &g, &named)) return;
  if (f.num[2] == kNoKey) {
    ConsolePrintf("\n Message 6 ignored: no record has key %d", kNoKey);
    return;
  }
  PendingRead r;
  r.key = f.num[2];
  r.port = f.num[3];
  CopyIp(r.ip, f.word[4]);
  r.bucket = BucketOfKey(r.key);
  r.untilChecked = false;
  int hg = GroupOf(r.bucket);
  Group& H = File.groups[hg];
  ConsolePrintf("\n Possible failure of data bucket %d (key %d, held by bucket %d) reported by %s:%d", named, r.key,
                r.bucket, r.ip, r.port);
  AddReporter(g, r.port, r.ip);
  bool lost = File.db[r.bucket].state != kLive || H.lostDb[r.bucket % kMembersPerGroup];
  // The lost mark: the client's table said the bucket was lost and it sent no search. Either
  // table is then out of date or the client did not have it (a table may be lost on its way):
  // the client gets it again.
  MessageFields mark;
  bool knownLoss = ReadFields(msg, "d d d d w15 w1", &mark) && strcmp(mark.word[5], kLostMark) == 0;
  if (knownLoss != lost) SendAddressingTable(r.ip, r.port);
  if (knownLoss && !lost) {
    ForwardSearch(r.bucket, r);  // rebuilt meanwhile: the bucket answers the client itself
    return;
  }
  if (r.bucket != named && !lost) {
    ForwardSearch(r.bucket, r);
    // A check that runs or starts now settles the read; a group busy with a rebuild runs none.
    if (H.phase == kQuiet || H.phase == kChecking) {
      r.untilChecked = true;
      QueueRead(hg, r);
    }
  } else if (LiveParityCount(hg) == 0) {
    ConsolePrintf("\n Key %d cannot be rebuilt: group %d has no parity bucket serving", r.key, hg);
  } else if (!OrderRead(hg, r, ClockMs())) {
    QueueRead(hg, r);
  }
  if (hg != g) AddReporter(hg, r.port, r.ip);
  StartCheck(hg);
  StartCheck(g);
}

bool SpareStatus(int entity, int records) {
  int64_t now = ClockMs();
  for (int g = 0; g < GroupCount(); g++) {
    Group& G = File.groups[g];
    for (int p = 0; p < kMembersPerGroup; p++) {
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

void HandleBarrierAnswer(const char* msg) {
  MessageFields f;
  if (!ReadFields(msg, kLayoutAckUpdate, &f)) {
    ConsolePrintf("\n Message 76 ignored: %s", f.why);
    return;
  }
  // The key is checked before it is turned into a group: any int32 may come.
  int key = f.num[0];
  int g = key <= kBarrierKeyBase && key > kBarrierKeyBase - kMaxGroups ? kBarrierKeyBase - key : -1;
  if (g < 0 || g >= GroupCount() || File.groups[g].phase != kListsSent) {
    ConsolePrintf("\n Acknowledgement of key %d ignored: no barrier of it waits", f.num[0]);
    return;
  }
  File.groups[g].barrierGot++;
}

void HandleOrderRefused(const char* msg) {
  MessageFields f;
  if (!ReadFields(msg, kLayoutOrderRefused, &f)) {
    ConsolePrintf("\n Message 120 ignored: %s", f.why);
    return;
  }
  int entity = f.num[0], order = f.num[1], g, l;
  if (!FindParityBucket(entity, &g, &l) || g != f.num[2]) {
    ConsolePrintf("\n Refusal of order %d ignored: entity %d is no parity bucket of group %d", order, entity, f.num[2]);
    return;
  }
  Group& G = File.groups[g];
  int64_t now = ClockMs();
  if (order == kMsgRecoverRecordRS || order == kMsgRecoverRecordXor) {
    PendingRead r;
    r.bucket = f.num[3];
    r.key = f.num[4];
    r.port = f.num[5];
    r.untilChecked = false;
    if (r.bucket < 0 || r.bucket >= File.bucketCount || GroupOf(r.bucket) != g || r.key == kNoKey ||
        ReplyFault(r.port, f.word[6]) != nullptr) {
      ConsolePrintf("\n Refusal of a degraded read ignored: bucket %d, key %d, client %.15s:%d is not a read of group %d",
                    r.bucket, r.key, f.word[6], r.port, g);
      return;
    }
    CopyIp(r.ip, f.word[6]);
    ConsolePrintf("\n Degraded read of key %d refused by parity bucket %d: ordered again", r.key, entity);
    G.pb[l].busyUntil = now + kRefusedPauseMs;
    if (!OrderRead(g, r, now)) QueueRead(g, r);
    return;
  }
  if (order != G.orderId || G.phase != kRecovering || OrderedLevel[g] != l) {
    ConsolePrintf("\n Refusal of order %d by parity bucket %d ignored: no rebuild of group %d waits for it", order,
                  entity, g);
    return;
  }
  RefusedUntil[g][l] = now + kRefusedPauseMs;
  G.pb[l].busyUntil = now + kRefusedPauseMs;
  // Another parity bucket takes the order at once; one that refused, once its pause has ended.
  int next = OrderServer(g, now);
  ReorderAt[g] = RefusedUntil[g][next] > now ? RefusedUntil[g][next] : now;
  ConsolePrintf("\n Group %d: parity bucket %d refused the rebuild order (%d)", g, entity, order);
}

void HandlePresenceAnswer(const char* msg) {
  MessageFields f;
  if (!ReadFields(msg, "d d w1", &f)) {
    ConsolePrintf("\n Message 33 ignored: %s", f.why);
    return;
  }
  int g, l;
  if (!FindParityBucket(f.num[0], &g, &l)) {
    ConsolePrintf("\n Presence answer of unknown entity %d ignored", f.num[0]);
    return;
  }
  File.groups[g].pb[l].lastSeen = ClockMs();
}

void HandleDataRecoveryDone(const char* msg) {
  MessageFields f;
  if (!ReadFields(msg, "d", &f)) {
    ConsolePrintf("\n Message 98 ignored: %s", f.why);
    return;
  }
  int g = f.num[0];
  if (g < 0 || g >= GroupCount() || File.groups[g].phase != kRecovering) {
    ConsolePrintf("\n End of recovery of group %d ignored: no data bucket rebuild of it is running", g);
    return;
  }
  Group& G = File.groups[g];
  // Then the records sent to each spare, in the order of the lost positions (a report without
  // them leaves the lost buckets' last counts as what the spares must hold).
  char layout[16] = "d";
  int lost = 0;
  for (int p = 0; p < kMembersPerGroup; p++)
    if (G.lostDb[p]) lost++, strcat(layout, " d");
  MessageFields c;
  bool counted = lost > 0 && ReadFields(msg, layout, &c);
  for (int k = 1; counted && k <= lost; k++) {
    if (c.num[k] < 0 || c.num[k] > kMaxRebuiltRecords) {
      ConsolePrintf("\n Message 98 ignored: %d records rebuilt for a spare", c.num[k]);
      return;
    }
  }
  for (int p = 0, k = 1; p < kMembersPerGroup; p++) {
    G.rebuiltRecords[p] = -1;
    if (G.lostDb[p] && counted) G.rebuiltRecords[p] = c.num[k++];
  }
  StartSettling(g, ClockMs());
}

void HandleTimingRecovery(const char* msg) {
  MessageFields f;
  if (!ReadFields(msg, "d d d d w15", &f)) {
    ConsolePrintf("\n Message 57 ignored: %s", f.why);
    return;
  }
  int g, bucket;
  if (!ReadGroupBucket(f, kMsgTimingRecovery, &g, &bucket)) return;
  // The run reads the keys bucket, bucket + 4, ...: n of them, all within the int32 keys.
  int n = f.num[2];
  if (n < 1 || (int64_t)bucket + 4 * ((int64_t)n - 1) > INT32_MAX) {
    ConsolePrintf("\n Timed recovery of bucket %d refused: %d records is not a run of keys", bucket, n);
    return;
  }
  int64_t now = ClockMs();
  int l = ReadServer(g, now);
  if (l < 0) {
    ConsolePrintf("\n Timed recovery of bucket %d refused: no parity bucket of group %d is free", bucket, g);
    return;
  }
  Member& pb = File.groups[g].pb[l];
  char dbWord[8], pbWord[8];
  DataBucketWord(g, dbWord, true);
  dbWord[bucket % kMembersPerGroup] = '0';
  ParityBucketWord(g, pbWord);
  if (l == 0 && LostDataCount(g) <= (File.db[bucket].state == kLive ? 0 : 1))
    SendToEntity(pb.ip, pb.entity, "VEK %d %d %s %s %d %d %d %s", kMsgTimedRecoverXor, 0, "x", dbWord, bucket,
                 f.num[2], f.num[3], f.word[4]);
  else
    SendToEntity(pb.ip, pb.entity, "VEK %d %d %d %s %s %s %s %d %d %d %s", kMsgTimedRecoverRS, 0, ParityCountOf(g), "x",
                 dbWord, "x", pbWord, bucket, f.num[2], f.num[3], f.word[4]);
  // A run of n recoveries keeps the parity bucket's collection for up to n seconds.
  pb.busyUntil = now + (int64_t)n * 1000 + kReadPaceMs;
}

void HandleBucketRecovery(const char* msg) {
  MessageFields f;
  if (!ReadFields(msg, "d d d w15", &f)) {
    ConsolePrintf("\n Message 70 ignored: %s", f.why);
    return;
  }
  int g = f.num[0];
  if (g < 0 || g >= GroupCount()) {
    ConsolePrintf("\n Message 70 ignored: group %d is not in the file", g);
    return;
  }
  // 0 records per iteration keeps the group's slice.
  if (f.num[1] < 0 || f.num[1] > kMaxSliceRanks) {
    ConsolePrintf("\n Message 70 ignored: %d records per iteration (0 to %d)", f.num[1], kMaxSliceRanks);
    return;
  }
  if (const char* why = ReplyFault(f.num[2], f.word[3])) {
    ConsolePrintf("\n Message 70 ignored: %s (%.15s:%d)", why, f.word[3], f.num[2]);
    return;
  }
  if (f.num[1] > 0) File.groups[g].slice = f.num[1];
  AddReporter(g, f.num[2], f.word[3]);
  StartCheck(g);
}

void HandleGroupIteration(const char* msg) {
  MessageFields f;
  if (!ReadFields(msg, "d d", &f) || f.num[0] < 0 || f.num[0] >= GroupCount() || f.num[1] <= 0 ||
      f.num[1] > kMaxSliceRanks) {
    ConsolePrintf("\n Message 93 ignored: %s", f.count < 2 ? f.why : "group or records per iteration out of range");
    return;
  }
  File.groups[f.num[0]].slice = f.num[1];
}

void FailureTick(int64_t now) {
  if (now - LastProbe >= Config.probeMs) {
    LastProbe = now;
    ProbeTag++;
    for (int b = 0; b < File.bucketCount; b++)
      if (File.db[b].state == kLive) Probe(File.db[b], false);
    for (int i = 0; i < File.spareCount; i++) Probe(File.spares[i], false);
    for (int g = 0; g < GroupCount(); g++)
      for (const Member& m : File.groups[g].pb)
        if (m.state == kLive) Probe(m, true);
    FindSilences(now);
  }
  for (int g = 0; g < GroupCount(); g++) {
    GroupTick(g, now);
    if (File.groups[g].readCount > 0) FlushReads(g, now);
  }
}
