/*
 * Runs one round of answers at a time over the group's slots. A slot goes from idle to asked to
 * done, or straight to done when skipped, and the fourth one counted sets the event that
 * CollectionWait blocks on. Owner and slot state together decide whether an answer counts. The
 * functions named Locked rely on the caller's hold of CollectionLock.
 */
#include "parity_bucket/base/collection.h"

#include <cstring>

Mutex CollectionLock;
Event* CollectionEvent = nullptr;
int RepliesPending = 0;
int RepliesDone = 0;
long ReceivedBytes[kGroupSize] = {};
int PositionCount[kGroupSize] = {};
unsigned char PositionBuffers[kGroupSize][kPositionBufferSize] = {};
int MaxReported = 0;
CollectionOwner CollectionOwnerNow = kNoCollection;
SlotState CollectionSlots[kGroupSize] = {};
static_assert(kGroupSize == 4, "every slot starts with kAnyTag");
// Written out because zero-initialised tags would mean tag 0, not kAnyTag.
int32_t CollectionTags[kGroupSize] = {kAnyTag, kAnyTag, kAnyTag, kAnyTag};

bool CollectionSetup() {
  if (CollectionEvent == nullptr) CollectionEvent = EventCreate(false);
  return CollectionEvent != nullptr;
}

void CollectionRelease() {
  if (CollectionEvent != nullptr) EventDestroy(CollectionEvent);
  CollectionEvent = nullptr;
}

bool CollectionBeginLocked(CollectionOwner owner) {
  if (CollectionOwnerNow != kNoCollection) return false;
  CollectionOwnerNow = owner;
  RepliesPending = 0;
  RepliesDone = 0;
  for (int i = 0; i < kGroupSize; ++i) {
    ReceivedBytes[i] = 0;
    CollectionSlots[i] = kSlotIdle;
    CollectionTags[i] = kAnyTag;
  }
  std::memset(PositionBuffers, 0, sizeof PositionBuffers);
  // The event is manual-reset: left set by the previous round, it would end the next wait at once.
  if (CollectionEvent != nullptr) EventReset(CollectionEvent);
  return true;
}

namespace {
void CountDoneLocked() {
  RepliesDone += 1;
  // Skips and answers count alike: one skipped slot and three answers make 4.
  if (RepliesDone >= kGroupSize && CollectionEvent != nullptr) EventSet(CollectionEvent);
}
}  // namespace

void CollectionAskLocked(int slot, int32_t tag) {
  if (slot < 0 || slot >= kGroupSize) return;
  if (CollectionSlots[slot] == kSlotAsked) return;
  CollectionSlots[slot] = kSlotAsked;
  CollectionTags[slot] = tag;
  RepliesPending += 1;
}

bool CollectionTagFitsLocked(int slot, int32_t tag) {
  if (slot < 0 || slot >= kGroupSize) return false;
  return CollectionTags[slot] == kAnyTag || CollectionTags[slot] == tag;
}

void CollectionSkipLocked(int slot) {
  if (slot >= 0 && slot < kGroupSize) CollectionSlots[slot] = kSlotDone;
  CountDoneLocked();
}

bool CollectionAwaitsLocked(CollectionOwner owner, int slot) {
  return owner != kNoCollection && CollectionOwnerNow == owner && slot >= 0 && slot < kGroupSize &&
         CollectionSlots[slot] == kSlotAsked;
}

bool CollectionAnswerLocked(CollectionOwner owner, int slot) {
  // A repeated answer finds its slot done and stops here. The tag is not compared, so a caller
  // whose answer names one must test CollectionTagFitsLocked itself.
  if (!CollectionAwaitsLocked(owner, slot)) return false;
  CollectionSlots[slot] = kSlotDone;
  RepliesPending -= 1;
  CountDoneLocked();
  return true;
}

void CollectionEndLocked() {
  // Counts, tags and buffers keep their values until the next begin clears them.
  CollectionOwnerNow = kNoCollection;
  for (SlotState& s : CollectionSlots) s = kSlotIdle;
}

WaitResult CollectionWait(int ms) {
  if (CollectionEvent == nullptr) return kWaitTimeout;
  return EventWait(CollectionEvent, ms);
}
