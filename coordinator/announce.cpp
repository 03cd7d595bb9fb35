#include "coordinator/announce.h"

#include <cstdio>
#include <cstring>

#include "coordinator/file_state.h"
#include "coordinator/send.h"
#include "platform/console.h"
#include "wire/catalogue.h"
#include "wire/server_table.h"
#include "wire/transport.h"

namespace {
bool Informed(MemberState s) { return s == kLive || s == kCreating; }
}  // namespace

void SendGroupLists(int g) {
  char dbe[64], dba[128], pbe[64], pba[128];
  DataBucketLists(g, dbe, sizeof dbe, dba, sizeof dba);
  ParityBucketLists(g, pbe, sizeof pbe, pba, sizeof pba);
  int count = ParityCountOf(g);
  if (count == 0) return;
  for (const Member& m : File.groups[g].pb) {
    if (!Informed(m.state)) continue;
    SendToEntity(m.ip, m.entity, "VEK %d %d %d %d %s %s %s %s", kMsgGroupLists, 0, File.bucketCount, count,
                 dbe[0] ? dbe : "NULL", dba[0] ? dba : "NULL", pbe, pba);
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
  SendToEntity(d.ip, d.entity, kFmtDbParityList, kMsgDbParityList, count, count ? e : "NULL", count ? a : "NULL");
}

void AnnounceBucket(int b) {
  const Member& m = File.db[b];
  for (int d = 0; d < File.bucketCount; d++) {
    const Member& to = File.db[d];
    if (to.state == kLive && d != b) SendToEntity(to.ip, to.entity, kFmtDbBucketEntry, kMsgDbBucketEntry, b,
                                                  m.entity, m.ip);
  }
}

void SendAllBucketEntries(const char* ip, int entity) {
  for (int b = 0; b < File.bucketCount; b++) {
    const Member& m = File.db[b];
    if (m.state == kAbsent || m.entity == entity) continue;
    SendToEntity(ip, entity, kFmtDbBucketEntry, kMsgDbBucketEntry, b, m.entity, m.ip);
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
    SendToPort(ip, port, "VEK %d %d %d %s", kMsgAddressingTable, count, first, entries);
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
    if (c.state == kLive) SendToEntity(c.ip, c.entity, "VEK %d %d %d", kMsgServerMoved, lost, spare);
  char a[8], b[8];
  snprintf(a, sizeof a, "%03d", lost);
  snprintf(b, sizeof b, "%03d", spare);
  for (const Member& m : File.groups[g].pb)
    if (m.state == kLive) SendToEntity(m.ip, m.entity, "VEK %d %d %s %s", kMsgServersMoved, 1, a, b);
  ConsolePrintf("\n Server %d is on %d machine", lost, spare);
}
