// Record recovery by XOR: at level 0 the parity field is the XOR of the group's four data
// fields, so the one missing record is the XOR of that field and the three others of its rank.
#include <cstdio>
#include <cstring>

#include "parity_bucket/coding/gf.h"
#include "parity_bucket/recovery/record_recovery.h"
#include "parity_bucket/recovery/record_steps.h"
#include "platform/console.h"

RecordOutcome RecoverRecordXor(int key, int dbNumber, const char* dbFlags, int clientPort, const char* clientIp) {
  ConsolePrintf("\n\n*-------------------  XOR Record Recovery  --------------------*");
  ConsolePrintf("\n Recovery of Record with key %d", key);
  SourceList sources;
  for (int i = 0; i < kGroupSize; ++i) {
    if (dbFlags[i] == '1') AddDataSource(&sources, i);
  }
  if (sources.Count != kGroupSize - 1) {
    PrintNotRecovered(key, "the XOR rebuilds exactly one unavailable position");
    return kRecordRefused;
  }
  // The column of level 0 is this bucket's own parity field: it is never asked of anybody.
  sources.Entries[sources.Count] = RecordSource{ParityColumn(0), -1, {}};
  sources.Count += 1;

  LocalRecord rec;
  if (!DetermineRank(key, dbNumber, clientPort, clientIp, &rec)) return kRecordNotFound;
  const int localColumn = ParityColumn(0);
  char late[64];
  snprintf(late, sizeof late, "\nTime out expired %d", key);
  uint8_t fields[kGroupSize][kRecordSize];
  RecordOutcome ended;
  if (!GatherSourceFields(key, sources, rec, localColumn, late, fields, &ended)) return ended;

  ConsolePrintf("\n\n  * Decoding Phase");
  uint8_t result[kRecordSize];
  memcpy(result, fields[0], kRecordSize);
  for (int k = 1; k < kGroupSize; ++k) XorField(result, fields[k]);

  // The XOR gives the one unavailable position; when the key's own position was available,
  // its source's answer is the client's record.
  int own = PositionInGroup(dbNumber);
  const uint8_t* record = result;
  for (int k = 0; k < sources.Count; ++k) {
    if (sources.Entries[k].Column == own) record = fields[k];
  }
  SendRecoveredRecord(key, record, clientPort, clientIp);
  ConsolePrintf("%s", kRecoveryEnd);
  return kRecordSent;
}
