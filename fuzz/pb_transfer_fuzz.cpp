// A whole TCP transfer (header and data) through the parity bucket's bulk receiver, ReceiveBulk,
// on a connection whose sender wrote the input and closed. Before it, what the header's receiver
// waits for is set up, so that its parser sees the data: a creation by whole buckets asking the
// positions up to that of a 104 (stopped after the transfer, as the server's stop ends it), a
// creation slice awaiting the position of a 105 (encoded when it answered), a recovery slice
// awaiting the slot of a 103; a 102 is then replayed by its message 90 through the dispatcher,
// as a worker would. An enrolled server of group 1, level 1, whose store is emptied after every
// input; its sends are captured.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/pb_fuzz_support.h"
#include "parity_bucket/base/bulk_receiver.h"
#include "parity_bucket/base/collection.h"
#include "parity_bucket/base/guard.h"
#include "parity_bucket/base/queue.h"
#include "parity_bucket/base/server_state.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/matrix.h"
#include "parity_bucket/creation/sliced.h"
#include "parity_bucket/creation/whole.h"
#include "parity_bucket/recovery/bucket_slices.h"
#include "parity_bucket/runtime/dispatcher.h"
#include "parity_bucket/runtime/enrolment.h"
#include "parity_bucket/runtime/tcp_listener.h"
#include "parity_bucket/store/store.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "protocol/server_table.h"
#include "wire/catalogue.h"
#include "wire/message.h"

namespace {
constexpr int kSlice = 16;               // ranks of the slice a 105 or a 103 answers
constexpr size_t kLargest = 128 * 1024;  // fits the connection's buffer: written before it is read

void AwaitCreationSlice(int position) {
  for (int i = 0; i < kGroupSize; ++i) PositionCount[i] = i == position ? kSlice : 0;
  if (!AskSlice(0, kSlice)) abort();
}

void EncodeAwaitedSlice() {
  bool complete;
  {
    Lock lock(CollectionLock);
    complete = RepliesDone >= kGroupSize;
    CollectionEndLocked();
  }
  if (complete) EncodeSlice(0, kSlice);
  CloseSliceFiles();
}

void AwaitRecoverySlice(int slot) {
  SliceRun& run = gSliceRun;
  run.sourceCount = kGroupSize;
  for (int k = 0; k < kGroupSize; ++k) {
    run.sources[k].Column = k;
    run.sources[k].Entity = k == slot ? 30 + k : -1;
    strcpy(run.sourceIp[k], "127.0.0.1");
  }
  run.maxRecoveryRank = kSlice - 1;
  if (!BeginSliceRun()) abort();
  if (slot >= 0 && slot < kGroupSize) PositionCount[slot] = kSlice;
  AskRecoverySlice(0, kSlice);
}

// The creation of group 1 asking data buckets 4 to 4 + position (entities 30 to 33), on a thread
// of its own as on a worker; returns once its requests (message 18) have gone.
OsThread* CreationAwaiting(int position) {
  static int n;
  n = 5 + position;
  uint64_t before = FuzzSendsCaptured();
  OsThread* t = ThreadStart(
      [](void*) { CreateParityWhole(n, "30|31|32|33|", "127.0.0.1|127.0.0.1|127.0.0.1|127.0.0.1|", 1); }, nullptr);
  if (t == nullptr) abort();
  for (int64_t until = ClockMs() + 5000; FuzzSendsCaptured() < before + (uint64_t)n - 4;) {
    if (ClockMs() > until) abort();
    ThreadSleepMs(0);
  }
  return t;
}

// The transfer as a sender gives it: all of it, then its close.
void Deliver(const uint8_t* data, size_t size) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) abort();
  int room = (int)kLargest * 2;
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  for (size_t at = 0; at < size;) {
    ssize_t n = write(pair[1], data + at, size - at);
    if (n <= 0) abort();
    at += (size_t)n;
  }
  shutdown(pair[1], SHUT_WR);
  ReceiveBulk(pair[0]);
  close(pair[0]);
  close(pair[1]);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  FuzzInDir in;
  FuzzParityBasics();
  GuardOpen(&WorkerGuard);
  ConfirmationEvent = EventCreate(false);
  if (!CollectionSetup() || !CreateReceiveQueue()) abort();
  ResetPositionValues();
  FuzzParityMember();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kLargest) return 0;
  FuzzInDir in;
  // The header as the receiver will read it, to know what to set up.
  BulkConnection c;
  c.capacity = c.size = (long)size;
  c.bytes = static_cast<char*>(malloc(size > 0 ? size : 1));
  if (c.bytes == nullptr) return 0;
  if (size > 0) memcpy(c.bytes, data, size);
  BulkHeader h;
  int id = SplitBulkTransfer(&h, &c) == kBulkHeaderRead ? h.id : 0;
  if (id == kBulkSliceContents) AwaitCreationSlice(h.field[0] % 4);
  if (id == kBulkRecordRange) AwaitRecoverySlice(h.field[3]);
  OsThread* creation = id == kBulkWholeContents ? CreationAwaiting(h.field[0] % 4) : nullptr;

  std::string sent = FuzzTransfer(data, size);
  Deliver(reinterpret_cast<const uint8_t*>(sent.data()), sent.size());

  if (id == kBulkSliceContents) EncodeAwaitedSlice();
  if (id == kBulkRecordRange) EndSliceRun();
  if (id == kBulkUpdateBuffer && h.field[1] > 0 && c.dataEnd > c.dataAt) {
    char msg[kMessageSize];
    char prefix[kPrefixRoom + 1];
    // The receiver queued the replay; with a secret, not for a transfer longer than it
    // announced (its seal lies past what the receiver reads, so it is refused).
    bool queued = TakeMessage(msg, prefix);
    if (!queued && !FuzzAuthenticated()) abort();
    if (queued) TraiterRequete(msg);
  }
  if (creation != nullptr) ThreadStop(creation);
  BulkRelease(&c);
  if (!StoreOpen()) abort();
  ResetStore();
  ResetPositionValues();
  return 0;
}
