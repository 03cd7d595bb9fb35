// The parity bucket's dispatcher fed one datagram at a time, as a worker hands it over: an
// enrolled server of group 1, level 1, whose store is emptied before every input; its sends are
// captured.
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/matrix.h"
#include "parity_bucket/creation/collection.h"
#include "parity_bucket/runtime/dispatcher.h"
#include "parity_bucket/runtime/enrolment.h"
#include "parity_bucket/runtime/guard.h"
#include "parity_bucket/runtime/server_state.h"
#include "parity_bucket/store/store.h"
#include "platform/sync.h"
#include "wire/catalogue.h"
#include "wire/fields.h"
#include "wire/message.h"
#include "wire/server_table.h"

namespace {
// A timing run makes one search or recovery per key of its run: an administrative batch that
// holds its worker for its whole length by design. Runs of more than 64 keys add time, not
// parsing, and are left out.
bool LongTimingRun(const char* msg) {
  struct Run {
    int id;
    const char* layout;
    int countField;
  } const runs[] = {{kMsgTimedSearch, kLayoutTimedSearch, 1},
                    {kMsgTimedRecoverRS, kLayoutRecoverRS, 7},
                    {kMsgTimedRecoverXor, kLayoutRecoverXor, 4}};
  int id;
  if (!ReadMessageId(msg, &id)) return false;
  for (const Run& r : runs) {
    MessageFields f;
    if (id == r.id && ReadFields(msg, r.layout, &f)) return f.num[r.countField] > 64;
  }
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  FuzzInDir in;
  BuildGfTables();
  BuildParityMatrix();
  GuardOpen(&StoreGuard);
  GuardOpen(&WorkerGuard);
  ConfirmationEvent = EventCreate(false);
  CollectionSetup();
  ResetPositionValues();
  const ServerTableTexts texts = {"\ntable open\n", "table mapping\n", "table view\n"};
  if (!OpenServerTable(kServerTableBytesParity, texts)) abort();
  EntityNumber = 7;
  ConfirmedEntityNumber = 7;
  GroupNumber = 1;
  SetParityLevel(1);
  if (!OpenStore()) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInDir in;
  char msg[400];
  FuzzMessage(data, size, msg);
  // A worker hands over only what carries the prefix.
  char prefix[kPrefixRoom + 1];
  ReadPrefix(msg, prefix);
  if (strcmp(prefix, kPrefix) == 0 && !LongTimingRun(msg)) TraiterRequete(msg);
  if (!StoreOpen()) abort();
  ResetStore();
  ResetPositionValues();  // what messages set of the positions (listings run up to MaxRank)
  return 0;
}
