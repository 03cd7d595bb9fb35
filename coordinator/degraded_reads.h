// Degraded reads: a client's alert (6) that a data bucket did not answer a search, and the
// record recoveries ordered for it from the group's parity buckets (31, or 61 when the level-0
// parity bucket can rebuild by XOR), paced so that one parity bucket serves one at a time; the
// reads that wait for a free parity bucket or for the end of a check; timed recoveries (57).
// The alerts of a failure still get their degraded reads while its check and rebuild run.
#pragma once
#include "protocol/codec.h"
#include <cstdint>


void HandleAlert(const char* msg, const MsgPossibleFailure& m);          // 6
void HandleTimingRecovery(const char* msg, const MsgTimingRecovery& m);  // 57
// A parity bucket refused the degraded read of m (message 120): the parity bucket is passed
// over for pauseMs and the read is ordered again (or waits).
void OrderRefusedRead(int g, int l, int entity, const MsgOrderRefused& m, int64_t now, int pauseMs);
// The reads of group g that wait and may go out now.
void FlushReads(int g, int64_t now);
// The check of group g has ended: a read that waited for it goes out if its bucket is now lost;
// a bucket that answered the check has had the search.
void SettleCheckedReads(int g);
