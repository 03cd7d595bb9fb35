// The reply collection state: the one set of answers from the group's members that a parity
// bucket gathers at a time (a creation slice, a record recovery, a recovery slice or slot).
// Answers carry no request identifier, so a collection knows who owns it and which slots it
// asked; an answer that no running collection awaits is refused and changes nothing.
//
// Every variable below is guarded by CollectionLock, except CollectionEvent, which is waited
// on without it. Owners: sliced creation, record recovery and bucket recovery begin and end
// their collections here; the answer handlers (messages 17, 21, 37, 60 and headers 103, 105)
// count through CollectionAnswerLocked.
#pragma once
#include <cstdint>

#include "platform/sync.h"
#include "wire/geometry.h"

// A collection has kGroupSize slots: one per data position of a creation, or one per source of
// a recovery (any kGroupSize members of the group give back the others).
constexpr int kPositionBufferSize = kRecordSize + 10;  // one field and room behind it

enum CollectionOwner {
  kNoCollection = 0,
  kSliceCollection,   // sliced creation: headers 105, messages 21 and 37
  kRecordCollection,  // record recovery: messages 17 and 60
  kBucketCollection,  // bucket recovery rank by rank: messages 17, 21, 60
  kRangeCollection,   // bucket recovery slice by slice: headers 103 only
};

enum SlotState { kSlotIdle = 0, kSlotAsked, kSlotDone };

// What a slot's answer must name to be taken (a key for message 17, a rank for message 60):
// an ask may be repeated and answered late, and the answer of an earlier rank must not fill
// the slot of the current one. kAnyTag: the answer names nothing that is checked.
constexpr int32_t kAnyTag = INT32_MIN;

extern Mutex CollectionLock;
extern Event* CollectionEvent;  // manual-reset; set when RepliesDone reaches kGroupSize
extern int RepliesPending;
extern int RepliesDone;
extern long ReceivedBytes[kGroupSize];  // bytes of the current transfer per slot
extern int PositionCount[kGroupSize];   // records a data bucket reported (slice loop bound)
extern unsigned char PositionBuffers[kGroupSize][kPositionBufferSize];
extern int MaxReported;  // raised by message 21; set up and read by XOR bucket recovery
extern CollectionOwner CollectionOwnerNow;
extern SlotState CollectionSlots[kGroupSize];
extern int32_t CollectionTags[kGroupSize];

// Creates CollectionEvent once, at start-up; false when the system refuses it.
bool CollectionSetup();
void CollectionRelease();

// --- Under CollectionLock ---
// Starts a collection for owner: counts at 0, every slot idle, buffers zeroed, ReceivedBytes
// 0, the event reset. False (nothing changed) while another collection runs.
bool CollectionBeginLocked(CollectionOwner owner);
// The slot is asked of a member: RepliesPending += 1, its answer, naming tag, is awaited. Asking
// a slot again changes nothing here: it still awaits one answer, whichever ask it answers.
void CollectionAskLocked(int slot, int32_t tag = kAnyTag);
// True when the slot's answer may name tag (the slot was asked with it, or with kAnyTag).
bool CollectionTagFitsLocked(int slot, int32_t tag);
// The slot needs no answer (filled locally, absent, sitting out): RepliesDone += 1.
void CollectionSkipLocked(int slot);
// Counts one answer for slot. False, and nothing changed, when no collection of owner runs,
// the slot is outside 0..3, was not asked or has already answered. On success RepliesPending
// -= 1, RepliesDone += 1 and, at 4, CollectionEvent is set. The caller copies the answer's
// data before or after, under the same hold of the lock.
bool CollectionAnswerLocked(CollectionOwner owner, int slot);
// True while owner's collection runs and slot awaits its answer (a check before a copy).
bool CollectionAwaitsLocked(CollectionOwner owner, int slot);
// Ends the running collection: its buffers belong to nobody, later answers are refused.
void CollectionEndLocked();

// Waits for the end of the current collection (CollectionEvent) at most ms milliseconds.
WaitResult CollectionWait(int ms);
