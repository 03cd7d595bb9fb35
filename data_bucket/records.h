// The bucket's records, in memory: each at a rank (its position in the bucket, what the parity
// buckets protect), found by key in constant time. While the bucket serves, ranks stay dense
// (0 to count - 1): a delete moves the record of the highest rank into the freed one, so that
// every transfer of the contents is a run of real records. Only a spare that receives rebuilt
// records can hold empty ranks (the holes of the bucket it replaces); it serves the records at
// those ranks, and new records fill the empty ranks first.
// Called under StoreLock only.
#pragma once
#include <cstdint>

#include "platform/sync.h"
#include "wire/geometry.h"

constexpr int32_t kNoKey = -1;     // an empty rank; no record has this key
constexpr int kMaxRebuiltRank = 1 << 21;  // ranks a rebuilt record may name
// How far past the ranks in use a rebuilt record may land: the empty ranks of a slice that did
// not arrive, never an allocation that one message could make huge.
constexpr int kMaxRankGap = 1 << 16;

struct DataRecord {
  int32_t key;
  char data[kRecordSize];  // the word (at most kDataWordSize characters) followed by zero bytes
};

// Held by whoever reads or changes the records: the request worker and the bulk receiver.
extern Mutex StoreLock;

void RecordsReset();
int RecordCount();  // records held
int RankCount();    // highest rank in use + 1 (0 when empty)
// Rank of key, or -1.
int FindRank(int32_t key);
// The record at rank (its key kNoKey when the rank is empty); nullptr outside 0..RankCount()-1.
const DataRecord* AtRank(int rank);

// The field of a word (at most kDataWordSize characters, longer words are cut).
void DataField(const char* word, char out[kRecordSize]);

// A new key: at an empty rank when there is one, else behind the last rank. Returns the rank, -1 when
// the key is already present or is kNoKey.
int AddRecord(int32_t key, const char data[kRecordSize]);
// A record at a given rank (rebuilt records): the rank's earlier record and any other record of
// the same key are dropped first. False for kNoKey or a negative rank.
bool PutAtRank(int rank, int32_t key, const char data[kRecordSize]);
// Replaces the data of the record at rank.
void SetData(int rank, const char data[kRecordSize]);
// Deletes the record at rank and fills the rank with the record of the highest rank, when that
// is another one: *movedFrom is then its old rank, else -1.
void RemoveAtRank(int rank, int* movedFrom);
