// The parity bucket's dispatcher fed one datagram at a time, on a worker thread as the server
// hands it over: an enrolled server of group 1 (entity 7), whose store is emptied before every
// input, at level 1, or at level 0 (XOR) for an input of odd length; its sends are captured. No member ever answers: a request that waits for them (a
// creation, a recovery) is stopped after kPeerWaitMs, as the server's stop would end it.
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/pb_fuzz_support.h"
#include "parity_bucket/base/collection.h"
#include "parity_bucket/base/guard.h"
#include "parity_bucket/base/rank_turns.h"
#include "parity_bucket/base/server_state.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/matrix.h"
#include "parity_bucket/runtime/dispatcher.h"
#include "parity_bucket/runtime/enrolment.h"
#include "parity_bucket/store/store.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "protocol/server_table.h"
#include "wire/message.h"

namespace {
constexpr int kPeerWaitMs = 200;
Event* Handled = nullptr;

void Worker(void* msg) {
  // As the queue does when a worker takes it: a store message of one rank gets its turn.
  NumberRankMessage(static_cast<const char*>(msg));
  TraiterRequete(static_cast<const char*>(msg));
  EndRankTurn();
  EventSet(Handled);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  FuzzInDir in;
  FuzzParityBasics();
  GuardOpen(&WorkerGuard);
  ConfirmationEvent = EventCreate(false);
  Handled = EventCreate(false);
  CollectionSetup();
  ResetPositionValues();
  FuzzParityMember();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInDir in;
  // What messages 13, 22 and 81 change: every input starts from the same server.
  EntityNumber = 7;
  ConfirmedEntityNumber = 7;
  GroupNumber = 1;
  int level = size % 2 == 1 ? 0 : 1;
  if (ParityLevel.load() != level) SetParityLevel(level);
  char msg[400];
  FuzzMessage(data, size, msg);
  // A worker hands over only what carries the prefix.
  char prefix[kPrefixRoom + 1];
  ReadPrefix(msg, prefix);
  if (strcmp(prefix, kPrefix) == 0) {
    EventReset(Handled);
    OsThread* t = ThreadStart(Worker, msg);
    if (t == nullptr) abort();
    EventWait(Handled, kPeerWaitMs);
    ThreadStop(t);
  }
  if (!StoreOpen()) abort();
  ResetStore();
  ResetPositionValues();  // what messages set of the positions (listings run up to MaxRank)
  return 0;
}
