// The coordinator's dispatcher fed one datagram at a time, as its main loop hands them over, on a
// file of two data buckets and one parity bucket; its ticks run after each datagram so that
// checks, rebuilds and splits move on. Its sends are captured.
#include <cstring>

#include "coordinator/buckets.h"
#include "coordinator/dispatcher.h"
#include "coordinator/enrolment.h"
#include "coordinator/file_state.h"
#include "coordinator/rebuild_orders.h"
#include "coordinator/settings.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/clock.h"
#include "protocol/server_table.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
void Feed(const char* text) {
  char msg[kMessageSize] = {};
  strncpy(msg, text, sizeof msg - 1);
  Dispatch(msg);
}

void Tick() {
  int64_t now = ClockMs();
  EnrolmentTick(now);
  CreationTimeouts(now);
  FailureTick(now);
  SplitTick(now);
  CheckReady();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  FuzzInDir in;
  GetLocalHostAddress(LocalIpAddress);
  FuzzOpenServerTable();
  Config.initialBuckets = 2;
  Config.checkMs = 100;
  File.nextParityEntity = Config.firstParityEntity;
  Feed("VEK 110 30 127.0.0.1 -1 0");
  Feed("VEK 110 31 127.0.0.1 -1 0");
  Feed("VEK 110 32 127.0.0.1 -1 0");
  Tick();
  Feed("VEK 75 127.0.0.1 60 0");
  // The parity is made: the file is ready, so that overflows split and alerts read.
  Feed("VEK 45 TCP 60 0 0 127.0.0.1");
  Feed("VEK 83 6060 127.0.0.1");
  Tick();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInDir in;
  char msg[kMessageSize];
  FuzzMessage(data, size, msg);
  msg[kMessageSize - 1] = '\0';
  Dispatch(msg);
  Tick();
  return 0;
}
