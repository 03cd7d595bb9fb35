// Rebuild orders: what the end of a group's check starts, the rebuild of its lost data buckets
// onto spares (71 or 72, after a barrier, 76) from one of its parity buckets, a refused or
// unreported order given again (120), the report of its end (98) and the file then pointing at
// the spares; lost parity buckets are made again by new members that create their parity from
// the data buckets. A failure starts one check and one rebuild however many alerts come.
// FailureTick drives detection, degraded reads and rebuilds from the coordinator's main loop.
#pragma once
#include "protocol/codec.h"
#include <cstdint>

void HandleDataRecoveryDone(const char* msg, const MsgDataRecoveryDone& m);  // 98
// Client requests that a group's parity buckets serve: 70 (recover the group's lost buckets),
// 93 (records per iteration of the group's rebuilds).
void HandleBucketRecovery(const char* msg, const MsgBucketRecovery& m);
void HandleGroupIteration(const char* msg, const MsgGroupAndIteration& m);  // its ranges checked
// 76 answering the barrier that precedes a rebuild order.
void HandleBarrierAnswer(const char* msg, const MsgAckUpdate& m);
// 120: a parity bucket will not carry out an order; a read or a rebuild is ordered again.
void HandleOrderRefused(const char* msg, const MsgOrderRefused& m);
// The probes, the silences, and each group's progress.
void FailureTick(int64_t now);
