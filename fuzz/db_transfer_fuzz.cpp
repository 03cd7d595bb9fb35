// A whole TCP transfer as the data bucket's bulk receiver hands it over: the records of a split
// (106) at bucket 1 of level 1, or rebuilt slices (101) at a spare (odd input sizes). A record
// placed is a real one: never the empty key, its data a word of at most 99 characters.
#include <cstdlib>
#include <cstring>
#include <string>

#include "data_bucket/bulk.h"
#include "data_bucket/control.h"
#include "data_bucket/parity.h"
#include "data_bucket/records.h"
#include "data_bucket/state.h"
#include "fuzz/support/fuzz_support.h"
#include "wire/transport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  if (!GetLocalHostAddress(LocalIpAddress)) strcpy(LocalIpAddress, "127.0.0.1");
  EntityNumber = 11;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    Lock l(StoreLock);
    RecordsReset();
    ResetParityState();
    ResetPeers();
    BucketNumber = kNoBucket;
    AssignedAtMs = INT64_MIN / 2;
    if (size % 2 == 0) ServeBucket(1, 1);
  }
  ApplyTransfer(std::string(reinterpret_cast<const char*>(data), size));
  Lock l(StoreLock);
  for (int r = 0; r < RankCount(); r++) {
    const DataRecord* rec = AtRank(r);
    if (rec->key == kNoKey) continue;
    if (FindRank(rec->key) != r || rec->data[kDataWordRoom] != '\0') abort();
  }
  return 0;
}
