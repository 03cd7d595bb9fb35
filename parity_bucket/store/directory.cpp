/*
 * Leads from a rank to its record slot through a linear-hashing table whose header, counts and
 * chain heads sit directly in the mapped directory file, while the links are the records' own Next
 * fields. An added slot joins the end of its bucket's chain, and a chain that grows too long sets
 * off one split, which first enlarges the file if it is half full. Lookup, insertion and split all
 * address buckets by the same level and split pointer, so those two must change together with the
 * chains.
 */
#include "parity_bucket/store/directory.h"

#include "parity_bucket/store/store_state.h"
#include "platform/console.h"

namespace {
// Cell c is words 2c and 2c + 1.
inline int32_t& Count(int b) { return DirectoryCells()[4 + 2 * b]; }
inline int32_t& Head(int b) { return DirectoryCells()[5 + 2 * b]; }
inline DirectoryHeader& Header() { return *reinterpret_cast<DirectoryHeader*>(gStore.dir.base); }

// Appends slot (whose Next is -1) at the end of bucket b's chain.
void AppendToChain(int b, int slot) {
  int32_t* link = &Head(b);
  while (*link != -1) link = &Slots()[*link].Next;
  *link = slot;
}

bool GrowDirectory() {
  int64_t size = int64_t(Header().DirSize) * kDirectoryGrowth;
  if (size > int64_t(kDirectoryReserve) || !MapViewGrow(&gStore.dir, size_t(size))) {
    ConsolePrintf("\n Directory not split: fournis.bkt cannot grow to %lld bytes", (long long)size);
    return false;
  }
  // Written only once the mapping has grown, because opening the store refuses a size word larger
  // than the file.
  Header().DirSize = int32_t(size);
  return true;
}
}  // namespace

const DirectoryHeader* Directory() { return gStore.open ? &Header() : nullptr; }

const int32_t* DirectoryBucket(int b) { return &DirectoryCells()[4 + 2 * b]; }

// Ranks 2k and 2k + 1 share a bucket. With level 2 and split pointer 1, rank 5 gives h = 2 and low
// = 0, already split, so bucket 2; rank 7 gives h = 3 and low = 1, not yet split, so bucket 1.
int BucketOfRank(int rank) {
  const DirectoryHeader& d = Header();
  uint32_t h = uint32_t(rank) >> 1;
  if (d.DirLevel == 0) return 0;
  uint32_t low = h & ((1u << (d.DirLevel - 1)) - 1);
  if (d.SplitPointer != 0 && low >= uint32_t(d.SplitPointer)) return int(low);
  return int(h & ((1u << d.DirLevel) - 1));
}

void StartDirectory(int32_t dirSize) {
  DirectoryHeader& d = Header();
  d.DirSize = dirSize;
  d.CellsUsed = 3;
  d.DirLevel = 0;
  d.SplitPointer = 0;
  Count(0) = 0;
  Head(0) = -1;
}

int FindByRank(int rank) {
  if (!gStore.open || rank < 0 || rank >= kMaxSlots) return -1;
  // A chain holds each slot of the directory at most once; the step bound keeps even a
  // damaged one from holding the caller forever.
  int steps = gStore.slotBound.load(std::memory_order_relaxed);
  const ParityRecord* slots = Slots();
  for (int s = Head(BucketOfRank(rank)); s != -1 && steps-- > 0; s = slots[s].Next) {
    if (slots[s].Rank == rank) return s;
  }
  return -1;
}

bool AddToDirectory(int slot, int rank) {
  int b = BucketOfRank(rank);
  if (b + 2 >= Header().CellsUsed) {
    ConsolePrintf("\n Bucket %d of the file does not exist: rank %d left out of the directory", b, rank);
    return false;
  }
  Slots()[slot].Next = -1;
  AppendToChain(b, slot);
  if (slot >= gStore.slotBound.load(std::memory_order_relaxed)) gStore.slotBound.store(slot + 1);
  // The split falls on the bucket at the split pointer, which need not be b, so this chain may
  // stay longer than kSplitAbove.
  if (++Count(b) > kSplitAbove) SplitBucket();
  return true;
}

void SplitBucket() {
  DirectoryHeader& d = Header();
  // Must precede any change to level or pointer: if growth fails, the directory stays consistent,
  // only with longer chains.
  if (int64_t(d.CellsUsed) * 16 >= d.DirSize && !GrowDirectory()) return;
  if (d.SplitPointer == 0) d.DirLevel += 1;
  int i = d.DirLevel, n = d.SplitPointer, fresh = d.CellsUsed - 2;  // fresh = n + 2^(i-1)
  Count(fresh) = 0;
  Head(fresh) = -1;
  uint32_t mask = (1u << i) - 1;
  ParityRecord* slots = Slots();
  // The detached chain is dealt out in order; each destination keeps its tail link.
  int s = Head(n);
  Head(n) = -1;
  int32_t* tail[2] = {&Head(n), &Head(fresh)};
  while (s != -1) {
    int next = slots[s].Next;
    slots[s].Next = -1;
    uint32_t h = uint32_t(slots[s].Rank) >> 1;
    // With i = 2 and n = 1, h = 5 stays in bucket 1 and h = 7 moves to bucket 3.
    int moves = (h & mask) != uint32_t(n);
    *tail[moves] = s;
    tail[moves] = &slots[s].Next;
    if (moves) {
      Count(fresh) += 1;
      Count(n) -= 1;
    }
    s = next;
  }
  d.CellsUsed += 1;
  d.SplitPointer = n + 1;
  if (d.SplitPointer > (1 << (i - 1)) - 1) d.SplitPointer = 0;
}
