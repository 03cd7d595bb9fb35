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
  for (int i = 0; i < 4; ++i) {
    if (dbFlags[i] == '1') AddDataSource(&sources, i);
  }
  if (sources.Count != 3) {
    PrintNotRecovered(key, "the XOR rebuilds exactly one unavailable position");
    return kRecordRefused;
  }
  // Column 4 is this bucket's own parity field: it is never asked of anybody.
  sources.Entries[sources.Count] = RecordSource{4, -1, {}};
  sources.Count += 1;

  LocalRecord rec;
  if (!DetermineRank(key, dbNumber, clientPort, clientIp, &rec)) return kRecordNotFound;
  const int localColumn = 4;
  char late[64];
  snprintf(late, sizeof late, "\nTime out expired %d", key);
  uint8_t fields[4][kFieldBytes];
  RecordOutcome ended;
  if (!GatherSourceFields(key, sources, rec, localColumn, late, fields, &ended)) return ended;

  ConsolePrintf("\n\n  * Decoding Phase");
  uint8_t result[kFieldBytes];
  memcpy(result, fields[0], kFieldBytes);
  for (int k = 1; k < 4; ++k) XorField(result, fields[k]);

  // The XOR gives the one unavailable position; when the key's own position was available,
  // its source's answer is the client's record.
  int own = dbNumber % 4;
  const uint8_t* record = result;
  for (int k = 0; k < sources.Count; ++k) {
    if (sources.Entries[k].Column == own) record = fields[k];
  }
  SendRecoveredRecord(key, record, clientPort, clientIp);
  ConsolePrintf("%s", kRecoveryEnd);
  return kRecordSent;
}
