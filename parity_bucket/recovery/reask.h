// Asking again the members whose answers did not come. Queries and answers cross a network
// that may drop datagrams: a slot still awaited after a short wait gets the same query again,
// the wait doubling, a few times within the time the whole collection may take. Only the slots
// that still await are asked again; what came stays.
//
// Nothing in an answer names the ask it answers, so every ask of a slot must be answered by the
// same data: the second answer of a slot finds it done and is refused, and the answer of an
// earlier collection is refused by its tag (collection.h) or, for transfers, kept out by the
// slice recovery itself (bucket_slices.h).
#pragma once
#include "parity_bucket/base/collection.h"
#include "platform/sync.h"
#include "wire/message.h"

// The query of each slot of the running collection and where it went.
struct SlotQueries {
  char text[kGroupSize][kMessageSize] = {};
  char ip[kGroupSize][16] = {};
  int port[kGroupSize] = {};
  int sent[kGroupSize] = {};  // how many times each slot was asked
};

struct AskPacing {
  int asks;     // the first ask included
  int firstMs;  // the wait after the first ask; it doubles after each ask again
  int capMs;    // the longest single wait
  int totalMs;  // all the waits together
};

// Under CollectionLock: keeps slot's query and sends it. A send that fails prints its line;
// the slot is then asked again like one whose query was lost.
void SendSlotQueryLocked(SlotQueries* q, int slot, const char* text, const char* ip, int port);

// Waits for the answers of owner's running collection, asking again the slots that still await
// (but those that busy, when not null, marks: an answer of theirs is being received), each time
// with one line "\n<label> asked again of N source(s)" when label is not null. kWaitSignalled
// once every slot is in, kWaitStopped when the server stops, kWaitTimeout when the asks or the
// time ran out.
WaitResult AwaitAsking(CollectionOwner owner, SlotQueries* q, const AskPacing& p, const bool* busy,
                       const char* label);
