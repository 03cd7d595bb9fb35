// The store's own state, shared by its files (not for use outside parity_bucket/store/). The
// atomics may be read from any thread; everything else changes only under StoreGuard held as
// writer, or at open and close.
#pragma once
#include <atomic>
#include <cstdint>

#include "parity_bucket/store/directory.h"
#include "parity_bucket/store/store.h"

struct StoreFiles {
  int dirFd = kNoFile;
  int recFd = kNoFile;
  MappedView dir;  // the directory cells
  MappedView rec;  // the record slots
  std::atomic<int> slotBound{0};
  std::atomic<int> capacity{0};  // RecordCapacity in bytes
  std::atomic<bool> open{false};
  std::atomic<bool> earlierRun{false};  // holds parity an earlier run built (or cut)
  std::atomic<bool> noRoom{false};      // the last writer call could not grow a file
};
extern StoreFiles gStore;

inline int32_t* DirectoryCells() { return reinterpret_cast<int32_t*>(gStore.dir.base); }
inline ParityRecord* Slots() { return reinterpret_cast<ParityRecord*>(gStore.rec.base); }
inline int CapacitySlots() { return gStore.capacity.load(std::memory_order_relaxed) / kRecordBytes; }

inline bool RecordLive(const ParityRecord& r) {
  for (int32_t key : r.KeyList) {
    if (key != -1) return true;
  }
  return false;
}
// Writes the empty record of a slot that lies below the slot bound and holds no rank.
void WriteEmptyRecord(int slot);
// Writes the header of a new directory into the mapped cells, keeping the file's size.
void StartDirectory(int32_t dirSize);
