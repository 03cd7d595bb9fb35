// The parity store: one ParityRecord per rank of the group, kept in two mapped files
// ("fournis.eng" the records, "fournis.bkt" the linear-hashing directory of ranks).
//
// Threads. OpenStore, CloseStore and ResetPositionValues run on the main thread while no other
// thread uses the store (start-up, release). Between them: the writers are called from any
// thread with StoreGuard (base/guard.h) held as writer; ClearStore and ClearEarlierRun take it
// themselves; the listings and SendRecordRange take it as readers; the counters, the flags and
// FindByKey may be read from any thread without it. A rank's writes are ordered by the caller
// (base/rank_turns.h), not here.
#pragma once
#include <atomic>
#include <cstdint>

#include "wire/geometry.h"

struct ParityRecord {
  int32_t Rank;
  int32_t KeyList[kGroupSize];  // key at each data bucket position; -1 = no record
  int32_t ParityField[kRecordSize / sizeof(int32_t)];  // kFieldSymbols little-endian 16-bit symbols
  int32_t Next;        // next slot of the directory chain; -1 = last
};
// The record file's format: a change of geometry changes it, and files of the old one no
// longer open.
static_assert(sizeof(ParityRecord) == 124, "a parity record is 31 words");

// Atomics, read from any thread; written by the writers (and by ResetPositionValues).
extern std::atomic<int> RecordCount;    // records holding a key (an emptied record does not count)
extern std::atomic<int> MaxRank[kGroupSize];     // highest rank received from each position
extern std::atomic<int> LastDataBucket[kGroupSize];  // last data bucket number seen at each position (-1)
extern std::atomic<int> InsertQueries;  // messages 23 received
extern std::atomic<int> UpdateQueries;  // messages 24 received

// Ranks are slots (slot = rank, always), so a rank must name a slot that the record file can
// reach: 0 .. kMaxSlots - 1. The file grows 200 -> 20,000 -> 2,000,000 slots and its address
// reservation holds the last size; other ranks are refused with one console line.
constexpr int kMaxSlots = 2000000;
// A new rank lies at most this many slots beyond the slot bound: the slots in between are
// written as empty records, and one message must not cost more than that (8 MB). A rank
// farther out is refused with one line and nothing changes.
constexpr int kMaxSlotSkip = 65536;

// Start-up (main thread): MaxRank 0 and last data bucket -1 for the four positions.
void ResetPositionValues();
// Creates or opens both store files and maps them; prints the failing step's line. A directory
// kept from an earlier run is checked before use (a header or chain that does not hold
// together refuses the store with one line), and RecordCount, the slot bound and MaxRank are
// rebuilt from the records it reaches. A new directory is written only when both files are new:
// fournis.bkt without a directory (missing, empty, or swapped with fournis.eng) beside a
// fournis.eng that holds records is refused with one line.
// Main thread, before the workers start.
bool OpenStore();
// Unmaps both views and closes the mappings and files (release order of the server), and
// marks the store closed cleanly. Main thread, after every worker has ended.
void CloseStore();
// True when the store opened was not closed by the last run's shutdown (fournis.run was left):
// an update in flight may have been cut half-way, and a delta cannot be applied again, so the
// group's parity must be created again (message 96) before recoveries trust it. Said with one
// line at start-up; StoreParityRecreated clears it once the parity is built again.
bool StoreClosedUncleanly();
// Any thread (a creation's end).
void StoreParityRecreated();
// True while the store holds parity that this run did not build: records left by an earlier
// run, or a store that run did not close. No member of a group can trust it for its new place
// (the group's records have changed since, or the parity belongs to another group or level);
// ResetStore ends it. Any thread.
bool StoreHoldsEarlierRun();
// True between a successful OpenStore and CloseStore; any thread.
bool StoreOpen();

// The highest slot in the directory plus one: the bound of every scan of the slots. Every slot
// below it holds a record of the directory or an empty record (keys -1, parity 0, Next -1).
// Any thread; it only grows between resets.
int SlotBound();
// Bytes of the record file now mapped: 24800, 2480000 or 248000000. Any thread.
int RecordCapacity();
// The record in slot (0 <= slot < RecordCapacity() / 124). The pointer stays valid across a
// growth; recovery reads through it without the guard (what it reads may be changing).
ParityRecord* RecordAt(int slot);

// Writers (StoreGuard held as writer by the caller). A writer that needs the record file to
// grow and cannot grow it (a full disk) writes nothing, prints the growth's line and refuses;
// StoreLackedRoom then tells that refusal from the others. InsertDataRecord: false when refused
// with its line.
bool InsertDataRecord(int rank, int dbNumber, int key, const uint8_t data[kRecordSize]);
// Adds delta times the coefficient of position PositionInGroup(dbNumber) to the rank's parity; a rank
// without a record is refused with one line.
void UpdateByDelta(int rank, int dbNumber, const uint8_t delta[kRecordSize]);
// Takes the record's data out of the rank's parity and its key off the position.
void DeleteDataRecord(int rank, int dbNumber, int key, const uint8_t data[kRecordSize]);
// Writes the whole record of rank (its slot), keys as given (-1 = none); false when refused.
bool AppendParityRecord(int rank, const int keys[kGroupSize], const uint16_t parity[kFieldSymbols]);
// Message 35: keysText is the group's keys written with "%+.10d" (11 characters each, 44 in all),
// parityText the field's symbols written with "%.5d" (250 characters); other texts are refused
// with one line.
constexpr int kKeyTextWidth = 11;
constexpr int kKeysTextLength = kGroupSize * kKeyTextWidth;
constexpr int kParityTextLength = kFieldSymbols * 5;
void inserer2(int rank, const char* keysText, const char* parityText);
// inserer2, telling whether the record was written (false: refused with its line, unchanged).
bool InsertRebuiltRecord(int rank, const char* keysText, const char* parityText);
// True when the last writer call (any of the above) left its change out because a store file
// could not grow: the change is not kept, and its sender must not be told it is. Read with
// StoreGuard still held as writer (the flag belongs to the holder).
bool StoreLackedRoom();
// Clears every slot below the slot bound (rank 0, keys 0, parity 0) and starts a new directory.
void ResetStore();
// Message 24's write: the delta goes to the taker set below when there is one and it takes it,
// otherwise to UpdateByDelta.
void ApplyDelta(int rank, int dbNumber, const uint8_t delta[kRecordSize]);
// A taker of deltas ahead of the store (a creation by whole buckets opens the records of ranks
// it has not merged yet with them). Called by ApplyDelta with StoreGuard held as writer, so it
// must not wait for a lock that a holder of the guard may wait for; true when it took the
// delta. SetDeltaTaker(nullptr) ends it; any thread.
typedef bool (*DeltaTaker)(int rank, int dbNumber, const uint8_t delta[kRecordSize]);
void SetDeltaTaker(DeltaTaker taker);

// Writers that take StoreGuard themselves (as writer, waiting as long as it takes), for any
// thread that does not hold it.
// ResetStore after printing "\n The store is cleared: <why>"; false (nothing cleared) when the
// calling thread is stopped while it waits for the guard.
bool ClearStore(const char* why);
// ClearStore when the store holds parity an earlier run built (StoreHoldsEarlierRun).
bool ClearEarlierRun(const char* why);
// What is kept beside the store and must be forgotten with it (the reports applied, which the
// runtime installs at start-up): called by ClearStore after the reset, StoreGuard still held as
// writer. Set before the workers start (null: none).
typedef void (*ClearedHook)();
void SetStoreClearedHook(ClearedHook hook);

// Readers.
// (rank, slot) of the first record whose key at position PositionInGroup(dbNumber) is key; false if none
// (and for key -1, which names no record). Answered from the store's key index, without reading
// the slots; any thread, without StoreGuard (the index has a lock of its own).
bool FindByKey(int key, int dbNumber, int* rank, int* slot);
// The same answer from a scan of the slots in order: what the index must agree with (tests,
// with no writer running).
bool FindByKeyScan(int key, int dbNumber, int* rank, int* slot);
// The console listings of the records and of the directory (messages 1 and 69), StoreGuard
// taken as reader; refused with one line when the store is not open.
void ListStore();
void ListDirectory();
// Message 73: the parity fields of slots first..last to entity at ip over TCP (header 103,
// carrying senderEntity, the entity number confirmed by the coordinator). Slots from the slot
// bound on do not exist and are not sent; an empty range sends the header with a byte count
// of 0 and no data, so that the requester is not left waiting. A negative first is refused.
// Takes StoreGuard as reader while it copies, not while it sends.
void SendRecordRange(int entity, const char* ip, int first, int last, int tag, int senderEntity);
