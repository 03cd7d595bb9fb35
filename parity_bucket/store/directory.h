// The store's linear-hashing directory of ranks ("fournis.bkt") and its mapped files. The
// directory is an array of 8-byte cells of two int32 words: cell 0 {DirSize, CellsUsed},
// cell 1 {DirLevel, SplitPointer}, cell 2 + b {record count, Head} of bucket b. A bucket's
// records are chained through ParityRecord::Next in insertion order. Everything here runs
// under StoreGuard: FindByRank inside a writer or as reader, the rest as writer. Creation and
// recovery use FindByRank and the working files below; the rest is the store's own.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/file.h"

constexpr int kNewDirectoryBytes = 102400;
constexpr int kDirectoryGrowth = 10;
// Every bucket comes from one insert into the directory and ranks are below kMaxSlots, so the
// directory holds at most kMaxSlots + 3 cells; it grows when half full, and 102,400,000 bytes
// (reached after three growths) holds that many twice over.
constexpr size_t kDirectoryReserve = 102400000;
constexpr int kSplitAbove = 10;  // a chain longer than this splits a bucket

constexpr int kRecordBytes = 124;
constexpr int kNewRecordCapacity = 24800;  // 200 slots
constexpr int kRecordGrowth = 100;
constexpr size_t kRecordReserve = 248000000;  // kMaxSlots slots: the third size of the file

struct DirectoryHeader {
  int32_t DirSize;      // bytes of the directory file
  int32_t CellsUsed;    // cells in use, the two header cells included
  int32_t DirLevel;     // level i
  int32_t SplitPointer; // split pointer n
};
// The header cells of the open directory (null when the store is not open).
const DirectoryHeader* Directory();
// {record count, Head} of bucket b (0 <= b < CellsUsed - 2).
const int32_t* DirectoryBucket(int b);
// The bucket that a rank addresses: h = rank >> 1, then h mod 2^(i-1) for the buckets not yet
// split in this pass, h mod 2^i for the others.
int BucketOfRank(int rank);

// Slot of rank, or -1.
int FindByRank(int rank);
// Appends slot at the end of the chain of rank's bucket (its Next is -1 already), counts it,
// and splits a bucket when the chain has passed kSplitAbove records. False when the addressed
// bucket does not exist (never in a directory that passed the checks at open).
bool AddToDirectory(int slot, int rank);
// One linear-hashing split of the bucket at the split pointer; grows the directory first when
// it is half full. A directory that cannot grow prints one line and is not split.
void SplitBucket();
// Remaps the record file at 100 times its size at the same base; false (one line) when the
// larger size does not fit the reservation or the system refuses (a disk without room for it:
// the file and the view then stay as they were).
bool GrowRecordFile();

// A working file mapped whole at a fixed size (the transfer files of a creation): the thread
// that maps it owns it until UnmapFile.
struct MappedFile {
  int fd = kNoFile;
  MappedView view;
};
enum MapDisposition {
  kMapCreateAlways,  // a new empty file, replacing one of the same name
  kMapOpenAlways,    // the existing file, or a new one when missing
};
// Creates or opens name (read-write, no sharing) and maps size bytes of it (the file is
// extended to size). Each failing step prints its line with the system error code.
bool MapFile(const char* name, size_t size, MapDisposition disposition, MappedFile* out);
// Unmaps and closes; an empty MappedFile is fine.
void UnmapFile(MappedFile* f);
