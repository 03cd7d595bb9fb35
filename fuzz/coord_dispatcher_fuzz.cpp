// The coordinator's dispatcher fed one datagram at a time, as its main loop takes it, then one
// round of the loop's timed work at a fixed moment. Every input starts from the same file: four
// data buckets (entities 30 to 33) in group 0 with its parity bucket 60 at level 0, a spare (40),
// a registered client, all heard from just now; the file is built once by its own messages. Sends
// are captured.
#include <cstdlib>
#include <cstring>

#include "coordinator/buckets.h"
#include "coordinator/dispatcher.h"
#include "coordinator/enrolment.h"
#include "coordinator/failures.h"
#include "coordinator/file_state.h"
#include "coordinator/settings.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/clock.h"
#include "wire/message.h"
#include "wire/server_table.h"
#include "wire/transport.h"

namespace {
FileState Pristine;
int64_t Moment = 0;  // when the timed work runs: nothing has timed out yet

void Tell(const char* text) {
  char msg[kMessageSize] = {};
  strncpy(msg, text, kMessageSize - 1);
  Dispatch(msg);
}

void TimedWork(int64_t now) {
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
  strcpy(LocalIpAddress, "127.0.0.1");
  Config.initialBuckets = 4;
  Config.initialLevel = 1;
  const ServerTableTexts texts = {"\ntable open\n", "table mapping\n", "table view\n"};
  if (!OpenServerTable(kServerTableBytesParity, texts)) abort();
  File.nextParityEntity = Config.firstParityEntity;
  Tell("VEK 110 30 127.0.0.1 -1 0");
  Tell("VEK 110 31 127.0.0.1 -1 0");
  Tell("VEK 110 32 127.0.0.1 -1 0");
  Tell("VEK 110 33 127.0.0.1 -1 0");
  TimedWork(ClockMs());
  Tell("VEK 75 127.0.0.1 60 0");
  Tell("VEK 110 40 127.0.0.1 -1 0");
  Tell("VEK 83 6060 127.0.0.1");
  Moment = ClockMs();
  TimedWork(Moment);
  if (!File.ready) abort();  // the file the inputs start from
  Pristine = File;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInDir in;
  File = Pristine;
  char msg[kMessageSize];
  FuzzMessage(data, size, msg);
  msg[kMessageSize - 1] = '\0';  // as the main loop reads a datagram
  Dispatch(msg);
  TimedWork(Moment + 10);
  return 0;
}
