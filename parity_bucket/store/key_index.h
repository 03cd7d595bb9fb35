// The store's index of keys by data bucket position, so that FindByKey does not read every
// slot: for each position, every key that a slot below the slot bound holds there, with the
// lowest such slot first (what a scan of the slots in order finds). Kept by every writer of a
// key (inserts, deletes, whole records, the reset) and rebuilt from the slots at open. It has a
// lock of its own: FindByKey runs without StoreGuard. Internal to parity_bucket/store/.
//
// Threads: KeyIndexFind from any thread; the others from a writer (StoreGuard held as writer)
// or from OpenStore and CloseStore.
#pragma once
#include <cstdint>

#include "wire/geometry.h"

// The keys of a slot below the bound change from before to after (-1: no key).
void KeyIndexChange(int slot, const int32_t before[kGroupSize], const int32_t after[kGroupSize]);
// A slot comes below the bound with these keys.
void KeyIndexAdd(int slot, const int32_t keys[kGroupSize]);
// Lowest slot holding key at position, or -1.
int KeyIndexFind(int position, int32_t key);
// Empty (reset, close), or filled from slots 0 .. bound - 1 (open).
void KeyIndexClear();
void KeyIndexRebuild(int bound);
