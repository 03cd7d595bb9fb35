// What every bucket recovery decodes with: the choice of sources and the rebuilt fields, for
// random groups and random losses, against parity computed straight from the matrix.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/matrix.h"
#include "parity_bucket/recovery/bucket_plan.h"

namespace {
class BucketPlan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    BuildGfTables();
    BuildParityMatrix();
  }
};

// Parity of level l over the four data fields, symbol by symbol.
void Parity(int level, const uint8_t data[4][100], uint8_t out[100]) {
  for (int k = 0; k < 50; ++k) {
    uint16_t p = 0;
    for (int i = 0; i < 4; ++i) p ^= GfMul(ParityMatrix[i][4 + level], uint16_t(data[i][2 * k] | data[i][2 * k + 1] << 8));
    out[2 * k] = uint8_t(p);
    out[2 * k + 1] = uint8_t(p >> 8);
  }
}

TEST_F(BucketPlan, RebuildsEveryLostMemberOfRandomGroupsByteForByte) {
  std::mt19937 rng(20261218);
  int refused = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    int parityCount = 1 + int(rng() % 4);
    uint8_t data[4][100] = {};
    int32_t keys[4];
    for (int i = 0; i < 4; ++i) {
      keys[i] = rng() % 5 == 0 ? -1 : int32_t(rng() % 100000) - 10;
      if (keys[i] == -1) continue;  // no record: a zero field
      // Full-range symbols, and now and then a record text ended by zeros.
      int len = rng() % 3 == 0 ? int(rng() % 100) : 100;
      for (int b = 0; b < len; ++b) data[i][b] = uint8_t(rng());
    }
    uint8_t parity[4][100];
    for (int l = 0; l < parityCount; ++l) Parity(l, data, parity[l]);
    char db[5] = "1111", pb[5] = "1111";
    int lost = 0;
    for (int i = 0; i < 4; ++i) {
      if (rng() % 3 == 0) db[i] = '0', lost++;
    }
    for (int l = 0; l < parityCount; ++l) {
      if (rng() % 3 == 0) pb[l] = '0', lost++;
    }
    GroupEntities members;
    RecoveryPlan plan;
    const char* why = nullptr;
    bool ok = BuildRecoveryPlan(db, pb, parityCount, members, &plan, &why);
    ASSERT_EQ(ok, lost <= parityCount) << db << " " << pb << " " << parityCount << " " << (why ? why : "");
    if (!ok) {
      refused++;
      continue;
    }
    // Parity buckets come first among the sources.
    for (int k = 1; k < 4; ++k) ASSERT_TRUE(plan.sources[k - 1].Column >= 4 || plan.sources[k].Column < 4);
    uint8_t fields[4][100];
    const uint8_t* sources[4] = {fields[0], fields[1], fields[2], fields[3]};
    for (int k = 0; k < 4; ++k) {
      int c = plan.sources[k].Column;
      memcpy(fields[k], c < 4 ? data[c] : parity[c - 4], 100);
    }
    uint8_t rebuilt[4][100];
    memset(rebuilt, 0xAB, sizeof rebuilt);
    RebuildDataFields(plan, sources, keys, true, rebuilt);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(0, memcmp(rebuilt[i], data[i], 100)) << "position " << i << " " << db << pb;
    for (int j = 0; j < plan.lostLevelCount; ++j) {
      uint8_t p[100];
      EncodeParityField(plan.lostLevels[j], rebuilt, p);
      ASSERT_EQ(0, memcmp(p, parity[plan.lostLevels[j]], 100)) << "level " << plan.lostLevels[j];
    }
  }
  EXPECT_GT(refused, 0);  // losses beyond reach were drawn too
}

TEST_F(BucketPlan, AvailableDataLeftOutByParitySourcesIsDecodedForTheLostParity) {
  // Level 0 serves, level 1 is lost, every data bucket is there: the sources are column 4 and
  // positions 0 to 2, and position 3 must still come out right.
  RecoveryPlan plan;
  const char* why = nullptr;
  ASSERT_TRUE(BuildRecoveryPlan("1111", "10", 2, GroupEntities(), &plan, &why));
  EXPECT_EQ(plan.sources[0].Column, 4);
  EXPECT_EQ(plan.sources[3].Column, 2);
  EXPECT_EQ(plan.missingCount, 0);
  ASSERT_EQ(plan.lostLevelCount, 1);
  EXPECT_TRUE(plan.decodes[3]);
  EXPECT_FALSE(plan.decodes[0]);
}

TEST_F(BucketPlan, RequestWordsThatSayNothingSoundAreRefused) {
  struct Case {
    const char* db;
    const char* pb;
    int parityCount;
  } cases[] = {
      {"111", "1", 1},     // three data flags
      {"11111", "1", 1},   // five
      {"0111", "", 1},     // fewer parity flags than parity buckets
      {"0011", "1", 1},    // two lost, one parity bucket
      {"0111", "1", 5},    // more parity buckets than levels
      {"0111", "1", -1},
  };
  for (const Case& c : cases) {
    RecoveryPlan plan;
    const char* why = nullptr;
    EXPECT_FALSE(BuildRecoveryPlan(c.db, c.pb, c.parityCount, GroupEntities(), &plan, &why)) << c.db << " " << c.pb;
    EXPECT_NE(why, nullptr);
  }
}

TEST(SpareAddresses, OnlyDottedAddressesWithinTheirRoomAreTaken) {
  struct Case {
    const char* list;
    int n;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"127.0.0.1|10.0.0.2|", 1, "10.0.0.2"},
      {"255.255.255.255|", 0, "255.255.255.255"},
      {"127.0.0.1|", 1, nullptr},             // fewer addresses than lost positions
      {"127.0.0.1", 0, nullptr},              // no bar
      {"256.0.0.1|", 0, nullptr},
      {"1.2.3|", 0, nullptr},
      {"1.2.3.4.5|", 0, nullptr},
      {"host.example|", 0, nullptr},
      {"0001.2.3.4|", 0, nullptr},
      {"1111.222.333.44|", 0, nullptr},
      {"|", 0, nullptr},
  };
  for (const Case& c : cases) {
    char out[16];
    bool ok = SpareAddressAt(c.list, c.n, out);
    EXPECT_EQ(ok, c.want != nullptr) << c.list;
    if (ok && c.want) {
      EXPECT_STREQ(out, c.want);
    }
  }
}
}  // namespace
