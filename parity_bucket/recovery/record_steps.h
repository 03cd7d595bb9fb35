// The steps that the Reed-Solomon and the XOR record recoveries share: the look-up of the key,
// the sources and their checks, the query phase with its wait, and the replies to the client.
// For the files of recovery/ only.
#pragma once
#include <cstdint>

#include "parity_bucket/recovery/record_recovery.h"
#include "parity_bucket/store/store.h"

constexpr int kRecordWaitMs = 1000;  // the answers of one record recovery
constexpr char kRecoveryEnd[] = "\n*--------------------------------------------------------------*";

// The parity record of the key as the recovery reads it: copied once, under StoreGuard as
// reader, so that a store message changing it meanwhile cannot tear the keys from the field.
struct LocalRecord {
  int32_t Rank = -1;
  int Slot = -1;
  int32_t KeyList[kGroupSize] = {-1, -1, -1, -1};
  uint8_t ParityField[kRecordSize] = {};
};
// FindByKey(key, dbNumber) and a copy of the record it finds; false when the key is absent.
bool LookUpRecord(int key, int dbNumber, LocalRecord* out);

// The rank determination of a recovery with its lines: LookUpRecord, and the "NotFound" reply
// to the client when the key is absent (false).
bool DetermineRank(int key, int dbNumber, int clientPort, const char* clientIp, LocalRecord* out);

struct RecordSource {
  int32_t Column;  // 0..3 a data bucket position, ParityColumn(l) the parity bucket of level l
  int Entity;      // -1: the group lists hold no member there
  char IPaddress[16];
};
struct SourceList {
  int Count = 0;
  RecordSource Entries[kGroupSize];
};
// Appends the data bucket of position (from MyDBsList) or the parity bucket of level (from
// MyPBsList) while the list has room.
void AddDataSource(SourceList* list, int position);
void AddParitySource(SourceList* list, int level);
// The Reed-Solomon choice: the positions marked '1' in dbFlags (4 characters), then the levels
// below parityCount marked '1' in pbFlags while fewer than four sources are chosen; missing
// receives the positions not marked, in increasing order.
void ChooseSourcesRS(const char* dbFlags, int parityCount, const char* pbFlags, SourceList* sources,
                     int missing[kGroupSize], int* missingCount);

// Why the sources cannot serve the record (null when they can): a remote source whose entry
// in the group lists is missing or holds no usable entity and address. localColumn is this
// bucket's own column, served from its parity field. A data bucket position that holds no
// record at the rank is served as zeros, whoever is listed there.
const char* SourceFault(const SourceList& list, const LocalRecord& rec, int localColumn);

enum CollectResult {
  kCollected,        // fields hold the four sources' fields
  kCollectTimedOut,  // some source did not answer within kRecordWaitMs
  kCollectBusy,      // another collection runs: nothing was asked
  kCollectStopped,   // the server is stopping
};
// The query phase ("* Query Phase" and a line per source) and the wait: a record collection of
// the four sources, entry k served into slot k. On kCollected, fields[k] is the 100-byte field
// of source k. The collection is ended whatever the outcome, so a late answer finds none.
CollectResult CollectSources(const SourceList& list, const LocalRecord& rec, int localColumn,
                             uint8_t fields[kGroupSize][kRecordSize]);

// SourceFault, then CollectSources, as both recoveries end them: true when fields hold the
// four answers; otherwise false with *outcome the recovery's end and its line printed, lateLine
// when a source did not answer in time.
bool GatherSourceFields(int key, const SourceList& list, const LocalRecord& rec, int localColumn,
                        const char* lateLine, uint8_t fields[kGroupSize][kRecordSize], RecordOutcome* outcome);

// Message 52 with the record's text (its bytes up to the first zero) or "NotFound".
void SendRecoveredRecord(int key, const uint8_t field[kRecordSize], int clientPort, const char* clientIp);
// The "NotFound" reply and its lines, the end of a recovery of a key that is not in the store.
void ReplyNotFound(int key, int clientPort, const char* clientIp);
// The line of a recovery that cannot give the record, and the closing line.
void PrintNotRecovered(int key, const char* why);
