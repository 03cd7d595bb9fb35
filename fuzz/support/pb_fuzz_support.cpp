#include "fuzz/support/pb_fuzz_support.h"

#include <cstdlib>

#include "fuzz/support/fuzz_support.h"
#include "parity_bucket/base/guard.h"
#include "parity_bucket/base/server_state.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/matrix.h"
#include "parity_bucket/recovery/report_tails.h"
#include "parity_bucket/store/store.h"
#include "wire/delivery.h"

void FuzzParityBasics() {
  BuildGfTables();
  BuildParityMatrix();
  GuardOpen(&StoreGuard);
  SetStoreClearedHook(ResetTails);  // as the server's start-up does
}

void FuzzParityMember() {
  FuzzOpenServerTable();
  EntityNumber = 7;
  ConfirmedEntityNumber = 7;
  GroupNumber = 1;
  SetParityLevel(1);
  // The messages it sends numbered go out plain, as no confirmation can come back: captured like
  // the others.
  DeliveryStart(&SocketEnvoi);
  if (!OpenStore()) abort();
}
