// The data bucket's dispatcher fed one datagram at a time, as its request worker hands it over:
// bucket 0 of level 1 holding two records and reporting to one parity bucket, or a spare (odd
// input sizes). Sends are captured. A serving bucket's ranks must stay dense whatever it is told.
#include <cstdlib>
#include <cstring>

#include "data_bucket/control.h"
#include "data_bucket/dispatcher.h"
#include "data_bucket/parity.h"
#include "data_bucket/records.h"
#include "data_bucket/state.h"
#include "fuzz/support/fuzz_support.h"
#include "wire/message.h"
#include "wire/transport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  if (!GetLocalHostAddress(LocalIpAddress)) strcpy(LocalIpAddress, "127.0.0.1");
  strcpy(CoordinatorIp, LocalIpAddress);
  EntityNumber = 10;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Lock l(StoreLock);
  RecordsReset();
  ResetParityState();
  ResetPeers();
  BucketNumber = kNoBucket;
  AssignedAtMs = INT64_MIN / 2;  // no assignment of an earlier input lets rebuilt records in
  if (size % 2 == 0) {
    ServeBucket(0, 1);
    char field[kDataRoom];
    DataField("two", field);
    AddRecord(2, field);
    DataField("four", field);
    AddRecord(4, field);
    SetParityBucket(0, 7, LocalIpAddress);
  }
  bool serving = BucketNumber.load() != kNoBucket;
  char msg[kMessageSize];
  FuzzMessage(data, size, msg);
  if (HasPrefix(msg)) {
    StoreLock.unlock();  // the dispatcher takes it
    DispatchMessage(msg);
    StoreLock.lock();
  }
  if (serving) {
    for (int r = 0; r < RankCount(); r++)
      if (AtRank(r)->key == kNoKey) abort();
    if (RecordCount() != RankCount()) abort();
  }
  return 0;
}
