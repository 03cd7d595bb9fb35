/*
 * Gives data bucket targets a known starting state: server settings and table first, then the
 * records of one bucket.
 */
#include "fuzz/support/db_fuzz_support.h"

#include <cstring>

#include "data_bucket/control.h"
#include "data_bucket/records.h"
#include "data_bucket/state.h"
#include "fuzz/support/fuzz_support.h"
#include "wire/transport.h"

void FuzzDataBucketServer() {
  strcpy(LocalIpAddress, "127.0.0.1");
  strcpy(CoordinatorIp, "127.0.0.1");
  EntityNumber = 30;
  Capacity = 1000;
  FuzzOpenServerTable();
}

void FuzzServeOddBucket() {
  RecordsReset();
  ServeBucket(1, 1);
  ParityListKnown.store(true);  // its list, set or empty, is what the input finds
  char field[kRecordSize];
  DataField("one", field);
  // Keys 1 and 3 both leave 1 modulo 2, as bucket 1 at level 1 requires.
  AddRecord(1, field);
  DataField("three", field);
  AddRecord(3, field);
}
