#include "coordinator/enrolment.h"

#include <cstring>

#include "coordinator/announce.h"
#include "coordinator/file_state.h"
#include "coordinator/input.h"
#include "coordinator/send.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "wire/catalogue.h"
#include "wire/fields.h"
#include "wire/transport.h"

namespace {
constexpr int kMaxNeeds = 64;
constexpr int kInvitationRepeatMs = 400;
constexpr int kSilentInvitations = 25;  // then one line, and the invitation goes on slower

struct Need {
  int group;
  int level;
  int entity;      // offered; chosen when the first invitation leaves
  int sent;        // invitations sent
  int64_t sentAt;
};

Need Needs[kMaxNeeds];
int NeedCount = 0;

bool Queued(int g, int level) {
  for (int i = 0; i < NeedCount; i++)
    if (Needs[i].group == g && Needs[i].level == level) return true;
  return false;
}

void Push(int g, int level) {
  if (Queued(g, level)) return;
  if (NeedCount == kMaxNeeds) {
    ConsolePrintf("\n Too many parity buckets awaited: group %d level %d not invited", g, level);
    return;
  }
  Needs[NeedCount++] = Need{g, level, -1, 0, 0};
  File.groups[g].pb[level].state = kEnrolling;
  File.dirty = true;
}

void PopFront() {
  for (int i = 1; i < NeedCount; i++) Needs[i - 1] = Needs[i];
  NeedCount--;
}

void ConfirmNew(const Need& n, const char* ip) {
  Member& m = File.groups[n.group].pb[n.level];
  m.entity = n.entity;
  CopyIp(m.ip, ip);
  m.level = n.level;
  m.lastSeen = ClockMs();
  RecordServer(m.entity, m.ip);
  char dbe[64], dba[128];
  DataBucketLists(n.group, dbe, sizeof dbe, dba, sizeof dba);
  // A creation even for a group whose buckets are empty: a blank parity bucket may hold the
  // parity of an earlier run, which its creation clears and a confirmation without one keeps.
  bool create = dbe[0] != 0;
  MsgConfirmNewParity confirm{.reserved = 0, .entity = n.entity, .group = n.group, .level = n.level,
                              .buckets = File.bucketCount, .sliceSize = Config.creationSlice};
  // A list past the room the parity bucket reads would be refused there: it is not sent.
  if (SetWord(confirm.entities, create ? dbe : "NULL") && SetWord(confirm.addresses, create ? dba : "NULL"))
    SendToEntity(ip, n.entity, confirm);
  else
    ConsolePrintf("\n Parity bucket %d not confirmed: the group's lists %s %s pass their fields", n.entity, dbe, dba);
  ConsolePrintf("\n Parity bucket %d confirmed: group %d, level %d%s", n.entity, n.group, n.level,
                create ? ", creating its parity" : "");
  if (create) {
    m.state = kCreating;
    m.busyUntil = ClockMs() + kCreationWaitMs;
    // The data buckets learn it once its parity is made (45): a data bucket takes a creating
    // parity bucket into its reports when it answers its request for contents (18), so that
    // no change is counted both in the contents and in a report.
    return;
  }
  m.state = kLive;
  SendGroupLists(n.group);
}

}  // namespace

void WantParityBuckets(int g) {
  Group& G = File.groups[g];
  for (int l = 0; l < G.targetLevel && l < kParityLevels; l++)
    if (G.pb[l].state == kAbsent) Push(g, l);
}

void EnrolmentTick(int64_t now) {
  if (NeedCount == 0) return;
  Need& n = Needs[0];
  int pace = n.sent < kSilentInvitations ? kInvitationRepeatMs : 4 * kInvitationRepeatMs;
  if (n.sent > 0 && now - n.sentAt < pace) return;
  if (n.entity < 0) n.entity = NextParityEntity();
  int id = n.sent == 0 ? kMsgInvitationNew : kMsgInvitationNew2;
  MsgInvitation invitation{.coordinator = kCoordinatorEntity, .offered = n.entity, .group = n.group};
  SetWord(invitation.coordinatorAddress, LocalIpAddress);
  char msg[kMessageSize];
  if (Format(invitation, msg, id) > 0) MulticastInvitation(msg);
  if (n.sent == 0)
    ConsolePrintf("\n Inviting a new parity bucket for group %d, level %d (entity %d)", n.group, n.level,
                  n.entity);
  if (n.sent == kSilentInvitations)
    ConsolePrintf("\n No blank parity bucket answers the invitation for group %d, level %d", n.group, n.level);
  n.sent++;
  n.sentAt = now;
}

void HandleAcceptance(const char* msg, const MsgAcceptance& acceptance) {
  int id = 0;
  ReadMessageId(msg, &id);  // 75 or 87, as the route read it
  const char* ip = acceptance.address;
  int entity = acceptance.offered, group = acceptance.group;
  if (!IsDottedAddress(ip)) {
    ConsolePrintf("\n Acceptance %d of entity %d ignored: its address %s is not a dotted IPv4 address", id, entity, ip);
    return;
  }
  if (NeedCount == 0 || Needs[0].entity != entity || Needs[0].group != group) {
    ConsolePrintf("\n Acceptance %d of entity %d for group %d ignored: no such invitation is open", id, entity,
                  group);
    return;
  }
  Need n = Needs[0];
  PopFront();
  ConfirmNew(n, ip);
  File.dirty = true;
}

void HandleParityCreated(const char*, const MsgParityCreated& created) {
  int entity = created.entity, g = 0, l = 0;
  if (!FindParityBucket(entity, &g, &l) || File.groups[g].pb[l].state != kCreating) {
    ConsolePrintf("\n Message 45 of entity %d ignored: no parity bucket of that number is creating", entity);
    return;
  }
  Member& m = File.groups[g].pb[l];
  m.state = kLive;
  m.busyUntil = 0;
  m.lastSeen = ClockMs();
  ConsolePrintf("\n Parity bucket %d has created its parity: group %d, level %d", entity, g, l);
  // A data bucket holds its changes for a creating parity bucket until that one says it is in
  // place (48). The parity bucket tells data buckets 1 to 4g + 3, so in group 0 bucket 0 is
  // never told: the coordinator tells every data bucket of the group in its name.
  for (int p = 0; p < PositionsInGroup(g); p++) {
    const Member& d = File.db[BucketAt(g, p)];
    if (d.state == kLive) {
      MsgParityInPlaceWhole inPlace{.entity = m.entity, .level = l, .autoRecovery = 0};
      SetWord(inPlace.address, m.ip);
      SendToEntity(d.ip, d.entity, inPlace);
    }
  }
  SendGroupLists(g);
  File.dirty = true;
}

bool EnrolmentIdle() {
  if (NeedCount > 0) return false;
  for (int g = 0; g < GroupCount(); g++)
    for (const Member& m : File.groups[g].pb)
      if (m.state == kCreating) return false;
  return true;
}

// A creation that never reports (a data bucket whose contents did not come, say): that parity
// bucket is counted as lost and its level is offered to a new member at once, as for any lost
// parity bucket; otherwise the group would stay a level short until another loss found it out.
void CreationTimeouts(int64_t now) {
  for (int g = 0; g < GroupCount(); g++) {
    bool lost = false;
    for (int l = 0; l < kParityLevels; l++) {
      Member& m = File.groups[g].pb[l];
      if (m.state != kCreating || now < m.busyUntil) continue;
      ConsolePrintf("\n Parity bucket %d of group %d did not report its creation: counted as lost, level %d made again",
                    m.entity, g, l);
      m = Member();
      lost = true;
      File.dirty = true;
    }
    if (lost) WantParityBuckets(g);
  }
}
