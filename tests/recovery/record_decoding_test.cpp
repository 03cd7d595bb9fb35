// Encoding then recovering a record through the recovery's own source choice and decoding:
// for random records at random parity levels and every loss of up to four members of the
// group, every missing data field comes back byte for byte (zeros where a position holds no
// record), and a selection with fewer than four or repeated columns is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "parity_bucket/coding/decode.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/matrix.h"
#include "parity_bucket/recovery/record_recovery.h"
#include "parity_bucket/recovery/record_steps.h"

namespace {
typedef std::array<uint8_t, kRecordSize> Bytes;

class RecordDecoding : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    BuildGfTables();
    BuildParityMatrix();
  }
};

// The field of column c for the data fields of the four positions, computed symbol by symbol
// with the parity matrix (the data field itself for a data column).
Bytes ColumnField(const std::array<Bytes, 4>& data, int column) {
  Bytes out{};
  for (int k = 0; k < kFieldSymbols; ++k) {
    uint16_t sum = 0;
    for (int r = 0; r < 4; ++r) sum ^= GfMul(uint16_t(data[r][2 * k] | data[r][2 * k + 1] << 8), ParityMatrix[r][column]);
    out[2 * k] = uint8_t(sum);
    out[2 * k + 1] = uint8_t(sum >> 8);
  }
  return out;
}

TEST_F(RecordDecoding, EveryLossOfUpToFourMembersGivesBackTheRecords) {
  std::mt19937 rng(20261218);
  constexpr int kLevels = 9;  // parity levels 0..8
  for (int trial = 0; trial < 40; ++trial) {
    // The group's parity buckets: four distinct levels of 0..8, in level order.
    std::vector<int> levels(kLevels);
    for (int l = 0; l < kLevels; ++l) levels[l] = l;
    std::shuffle(levels.begin(), levels.end(), rng);
    levels.resize(4);
    std::sort(levels.begin(), levels.end());

    // Data of the rank; a position without a record (key -1) holds zeros.
    std::array<Bytes, 4> data{};
    int32_t keys[4];
    for (int p = 0; p < 4; ++p) {
      keys[p] = (rng() % 5 == 0) ? -1 : int32_t(rng() % 100000);
      if (keys[p] != -1)
        for (uint8_t& b : data[p]) b = uint8_t(rng());
    }
    std::vector<int> columns = {0, 1, 2, 3};
    for (int l : levels) columns.push_back(4 + l);
    std::vector<Bytes> held;
    for (int c : columns) held.push_back(ColumnField(data, c));

    for (int lost = 0; lost < 1 << 8; ++lost) {
      if (__builtin_popcount(lost) > 4) continue;
      char dbFlags[5] = "1111";
      char pbFlags[kLevels + 1];
      memset(pbFlags, '0', kLevels);  // levels the group has no bucket of
      pbFlags[kLevels] = '\0';
      for (int i = 0; i < 8; ++i) {
        bool alive = !(lost & 1 << i);
        if (i < 4) dbFlags[i] = alive ? '1' : '0';
        else pbFlags[levels[i - 4]] = alive ? '1' : '0';
      }
      SourceList sources;
      int missing[4], missingCount;
      ChooseSourcesRS(dbFlags, kLevels, pbFlags, &sources, missing, &missingCount);
      ASSERT_EQ(sources.Count, 4) << dbFlags << " " << pbFlags;
      int32_t sel[4];
      const uint8_t* fields[4];
      for (int k = 0; k < 4; ++k) {
        sel[k] = sources.Entries[k].Column;
        size_t at = std::find(columns.begin(), columns.end(), sel[k]) - columns.begin();
        ASSERT_LT(at, columns.size());
        ASSERT_FALSE(lost & 1 << at) << "a lost member was chosen as a source";
        fields[k] = held[at].data();
      }
      uint8_t out[4][kRecordSize];
      ASSERT_TRUE(DecodeMissingFields(sel, fields, keys, missing, missingCount, out));
      for (int i = 0; i < missingCount; ++i) {
        ASSERT_EQ(0, memcmp(out[i], data[missing[i]].data(), kRecordSize))
            << "trial " << trial << " flags " << dbFlags << " " << pbFlags << " position " << missing[i];
      }
    }
  }
}

TEST_F(RecordDecoding, SelectionsThatCannotBeDecodedAreRefused) {
  const int32_t keys[4] = {1, 2, 3, 4};
  uint8_t zeros[kRecordSize] = {};
  const uint8_t* fields[4] = {zeros, zeros, zeros, zeros};
  const int missing[1] = {1};
  struct Case {
    const char* name;
    int32_t columns[4];
  } cases[] = {
      {"repeated column", {0, 2, 2, 4}},
      {"column outside the matrix", {0, 2, 3, ParityMatrixColumns}},
      {"negative column", {-1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    uint8_t out[1][kRecordSize];
    memset(out, 0xAB, sizeof out);
    EXPECT_FALSE(DecodeMissingFields(c.columns, fields, keys, missing, 1, out)) << c.name;
    EXPECT_EQ(out[0][0], 0xAB) << c.name << ": nothing written";
  }
  // Three data buckets and no parity bucket marked available: three sources only.
  SourceList sources;
  int miss[4], missCount;
  ChooseSourcesRS("1011", 2, "00", &sources, miss, &missCount);
  EXPECT_EQ(sources.Count, 3);
  ASSERT_EQ(missCount, 1);
  EXPECT_EQ(miss[0], 1);
}
}  // namespace
