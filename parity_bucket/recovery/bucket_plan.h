// What a bucket recovery decodes from and into: the kGroupSize source members of the group (parity
// buckets first, then data buckets), the data positions to rebuild, the parity levels to
// rebuild, and the inverse of the sources' columns as logarithms. Built once per recovery from
// the request's availability words; pure, so that every recovery form decodes the same way.
#pragma once
#include <cstdint>

#include "wire/geometry.h"

struct RecoverySource {
  int Column = -1;  // below kGroupSize a data position, ParityColumn(l) the parity bucket of level l
  int Entity = -1;  // -1: no member there (a data position served as zeros)
};

struct RecoveryPlan {
  int sourceCount = 0;
  RecoverySource sources[kGroupSize];
  int missingCount = 0;  // data positions whose flag is not '1'
  int missing[kGroupSize] = {};
  int lostLevelCount = 0;  // parity levels whose flag is not '1'
  int lostLevels[kParityLevels] = {};
  // decodes[i]: data position i is rebuilt from the sources (it is missing, or it is available
  // but not among the sources, so that lost parity is re-encoded from the group's true records).
  bool decodes[kGroupSize] = {};
  uint16_t logs[kGroupSize][kGroupSize] = {};  // InverseLogs of the sources' columns, when anything decodes
  // The products of each source's factor into each position, split by byte: the factor f of
  // source k into position i times a symbol s is low[i][k][s & 255] ^ high[i][k][s >> 8]. A
  // bucket recovery decodes millions of fields with one inverse, and these 16 KB stay in the
  // first-level cache where the log and antilog tables do not.
  uint16_t low[kGroupSize][kGroupSize][256] = {};
  uint16_t high[kGroupSize][kGroupSize][256] = {};
};

// The entities a plan takes its sources from: by position and by level (-1 unknown).
struct GroupEntities {
  int data[kGroupSize] = {-1, -1, -1, -1};
  int parity[kParityLevels] = {-1, -1, -1, -1};
};
static_assert(kGroupSize == 4 && kParityLevels == 4, "GroupEntities starts with every member unknown");

// The members' addresses as the lists know them (dotted IPv4 texts), beside GroupEntities.
struct GroupAddresses {
  char data[kGroupSize][16] = {};
  char parity[kParityLevels][16] = {};
};

// Chooses the sources as bucket recovery does: every level l < parityCount flagged '1' while
// fewer than kGroupSize are chosen, then every data position flagged '1'. dbFlags must be
// kGroupSize characters and pbFlags at least parityCount. False, with *why, when the words do
// not say that, when fewer than kGroupSize members can serve, or when the selection cannot be
// inverted.
bool BuildRecoveryPlan(const char* dbFlags, const char* pbFlags, int parityCount, const GroupEntities& members,
                       RecoveryPlan* plan, const char** why);

// Rebuilds the data fields of the missing positions (zeros where keys[i] is -1: no record
// there). With allPositions, also those of the available positions that are not sources, and
// copies the sources' own fields: data[i] is then the field of position i for every position.
// fields[k] is the field of source k.
void RebuildDataFields(const RecoveryPlan& plan, const uint8_t* const fields[kGroupSize], const int32_t keys[kGroupSize],
                       bool allPositions, uint8_t data[kGroupSize][kRecordSize]);

// The parity field of level from the group's data fields of a rank.
void EncodeParityField(int level, const uint8_t data[kGroupSize][kRecordSize], uint8_t out[kRecordSize]);

// The record text of a data field: its bytes up to the first zero among its first limit
// bytes, written terminated into out (limit + 1 bytes); returns its length.
int RecordText(const uint8_t* field, int limit, char* out);

// The spares' entities that a rebuild order names, one per lost data position: count slots of three decimal characters
// ("032033"), each an entity. False (the order names none; its spares are then the entities
// the group list gives their positions) for any other word, such as "x".
bool SpareEntitiesIn(const char* word, int count, int out[kGroupSize]);

// The n-th '|'-ended field of list copied into out when it is a dotted IPv4 address (four
// decimal numbers up to 255, at most 15 characters). False for anything else.
bool SpareAddressAt(const char* list, int n, char out[16]);
