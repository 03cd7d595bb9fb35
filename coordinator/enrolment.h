// Parity buckets join groups by invitation: the coordinator multicasts to the blank parity
// buckets (74 for a new member, 86 when it invites again), the first acceptance (75, 87)
// naming the entity offered is confirmed (13), later ones are ignored. One invitation is out at a time: on one host only one blank parity bucket is in
// the group at a time, the next one joins after the confirmed one has left.
#pragma once
#include "protocol/codec.h"
#include <cstdint>

constexpr int kCreationWaitMs = 30000;  // a creation's report (45) awaited; the parity bucket's own limit is 10 s per transfer

// Queues what group g lacks to reach its target level: a new parity bucket per missing level.
void WantParityBuckets(int g);
// Sends or repeats the invitation at the head of the queue.
void EnrolmentTick(int64_t now);
// 75, 87.
void HandleAcceptance(const char* msg, const MsgAcceptance& m);
// 45: the parity bucket has built its parity.
void HandleParityCreated(const char* msg, const MsgParityCreated& m);
// A creation not reported within its time counts the parity bucket as lost.
void CreationTimeouts(int64_t now);
// True when no parity bucket is being invited or is creating its parity.
bool EnrolmentIdle();
