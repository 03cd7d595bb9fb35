// The field tables and the parity matrix, built once per test process as at start-up.
#include <gtest/gtest.h>

#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/matrix.h"

namespace {
class CodingTables : public testing::Environment {
 public:
  void SetUp() override {
    BuildGfTables();
    BuildParityMatrix();
  }
};
const testing::Environment* const Tables = testing::AddGlobalTestEnvironment(new CodingTables);
}  // namespace
