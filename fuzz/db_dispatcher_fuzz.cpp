// The data bucket's dispatcher fed one datagram at a time, as its request worker takes it: the
// server of bucket 1 at level 1 (the odd keys) holding keys 1 and 3, parity buckets 60 and 61 at
// levels 0 and 1, its records and parity list set again before every input. Its sends are
// captured (a bulk transfer it makes at once finds nobody to connect to in the private network).
#include <cstring>

#include "data_bucket/control.h"
#include "data_bucket/dispatcher.h"
#include "data_bucket/parity.h"
#include "data_bucket/records.h"
#include "data_bucket/state.h"
#include "fuzz/support/db_fuzz_support.h"
#include "fuzz/support/fuzz_support.h"
#include "protocol/server_table.h"
#include "wire/delivery.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
// What the bucket sends goes nowhere; its reports are sent once, unnumbered, since the
// delivery thread is never started here, so nothing waits for a confirmation.
void Nowhere(const char*, int, const void*, size_t) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  SendCaptureForTests(Nowhere);
  FuzzInDir in;
  FuzzDataBucketServer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInDir in;
  {
    Lock l(StoreLock);
    FuzzServeOddBucket();
    for (int level = 0; level < kParityLevels; ++level)
      SetParityBucket(level, level < 2 ? 60 + level : -1, level < 2 ? "127.0.0.1" : "");
  }
  char msg[kMessageSize];
  FuzzMessage(data, size, msg);
  // What the listener queues: datagrams of the system, whole 400 bytes, past the screen of
  // numbered messages and confirmations.
  if (HasPrefix(msg) && !DeliveryScreen(msg)) {
    do {
      DispatchMessage(msg);
      DeliveryApplied(msg);
    } while (DeliveryNextInTurn(msg, msg));
  }
  ExpireReplies();
  Lock l(StoreLock);
  ReleaseExpiredHolds();
  return 0;
}
