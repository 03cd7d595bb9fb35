// A whole TCP transfer received by the data bucket (header and data, as its bulk receiver reads
// it to the sender's close) through ApplyTransfer, twice: on a spare, which takes rebuilt slices
// (101), then on the server of bucket 1 at level 1 holding keys 1 and 3, which takes the records
// of a split (106). No parity bucket is known; sends are captured.
#include <cstring>
#include <string>

#include "data_bucket/bulk.h"
#include "data_bucket/control.h"
#include "data_bucket/records.h"
#include "data_bucket/state.h"
#include "fuzz/support/db_fuzz_support.h"
#include "fuzz/support/fuzz_support.h"
#include "protocol/server_table.h"
#include "wire/auth.h"
#include "wire/transport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  FuzzInDir in;
  FuzzDataBucketServer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInDir in;
  // As the receiver takes it off its connection: the seal checked and taken off.
  std::string bytes = FuzzTransfer(data, size);
  size_t n = bytes.size();
  if (!AuthOpenTransfer(bytes.data(), &n, NetPeer())) abort();
  bytes.resize(n);
  {
    Lock l(StoreLock);
    RecordsReset();
    BucketNumber = kNoBucket;
    BucketLevel = 0;
  }
  ApplyTransfer(bytes);
  {
    Lock l(StoreLock);
    FuzzServeOddBucket();
  }
  ApplyTransfer(bytes);
  return 0;
}
