// The field tables and the parity matrix, built once per test process as at start-up.
#include "tests/store/store_fixture.h"

namespace {
const testing::Environment* const Tables = testing::AddGlobalTestEnvironment(new TablesOnce);
}  // namespace
