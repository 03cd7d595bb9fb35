// Detection: the presence probes (28 answered by 33, 117 by 118), the silences they show, and
// the check of a group that a silence, a client's alert (6) or request (70) starts: every member
// is probed, and who has not answered when the check ends is lost. What a loss then starts is
// rebuild_orders.h; the clients that alerted are told the group's availability (44).
#pragma once
#include "protocol/codec.h"
#include <cstdint>

#include "coordinator/file_state.h"

// One probe of a member: 117 to a data bucket (a status query, answered by 118), 28 to a parity
// bucket (answered by 33).
void Probe(const Member& m, bool parity);
// The probe round of every live member and spare, when Config.probeMs has passed since the
// last; true when it ran.
bool ProbeRound(int64_t now);
// A live member silent for longer than Config.failMs has its group checked.
void FindSilences(int64_t now);
// Starts the check of group g unless one is running or a rebuild is under way.
void StartCheck(int g);
// At the end of the check of group g: every live member that has not answered since it began is
// lost (one line each, and the coordinator forgets its numbered stream). Gives the lost data
// buckets and parity buckets of the group, the latter also by level.
void MarkSilentMembersLost(int g, int* lostDb, bool lostPbAt[kParityLevels], int* lostPb);

// A client to tell the group's availability at the end of its check (each client once).
void AddReporter(int g, int port, const char* ip);
// 44 to the clients that alerted or asked: unavailable data and parity buckets, the level.
void ReportAvailability(int g);

void HandlePresenceAnswer(const char* msg, const MsgPresenceAnswer& m);  // 33
