#include "coordinator/announce.h"

#include <cstdio>
#include <cstring>

#include "coordinator/file_state.h"
#include "coordinator/send.h"
#include "platform/console.h"
#include "protocol/server_table.h"
#include "wire/catalogue.h"
#include "wire/transport.h"

namespace {
bool Informed(MemberState s) { return s == kLive || s == kCreating; }
// 113: where bucket b is served.
MsgDbBucketEntry BucketEntry(int b, const Member& m) {
  MsgDbBucketEntry entry{.bucket = b, .entity = m.entity};
  SetWord(entry.address, m.ip);
  return entry;
}
}  // namespace

void SendGroupLists(int g) {
  char dbe[64], dba[128], pbe[64], pba[128];
  DataBucketLists(g, dbe, sizeof dbe, dba, sizeof dba);
  ParityBucketLists(g, pbe, sizeof pbe, pba, sizeof pba);
  int count = ParityCountOf(g);
  if (count == 0) return;
  MsgGroupLists lists{.tag = 0, .buckets = File.bucketCount, .parityCount = count};
  // A list past the room a parity bucket reads would be refused there: it is not sent.
  bool fits = SetWord(lists.dbEntities, dbe[0] ? dbe : "NULL") && SetWord(lists.dbAddresses, dba[0] ? dba : "NULL") &&
              SetWord(lists.pbEntities, pbe) && SetWord(lists.pbAddresses, pba);
  if (!fits) ConsolePrintf("\n Group %d: its lists not sent, longer than their fields: %s %s %s %s", g, dbe, dba, pbe, pba);
  for (const Member& m : File.groups[g].pb) {
    if (!fits || !Informed(m.state)) continue;
    SendToEntity(m.ip, m.entity, lists);
  }
  for (int p = 0; p < PositionsInGroup(g); p++) SendParityList(BucketAt(g, p));
}

void SendParityList(int bucket) {
  const Member& d = File.db[bucket];
  if (d.state != kLive) return;
  int g = GroupOf(bucket);
  int count = ParityCountOf(g);
  char pbe[64], pba[128];
  ParityBucketLists(g, pbe, sizeof pbe, pba, sizeof pba);
  // A level whose parity bucket is lost, or still creating its parity, is listed as entity -1:
  // the data bucket's reports to it come from the creation's request (18), not from this list.
  char e[64] = "", a[128] = "";
  for (int l = 0; l < count; l++) {
    const Member& m = File.groups[g].pb[l];
    bool serves = m.state == kLive;
    char item[32];
    snprintf(item, sizeof item, "%d|", serves ? m.entity : -1);
    strncat(e, item, sizeof e - strlen(e) - 1);
    snprintf(item, sizeof item, "%s|", serves ? m.ip : "0.0.0.0");
    strncat(a, item, sizeof a - strlen(a) - 1);
  }
  MsgDbParityList list{.count = count};
  SetWord(list.entities, count ? e : "NULL");  // at most 4 levels of "entity|": within its room
  SetWord(list.addresses, count ? a : "NULL");
  SendToEntity(d.ip, d.entity, list);
}

void AnnounceBucket(int b) {
  const Member& m = File.db[b];
  for (int d = 0; d < File.bucketCount; d++) {
    const Member& to = File.db[d];
    if (to.state == kLive && d != b) SendToEntity(to.ip, to.entity, BucketEntry(b, m));
  }
}

void SendAllBucketEntries(const char* ip, int entity) {
  for (int b = 0; b < File.bucketCount; b++) {
    const Member& m = File.db[b];
    if (m.state == kAbsent || m.entity == entity) continue;
    SendToEntity(ip, entity, BucketEntry(b, m));
  }
}

void SendAddressingTable(const char* ip, int port) {
  constexpr int kPerDatagram = 9;  // one-digit count: the entries then start at byte 11 or 12
  int first = 0;
  do {
    int count = File.bucketCount - first;
    if (count > kPerDatagram) count = kPerDatagram;
    if (count < 0) count = 0;
    char entries[360] = "";
    for (int k = 0; k < count; k++) {
      int b = first + k;
      char item[40];
      // A bucket found lost is marked until its rebuild ends: its clients read its records
      // through its parity at once instead of waiting out a search.
      bool lost = File.db[b].state == kDown;
      int entity = b == 0 ? kCoordinatorEntity : File.db[b].entity;
      const char* at = b == 0 ? LocalIpAddress : File.db[b].ip[0] ? File.db[b].ip : "0.0.0.0";
      snprintf(item, sizeof item, "%d %s%s%s|", entity, at, lost ? " " : "", lost ? kLostMark : "");
      strncat(entries, item, sizeof entries - strlen(entries) - 1);
    }
    // Behind the entries, where a reader of count entries does not look: bucket 0's own
    // server, so that a client reaches bucket 0 without the coordinator.
    const Member& zero = File.db[0];
    if (first == 0 && File.bucketCount > 0 && zero.ip[0]) {
      char item[48];
      snprintf(item, sizeof item, "bucket-0 %d %s|", zero.entity, zero.ip);
      strncat(entries, item, sizeof entries - strlen(entries) - 1);
    }
    // The entries follow the table's two fields (protocol/messages.h).
    char msg[kMessageSize];
    int n = Format(MsgAddressingTable{.count = count, .first = first}, msg);
    int more = snprintf(msg + n, (size_t)(kMessageSize - n), " %s", entries);
    if (n == 0 || more >= kMessageSize - n) {
      memset(msg, 0, kMessageSize);
      n = 0;
    }
    SendFormatted(msg, n, ip, (port & 0xFFFF) == 0 ? BasePort(kCoordinatorEntity) : port);
    first += kPerDatagram;
  } while (first < File.bucketCount);
}

void PushAddressingTable() {
  for (const Member& c : File.clients)
    if (c.state == kLive) SendAddressingTable(c.ip, BasePort(c.entity));
}

void AnnounceMove(int g, int lost, int spare) {
  MoveServer(spare, lost);
  for (const Member& c : File.clients)
    if (c.state == kLive) SendToEntity(c.ip, c.entity, MsgServerMovedClient{.lost = lost, .spare = spare});
  MsgServersMoved moved{.count = 1};
  snprintf(moved.from, sizeof moved.from, "%03d", lost);
  snprintf(moved.to, sizeof moved.to, "%03d", spare);
  for (const Member& m : File.groups[g].pb)
    if (m.state == kLive) SendToEntity(m.ip, m.entity, moved);
  ConsolePrintf("\n Server %d is on %d machine", lost, spare);
}
