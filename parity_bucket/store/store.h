// The parity store: one ParityRecord per rank of the group, kept in two mapped files
// ("fournis.eng" the records, "fournis.bkt" the linear-hashing directory of ranks).
// The writers below are called with StoreGuard held as writer; the readers (listings and
// SendRecordRange) take it as readers themselves.
#pragma once
#include <atomic>
#include <cstdint>

constexpr int kFieldBytes = 100;
constexpr int kFieldSymbols = 50;

struct ParityRecord {
  int32_t Rank;
  int32_t KeyList[4];  // key at each data bucket position; -1 = no record
  int32_t ParityField[25];  // 100 bytes: 50 little-endian 16-bit symbols
  int32_t Next;        // next slot of the directory chain; -1 = last
};
static_assert(sizeof(ParityRecord) == 124, "a parity record is 31 words");

extern std::atomic<int> RecordCount;    // records in use (an emptied record does not count)
extern std::atomic<int> MaxRank[4];     // highest rank received from each position
extern std::atomic<int> LastDataBucket[4];  // last data bucket number seen at each position (-1)
extern std::atomic<int> InsertQueries;  // messages 23 received
extern std::atomic<int> UpdateQueries;  // messages 24 received

// Start-up: MaxRank 0 and last data bucket -1 for the four positions.
void ResetPositionValues();
// Creates or opens both store files and maps them; prints the failing step's line.
bool OpenStore();
// Unmaps both views and closes the mappings and files (release order of the server).
void CloseStore();
bool StoreOpen();

// Writers (StoreGuard held as writer by the caller).
void InsertDataRecord(int rank, int dbNumber, int key, const uint8_t data[kFieldBytes]);
void UpdateByDelta(int rank, int dbNumber, const uint8_t delta[kFieldBytes]);
void DeleteDataRecord(int rank, int dbNumber, int key, const uint8_t data[kFieldBytes]);
bool AppendParityRecord(int rank, const int keys[4], const uint16_t parity[kFieldSymbols]);
void inserer2(int rank, const char* keysText, const char* parityText);
void ResetStore();

// Readers.
// (rank, slot) of the first record whose key at position dbNumber mod 4 is key; false if none.
bool FindByKey(int key, int dbNumber, int* rank, int* slot);
void ListStore();
void ListDirectory();
// Message 73: the parity fields of slots first..last to entity at ip over TCP (header 103,
// carrying senderEntity, the entity number confirmed by the coordinator).
void SendRecordRange(int entity, const char* ip, int first, int last, int tag, int senderEntity);
