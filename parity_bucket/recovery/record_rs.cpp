// Record recovery by Reed-Solomon decoding: any four surviving members of the group, data
// buckets first, give back the missing data records of the rank.
#include <cstdio>
#include <cstring>

#include "parity_bucket/coding/decode.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/recovery/record_recovery.h"
#include "parity_bucket/recovery/record_steps.h"
#include "parity_bucket/recovery/report_agreement.h"
#include "platform/console.h"

namespace {
// The logarithms of A^-1 for the selection: one inversion per recovery, then each product of
// the decoding is one antilog look-up.
bool SelectionLogs(const int32_t columns[kGroupSize], uint16_t logs[kGroupSize][kGroupSize]) {
  // Working space for the inversion, reached through row pointers; only the logarithms leave this
  // function.
  uint16_t storage[kGroupSize][kInversionRow];
  uint16_t* rows[kGroupSize];
  for (int k = 0; k < kGroupSize; ++k) rows[k] = storage[k];
  if (!InvertSelection(rows, columns)) return false;
  InverseLogs(rows, logs);
  return true;
}

// Results are indexed by place in missing, not by position: with missing {1, 3}, out[0] is the
// field of position 1 and out[1] that of position 3.
void DecodeWithLogs(const uint16_t logs[kGroupSize][kGroupSize], const uint8_t* const fields[kGroupSize], const int32_t keys[kGroupSize],
                    const int* missing, int missingCount, uint8_t (*out)[kRecordSize]) {
  for (int i = 0; i < missingCount; ++i) {
    int m = missing[i];
    if (keys[m] == -1) {
      memset(out[i], 0, kRecordSize);  // no record of the rank there
    } else {
      DecodeField(logs, fields, m, out[i]);
    }
  }
}
}  // namespace

bool DecodeMissingFields(const int32_t columns[kGroupSize], const uint8_t* const fields[kGroupSize], const int32_t keys[kGroupSize],
                         const int* missing, int missingCount, uint8_t (*out)[kRecordSize]) {
  uint16_t logs[kGroupSize][kGroupSize];
  if (!SelectionLogs(columns, logs)) return false;
  DecodeWithLogs(logs, fields, keys, missing, missingCount, out);
  return true;
}

// Chooses the sources, finds the rank, inverts the selection, gathers the four fields, decodes and
// sends. All missing positions are decoded, though only the record of key goes to the client.
RecordOutcome RecoverRecordRS(int key, int dbNumber, int parityCount, const char* dbFlags, const char* pbFlags,
                              int clientPort, const char* clientIp) {
  ConsolePrintf("\n\n*--------------------  RS Record Recovery  --------------------*");
  ConsolePrintf("\n Recovery of Record with key %d", key);
  SourceList sources;
  int missing[kGroupSize], missingCount;
  ChooseSourcesRS(dbFlags, parityCount, pbFlags, &sources, missing, &missingCount);
  // A short list is not refused yet: the rank look-up comes first, so that an unknown key still
  // gets its "NotFound" even when too few members are available.
  if (sources.Count >= kGroupSize) {
    DecodingSource from[kGroupSize];
    for (int k = 0; k < sources.Count; ++k)
      from[k] = {sources.Entries[k].Column, sources.Entries[k].Entity, sources.Entries[k].IPaddress};
    AgreeBeforeDecoding(GroupOf(dbNumber), missing, missingCount, from, sources.Count);
  }
  LocalRecord rec;
  if (!DetermineRank(key, dbNumber, clientPort, clientIp, &rec)) return kRecordNotFound;

  if (sources.Count < kGroupSize) {
    PrintNotRecovered(key, "fewer than four members of the group are available");
    return kRecordRefused;
  }
  int32_t columns[kGroupSize];
  // Columns and fields must share this order, since row k of fields is taken as the value of
  // columns[k].
  for (int k = 0; k < kGroupSize; ++k) columns[k] = sources.Entries[k].Column;
  uint16_t logs[kGroupSize][kGroupSize];
  // Inverting before the gathering means that a selection which cannot be decoded is refused
  // without a query being sent.
  if (!SelectionLogs(columns, logs)) {
    PrintNotRecovered(key, "the available members cannot be decoded");
    return kRecordRefused;
  }
  int localColumn = ParityColumn(ParityLevel.load());
  char late[64];
  snprintf(late, sizeof late, "\nRecord of rank %d  was not recovered", rec.Slot);
  uint8_t fields[kGroupSize][kRecordSize];
  RecordOutcome ended;
  if (!GatherSourceFields(key, sources, rec, localColumn, late, fields, &ended)) return ended;

  ConsolePrintf("\n\n  * Decoding Phase");
  const uint8_t* served[kGroupSize];
  // The decoder takes an array of row pointers, and a two-dimensional array does not convert to
  // one.
  for (int k = 0; k < kGroupSize; ++k) served[k] = fields[k];
  uint8_t results[kGroupSize][kRecordSize];
  DecodeWithLogs(logs, served, rec.KeyList, missing, missingCount, results);

  // The key's own position: decoded when it was marked unavailable, else as its source served it.
  int own = PositionInGroup(dbNumber);
  // For dbNumber at position 2 and missing {0, 2}, the loop picks results[1].
  const uint8_t* record = nullptr;
  for (int i = 0; i < missingCount; ++i) {
    if (missing[i] == own) record = results[i];
  }
  // A position not in missing was flagged '1', and ChooseSourcesRS lists every such data bucket,
  // so its column is found here.
  if (record == nullptr) record = served[IndexOfColumn(own, columns)];
  SendRecoveredRecord(key, record, clientPort, clientIp);
  ConsolePrintf("%s", kRecoveryEnd);
  return kRecordSent;
}
