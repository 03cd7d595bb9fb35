// Opening, checking, growing and closing the two store files, and MapFile.
#include <cstring>
#include <vector>

#include "parity_bucket/store/directory.h"
#include "parity_bucket/store/key_index.h"
#include "parity_bucket/store/store_state.h"
#include "platform/console.h"
#include "platform/net.h"

StoreFiles gStore;

std::atomic<int> RecordCount{0};
std::atomic<int> MaxRank[kGroupSize];
std::atomic<int> LastDataBucket[kGroupSize];
std::atomic<int> InsertQueries{0};
std::atomic<int> UpdateQueries{0};

namespace {
constexpr char kDirectoryFile[] = "fournis.bkt";
constexpr char kRecordFile[] = "fournis.eng";
// Present while a server works on the store: found at the next start, it tells that the last
// run ended without its shutdown (a kill, a crash), so an update may have been cut half-way.
constexpr char kInUseFile[] = "fournis.run";
std::atomic<bool> gUnclean{false};

void CloseFiles() {
  gStore.open = false;
  MapViewClose(&gStore.dir);
  MapViewClose(&gStore.rec);
  FileClose(gStore.dirFd);
  FileClose(gStore.recFd);
  gStore.dirFd = gStore.recFd = kNoFile;
  gStore.capacity = 0;
  gStore.slotBound = 0;
  KeyIndexClear();
}

bool OpenFailed(const char* line) {
  ConsolePrintf("%s", line);
  CloseFiles();
  return false;
}

bool IsDirectorySize(int64_t size) {
  for (int64_t s = kNewDirectoryBytes; s <= int64_t(kDirectoryReserve); s *= kDirectoryGrowth) {
    if (s == size) return true;
  }
  return false;
}

bool AllZero(const char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Maps the directory as the file is, writing nothing to it. A file that is empty or all zeros
// holds no directory yet: *fresh tells it, and the caller writes a new one once it knows that
// the record file is new as well. Otherwise the size word must be one that the directory can
// have, and that the file holds.
bool MapDirectory(bool* fresh) {
  int64_t size = FileSize(gStore.dirFd);
  if (size > int64_t(kDirectoryReserve)) size = kDirectoryReserve;
  *fresh = size == 0;
  if (*fresh) return true;
  if (!MapViewOpen(&gStore.dir, gStore.dirFd, size_t(size), kDirectoryReserve)) {
    return OpenFailed("File could not be opened.3");
  }
  int32_t dirSize = size < 4 ? 0 : DirectoryCells()[0];
  if (dirSize == 0) {
    *fresh = AllZero(gStore.dir.base, size_t(size));
    if (!*fresh) {
      ConsolePrintf("\n Store refused: fournis.bkt holds no directory (its size word is 0)");
      CloseFiles();
      return false;
    }
    return true;
  }
  if (!IsDirectorySize(dirSize) || dirSize > size) {
    ConsolePrintf("\n Store refused: fournis.bkt gives a directory size of %d bytes", dirSize);
    CloseFiles();
    return false;
  }
  if (!MapViewGrow(&gStore.dir, size_t(dirSize))) return OpenFailed("File could not be opened.3");
  return true;
}

// Whether the record file holds any byte but zero, read as it is (nothing is written to it).
bool RecordFileHoldsBytes() {
  int64_t size = FileSize(gStore.recFd);
  if (size <= 0) return false;
  MappedView v;
  if (!MapViewOpen(&v, gStore.recFd, size_t(size), size_t(size))) return true;  // unreadable: keep it
  bool holds = !AllZero(v.base, size_t(size));
  MapViewClose(&v);
  return holds;
}

// A new directory in a file that holds nothing: 102400 bytes, its header and bucket 0.
bool NewDirectory() {
  bool mapped = gStore.dir.base != nullptr;
  if (!FileExtendTo(gStore.dirFd, kNewDirectoryBytes)) return OpenFailed("File  could not be opened.");
  bool ok = mapped ? MapViewGrow(&gStore.dir, size_t(kNewDirectoryBytes))
                   : MapViewOpen(&gStore.dir, gStore.dirFd, size_t(kNewDirectoryBytes), kDirectoryReserve);
  if (!ok) return OpenFailed("File could not be opened.3");
  StartDirectory(kNewDirectoryBytes);
  return true;
}

// Maps the record file at the smallest of its sizes that holds what the file holds, so that
// every record of an earlier run is in view.
bool MapRecords() {
  int64_t size = FileSize(gStore.recFd);
  int64_t capacity = kNewRecordCapacity;
  while (capacity < size && capacity * kRecordGrowth <= int64_t(kRecordReserve)) capacity *= kRecordGrowth;
  if (!FileExtendTo(gStore.recFd, capacity)) return OpenFailed("File  could not be opened");
  if (!MapViewOpen(&gStore.rec, gStore.recFd, size_t(capacity), kRecordReserve)) {
    return OpenFailed("File could not be opened.3");
  }
  gStore.capacity = int(capacity);
  return true;
}

// Checks that the persisted directory holds together (a header that fits, chains that stay
// inside the record file, end, never share a slot, and hold the ranks their bucket addresses,
// each at its own slot) and rebuilds the counts from the records it reaches. On a fault,
// *why says what is wrong and nothing is changed.
bool CheckDirectory(const char** why, int* bad) {
  const DirectoryHeader& d = *Directory();
  *bad = 0;
  if (d.CellsUsed < 3 || int64_t(d.CellsUsed) * 8 > d.DirSize) {
    *bad = d.CellsUsed;
    return *why = "cells in use", false;
  }
  int64_t buckets = d.CellsUsed - 2;
  bool levelFits = d.DirLevel >= 0 && d.DirLevel <= 30;
  int64_t half = levelFits && d.DirLevel > 0 ? int64_t(1) << (d.DirLevel - 1) : 0;
  bool pointerFits = d.SplitPointer == 0 || (d.SplitPointer > 0 && d.SplitPointer < half);
  int64_t expected = d.SplitPointer == 0 ? (half == 0 ? 1 : 2 * half) : half + d.SplitPointer;
  if (!levelFits || !pointerFits || buckets != expected) {
    *bad = d.DirLevel;
    return *why = "level and split pointer", false;
  }
  int slots = CapacitySlots();
  if (slots > kMaxSlots) slots = kMaxSlots;
  std::vector<uint8_t> seen(size_t(slots), 0);
  const ParityRecord* rec = Slots();
  int count = 0, bound = 0, maxRank[kGroupSize] = {};
  for (int b = 0; b < buckets; ++b) {
    int length = 0;
    for (int s = DirectoryBucket(b)[1]; s != -1; s = rec[s].Next) {
      *bad = s;
      if (s < 0 || s >= slots) return *why = "a chain that leaves the record file at slot", false;
      if (seen[s]) return *why = "a chain that meets itself or another at slot", false;
      seen[s] = 1;
      if (rec[s].Rank != s || BucketOfRank(s) != b) return *why = "a record out of place at slot", false;
      ++length;
      if (s + 1 > bound) bound = s + 1;
      if (RecordLive(rec[s])) ++count;
      for (int p = 0; p < kGroupSize; ++p) {
        if (rec[s].KeyList[p] != -1 && s > maxRank[p]) maxRank[p] = s;
      }
    }
    if (length != DirectoryBucket(b)[0]) {
      *bad = b;
      return *why = "a record count that is not its chain's in bucket", false;
    }
  }
  RecordCount = count;
  gStore.slotBound = bound;
  for (int p = 0; p < kGroupSize; ++p) MaxRank[p] = maxRank[p];
  return true;
}
}  // namespace

void ResetPositionValues() {
  for (int p = 0; p < kGroupSize; ++p) {
    MaxRank[p] = 0;
    LastDataBucket[p] = -1;
  }
}

bool OpenStore() {
  if (gStore.open) return true;
  FileCreateIfMissing(kDirectoryFile);
  FileCreateIfMissing(kRecordFile);
  gStore.dirFd = FileOpenExclusive(kDirectoryFile);
  if (gStore.dirFd == kNoFile) return OpenFailed("File could not be opened : file.bkt");
  gStore.recFd = FileOpenExclusive(kRecordFile);
  if (gStore.recFd == kNoFile) return OpenFailed("File could not be opened : file.eng");
  bool fresh = false;
  if (!MapDirectory(&fresh)) return false;
  // A new directory only beside a new record file: records without their directory could no
  // longer be reached, and a new directory would lose them for good.
  if (fresh && RecordFileHoldsBytes()) {
    ConsolePrintf("\n Store refused: fournis.bkt holds no directory while fournis.eng holds records");
    CloseFiles();
    return false;
  }
  if (!MapRecords()) return false;
  if (fresh && !NewDirectory()) return false;
  gStore.open = true;
  const char* why = "";
  int bad = 0;
  if (!CheckDirectory(&why, &bad)) {
    ConsolePrintf("\n Store refused: fournis.bkt has %s %d", why, bad);
    CloseFiles();
    return false;
  }
  KeyIndexRebuild(SlotBound());
  gUnclean = FileExists(kInUseFile);
  if (gUnclean) {
    ConsolePrintf("\n The store was not closed by its shutdown (the last run was killed or crashed): an update may"
                  " have been cut, the group's parity must be created again");
  }
  gStore.earlierRun = gUnclean || SlotBound() > 0;
  if (!FileCreateIfMissing(kInUseFile)) ConsolePrintf("\n fournis.run cannot be created: error %d", OsLastError());
  return true;
}

void CloseStore() {
  bool wasOpen = gStore.open;
  CloseFiles();
  // The views are unmapped: what the store holds is all in the files.
  if (wasOpen) FileRemove(kInUseFile);
}

bool StoreClosedUncleanly() { return gUnclean.load(); }
void StoreParityRecreated() { gUnclean = false; }
bool StoreHoldsEarlierRun() { return gStore.earlierRun.load(); }

bool StoreOpen() { return gStore.open; }

// Acquire: FindByKey and recovery read without the guard, and a slot below the bound they see
// must show the record written before the bound was raised.
int SlotBound() { return gStore.slotBound.load(std::memory_order_acquire); }

int RecordCapacity() { return gStore.capacity.load(std::memory_order_relaxed); }

ParityRecord* RecordAt(int slot) { return Slots() + slot; }

void WriteEmptyRecord(int slot) {
  ParityRecord* r = RecordAt(slot);
  r->Rank = slot;
  for (int p = 0; p < kGroupSize; ++p) r->KeyList[p] = -1;
  memset(r->ParityField, 0, sizeof r->ParityField);
  r->Next = -1;
}

bool GrowRecordFile() {
  int64_t size = int64_t(RecordCapacity()) * kRecordGrowth;
  if (size > int64_t(kRecordReserve)) {
    ConsolePrintf("\n fournis.eng cannot grow to %lld bytes", (long long)size);
    return false;
  }
  // The room is taken on the disk before the larger view is mapped: a full disk fails here and
  // the file and the view stay as they were.
  if (!MapViewGrow(&gStore.rec, size_t(size))) {
    ConsolePrintf("\n fournis.eng cannot grow to %lld bytes: error %d", (long long)size, OsLastError());
    return false;
  }
  gStore.capacity = int(size);
  return true;
}

bool MapFile(const char* name, size_t size, MapDisposition disposition, MappedFile* out) {
  *out = MappedFile();
  int fd = kNoFile;
  if (disposition == kMapCreateAlways) {
    fd = FileCreateExclusive(name);
  } else if (FileCreateIfMissing(name)) {
    fd = FileOpenExclusive(name);
  }
  if (fd == kNoFile) {
    ConsolePrintf("\nCreate File Error : %ld", (long)OsLastError());
    return false;
  }
  if (!FileExtendTo(fd, int64_t(size))) {
    ConsolePrintf("\nCreateFileMapping Error : %ld", (long)OsLastError());
    FileClose(fd);
    return false;
  }
  if (!MapViewOpen(&out->view, fd, size, size)) {
    ConsolePrintf("\nMapViewOfFile Error : %ld", (long)OsLastError());
    FileClose(fd);
    return false;
  }
  out->fd = fd;
  return true;
}

void UnmapFile(MappedFile* f) {
  MapViewClose(&f->view);
  FileClose(f->fd);
  *f = MappedFile();
}
