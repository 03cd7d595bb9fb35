// Failures: the presence probes (28 answered by 33, 117 by 118), the check of a group that a
// silence or a client's alert (6) starts, the degraded reads ordered for clients (31, or 61
// when the level-0 parity bucket can rebuild by XOR), the rebuild of lost members onto spares
// (71 or 72) and its end (98), after which the file points at the spares; lost parity buckets
// are made again by new members that create their parity from the data buckets. A failure starts one check and one rebuild however many
// alerts come; the alerts meanwhile still get their degraded reads.
#pragma once
#include <cstdint>

void HandleAlert(const char* msg);
void HandlePresenceAnswer(const char* msg);
void HandleDataRecoveryDone(const char* msg);
// Client requests that a group's parity buckets serve: 57 (timed recoveries), 70 (recover the
// group's lost buckets), 93 (records per iteration of the group's rebuilds).
void HandleTimingRecovery(const char* msg);
void HandleBucketRecovery(const char* msg);
void HandleGroupIteration(const char* msg);

// A status answer (118) of a spare chosen for a rebuild; false when the entity is none.
bool SpareStatus(int entity, int records);
// 76 answering the barrier that precedes a rebuild order.
void HandleBarrierAnswer(const char* msg);
// 120: a parity bucket will not carry out an order; a read or a rebuild is ordered again.
void HandleOrderRefused(const char* msg);
// Starts the check of group g unless one is running or a rebuild is under way.
void StartCheck(int g);
// The probes, the silences, and each group's progress.
void FailureTick(int64_t now);
