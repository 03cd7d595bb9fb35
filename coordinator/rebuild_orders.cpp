#include "coordinator/rebuild_orders.h"

#include <cstdio>
#include <cstring>

#include "coordinator/announce.h"
#include "coordinator/buckets.h"
#include "coordinator/degraded_reads.h"
#include "coordinator/detection.h"
#include "coordinator/enrolment.h"
#include "coordinator/file_state.h"
#include "coordinator/input.h"
#include "coordinator/send.h"
#include "coordinator/spares.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "wire/catalogue.h"
#include "wire/fields.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
// Before a rebuild order, every live parity bucket of the group answers a barrier: a zero delta
// at rank 0 with acknowledgement, queued behind the reports it has received and not yet applied
// (an insert is acknowledged to the client once reported, not once applied). The order waits
// for every answer (and a little more, for the reports still on the other workers), or for the
// longest wait.
constexpr int kBarrierSlackMs = 30;
constexpr int kBarrierWaitMs = 2000;
constexpr int kBarrierKeyBase = -1000;  // the barrier of group g carries key -1000 - g
constexpr int kMaxRebuiltRecords = 1 << 21;  // more ranks than a parity bucket holds
// A parity bucket that refused an order (120: its queue was full, or the order waited there past
// its time) is passed over for a while; the refused rebuild is ordered again once the time set
// here has come (0: none waits), from another parity bucket of the group when one is free.
constexpr int kRefusedPauseMs = 1000;
int64_t RefusedUntil[kMaxFileGroups][kParityLevels] = {};
int64_t ReorderAt[kMaxFileGroups] = {};
int OrderedLevel[kMaxFileGroups] = {};  // the level of the parity bucket the rebuild was ordered from

// End of the check: who did not answer is lost, and what the losses start.
void EndCheck(int g, int64_t now) {
  Group& G = File.groups[g];
  int lostDb, lostPb;
  bool lostPbAt[kParityLevels] = {};
  MarkSilentMembersLost(g, &lostDb, lostPbAt, &lostPb);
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
    for (int l = 0; l < kParityLevels; l++)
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

void SendBarrier(int g) {
  Group& G = File.groups[g];
  G.barrierWanted = G.barrierGot = 0;
  uint8_t zero[kRecordSize] = {};
  for (const Member& pb : G.pb) {
    if (pb.state != kLive) continue;
    char msg[kMessageSize];
    MsgParityDelta barrier{.rank = 0, .key = kBarrierKeyBase - g, .bucket = g * kGroupSize, .ack = 1,
                           .entity = kCoordinatorEntity};
    SetWord(barrier.address, LocalIpAddress);
    memcpy(barrier.delta, zero, kRecordSize);
    if (Format(barrier, msg) == 0) continue;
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
  for (int l = 0; l < kParityLevels; l++) {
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
  for (int p = 0; p < kGroupSize; p++)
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
  for (int p = 0; p < kGroupSize; p++)
    if (G.lostDb[p]) Append3(spareEntities, sizeof spareEntities, G.spareDb[p].entity);
  if (lostDb == 1 && server == 0) {
    char spare[24];
    snprintf(spare, sizeof spare, "%s|", G.spareDb[onlyPosition].ip);
    MsgRecoverBucketXor order{.group = g, .position = onlyPosition, .sliceSize = slice};
    SetWord(order.spareEntities, spareEntities);
    SetWord(order.dbFlags, dbWord);
    SetWord(order.spareAddresses, spare);
    SendToEntity(pb.ip, pb.entity, order);
    G.orderId = kMsgRecoverBucketXor;
  } else {
    char spares[80] = "";
    for (int p = 0; p < kGroupSize; p++) {
      if (!G.lostDb[p]) continue;
      strncat(spares, G.spareDb[p].ip, sizeof spares - strlen(spares) - 2);
      strcat(spares, "|");
    }
    MsgRecoverBucketsTranche order{.tag = 0, .group = g, .parityCount = ParityCountOf(g), .dbEntities = "x",
                                   .pbEntities = "x", .lostCount = lostDb, .sliceSize = slice};
    SetWord(order.dbFlags, dbWord);
    SetWord(order.pbFlags, pbWord);
    SetWord(order.spareEntities, spareEntities);
    // Four spares' addresses of 15 characters pass the room a parity bucket reads: it would
    // refuse the order, which is therefore not sent (the rebuild is ordered again later).
    if (SetWord(order.spareAddresses, spares))
      SendToEntity(pb.ip, pb.entity, order);
    else
      ConsolePrintf("\n Group %d: rebuild order not sent: the spares' addresses %s pass its room", g, spares);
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
  for (int p = 0; p < kGroupSize; p++) {
    if (!G.lostDb[p]) continue;
    int b = BucketAt(g, p);
    Member& m = File.db[b];
    m.state = kLive;
    m.lastSeen = now;
    SendParityList(b);
    SendToEntity(m.ip, m.entity, MsgDbAssign{.bucket = b, .level = m.level});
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
  if (!WatchSpares(g, now)) {
    FinishRecovery(g, now);
    return;
  }
  G.phase = kSettling;
  G.phaseAt = now;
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
                      g, G.spareDb[p].entity, G.spareDb[p].records, RecordsDue(G, p), BucketAt(g, p));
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
}  // namespace

void HandleBarrierAnswer(const char*, const MsgAckUpdate& answer) {
  // The key is checked before it is turned into a group: any int32 may come.
  int key = answer.key;
  int g = key <= kBarrierKeyBase && key > kBarrierKeyBase - kMaxFileGroups ? kBarrierKeyBase - key : -1;
  if (g < 0 || g >= GroupCount() || File.groups[g].phase != kListsSent) {
    ConsolePrintf("\n Acknowledgement of key %d ignored: no barrier of it waits", key);
    return;
  }
  File.groups[g].barrierGot++;
}

void HandleOrderRefused(const char*, const MsgOrderRefused& refusal) {
  int entity = refusal.entity, order = refusal.order, g, l;
  if (!FindParityBucket(entity, &g, &l) || g != refusal.group) {
    ConsolePrintf("\n Refusal of order %d ignored: entity %d is no parity bucket of group %d", order, entity,
                  refusal.group);
    return;
  }
  Group& G = File.groups[g];
  int64_t now = ClockMs();
  if (order == kMsgRecoverRecordRS || order == kMsgRecoverRecordXor) {
    OrderRefusedRead(g, l, entity, refusal, now, kRefusedPauseMs);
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

void HandleDataRecoveryDone(const char*, const MsgDataRecoveryDone& done) {
  int g = done.group;
  if (g < 0 || g >= GroupCount() || File.groups[g].phase != kRecovering) {
    ConsolePrintf("\n End of recovery of group %d ignored: no data bucket rebuild of it is running", g);
    return;
  }
  Group& G = File.groups[g];
  // Then the records sent to each spare, in the order of the lost positions (a report without
  // them leaves the lost buckets' last counts as what the spares must hold).
  int lost = 0;
  for (int p = 0; p < kGroupSize; p++)
    if (G.lostDb[p]) lost++;
  bool counted = lost > 0 && done.recordsCount >= lost;
  for (int k = 0; counted && k < lost; k++) {
    if (done.records[k] < 0 || done.records[k] > kMaxRebuiltRecords) {
      ConsolePrintf("\n Message 98 ignored: %d records rebuilt for a spare", done.records[k]);
      return;
    }
  }
  for (int p = 0, k = 0; p < kGroupSize; p++) {
    G.rebuiltRecords[p] = -1;
    if (G.lostDb[p] && counted) G.rebuiltRecords[p] = done.records[k++];
  }
  StartSettling(g, ClockMs());
}

void HandleBucketRecovery(const char*, const MsgBucketRecovery& request) {
  int g = request.group;
  if (g < 0 || g >= GroupCount()) {
    ConsolePrintf("\n Message 70 ignored: group %d is not in the file", g);
    return;
  }
  // 0 records per iteration keeps the group's slice.
  if (request.records < 0 || request.records > kMaxSliceRanks) {
    ConsolePrintf("\n Message 70 ignored: %d records per iteration (0 to %d)", request.records, kMaxSliceRanks);
    return;
  }
  if (const char* why = ReplyFault(request.port, request.address)) {
    ConsolePrintf("\n Message 70 ignored: %s (%.15s:%d)", why, request.address, request.port);
    return;
  }
  if (request.records > 0) File.groups[g].slice = request.records;
  AddReporter(g, request.port, request.address);
  StartCheck(g);
}

void HandleGroupIteration(const char*, const MsgGroupAndIteration& m) {
  File.groups[m.group].slice = m.records;
}

void FailureTick(int64_t now) {
  if (ProbeRound(now)) {
    FindSilences(now);
    DropSilentSpares(now);
  }
  for (int g = 0; g < GroupCount(); g++) {
    GroupTick(g, now);
    if (File.groups[g].readCount > 0) FlushReads(g, now);
  }
}
