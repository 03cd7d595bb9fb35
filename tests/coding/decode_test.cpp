/*
 * Checks that the data records of a group come back from any four surviving columns of the parity
 * matrix, where columns 0 to 3 are the data positions and 4 + L is parity level L. The first tests
 * take the steps singly: inverting the selected columns, encoding symbols and finding a column in
 * a list. The GroupDecoding fixture then joins them, making the survivors' fields from random
 * records, inverting their columns, taking the logarithms of the inverse and comparing each
 * decoded field with its record. The field tables and the matrix must be built before any test
 * runs. Making a parity field also sets the process-wide parity level.
 */
#include "parity_bucket/coding/decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/matrix.h"

namespace {

// The caller's work matrix: storage of four rows and the pointer array handed to the call.
struct WorkMatrix {
  // Each row is eight wide: after the inversion the left four entries hold the identity and the
  // right four the inverse.
  uint16_t storage[4][8];
  uint16_t* rows[4];
  WorkMatrix() {
    for (int r = 0; r < 4; ++r) {
      std::fill(storage[r], storage[r] + 8, uint16_t(0xA5A5));  // contents on entry do not matter
      rows[r] = storage[r];
    }
  }
  // Rows are exchanged by swapping pointers, so a pointer that has left its own storage row shows
  // that an exchange took place. Results must therefore be read through rows, not storage.
  bool Exchanged() const {
    for (int r = 0; r < 4; ++r) {
      if (rows[r] != storage[r]) return true;
    }
    return false;
  }
};

struct InversionCase {
  const char* name;
  int32_t columns[4];
  // Whether the elimination has to exchange rows. Columns {1, 0, 2, 3} start with a zero in the
  // first pivot place, so they do.
  bool exchanged;
  // When false, expected is not read and the product with the selected columns is the check on the
  // inverse.
  bool hasExpected;
  uint16_t expected[4][4];  // A^-1, row j pairing with the j-th selected column
};

const InversionCase InversionCases[] = {
    {"all data alive", {0, 1, 2, 3}, false, true, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
    {"two data swapped", {1, 0, 2, 3}, true, true, {{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
    // d0 = s0 + s1 + s2 + s3, d1 = s0, d2 = s1, d3 = s2.
    {"data 0 lost, XOR alive", {1, 2, 3, 4}, true, true, {{1, 1, 0, 0}, {1, 0, 1, 0}, {1, 0, 0, 1}, {1, 0, 0, 0}}},
    {"data and parity interleaved", {0, 4, 1, 5}, false, false, {}},
    {"data 0 and 3 lost", {1, 2, 4, 5}, true, false, {}},
    {"all data lost", {4, 5, 6, 7}, false, false, {}},
    {"widest levels", {4 + MaxParityLevel, 4 + 1000, 3, 0}, true, false, {}},
};

TEST(InvertSelection, GivesTheInverseReadThroughTheRowPointers) {
  for (const InversionCase& c : InversionCases) {
    SCOPED_TRACE(c.name);
    WorkMatrix w;
    ASSERT_TRUE(InvertSelection(w.rows, c.columns));
    EXPECT_EQ(w.Exchanged(), c.exchanged);
    // Sorted, the four pointers must be the four storage rows again; a row lost or held twice
    // would show here.
    uint16_t* sorted[4] = {w.rows[0], w.rows[1], w.rows[2], w.rows[3]};
    std::sort(sorted, sorted + 4);
    for (int r = 0; r < 4; ++r) ASSERT_EQ(sorted[r], w.storage[r]) << "the pointers must stay a permutation";
    for (int j = 0; j < 4; ++j) {
      for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(w.rows[j][t], j == t ? 1 : 0) << "left half, row " << j << " entry " << t;
        if (c.hasExpected) {
          EXPECT_EQ(w.rows[j][4 + t], c.expected[j][t]) << "row " << j << " entry " << 4 + t;
        }
        // (A^-1 x A)[j][t] = sum over r of A^-1[j][r] x A[r][t], A[r][t] the matrix at column t.
        uint16_t product = 0;
        // Addition in the field is XOR, so the sum of products needs no carry.
        for (int r = 0; r < 4; ++r) product ^= GfMul(w.rows[j][4 + r], ParityMatrix[r][c.columns[t]]);
        EXPECT_EQ(product, j == t ? 1 : 0) << "A^-1 x A at " << j << "," << t;
      }
    }
  }
}

TEST(InvertSelection, RefusesRepeatedOrUnknownColumns) {
  // Column 5 twice makes two equal columns, and such a matrix has no inverse.
  const int32_t repeated[4] = {4, 5, 5, 6};
  WorkMatrix w;
  EXPECT_FALSE(InvertSelection(w.rows, repeated));
  // The nearest values outside the matrix on either side. They must be refused before the work
  // matrix is touched, hence the check of the fill value below.
  for (const int32_t bad : {-1, ParityMatrixColumns}) {
    const int32_t columns[4] = {0, 1, 2, bad};
    WorkMatrix untouched;
    EXPECT_FALSE(InvertSelection(untouched.rows, columns)) << bad;
    EXPECT_FALSE(untouched.Exchanged());
    for (int r = 0; r < 4; ++r) {
      for (int e = 0; e < 8; ++e) EXPECT_EQ(untouched.storage[r][e], 0xA5A5);
    }
  }
}

TEST(EncodeColumns, DataColumnsAndTheXorLevel) {
  const uint16_t data[4] = {0x1234, 0x0000, 0xFFFF, 0x8001};
  const int32_t columns[5] = {4, 0, 1, 2, 3};
  uint16_t out[5];
  ASSERT_TRUE(EncodeColumns(5, columns, data, out));
  // Column 4 is level 0, the plain XOR: 0x1234 ^ 0x0000 ^ 0xFFFF ^ 0x8001 = 0x6DCA.
  EXPECT_EQ(out[0], data[0] ^ data[1] ^ data[2] ^ data[3]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[1 + i], data[i]);

  // The valid column comes first, so kept[0] stays 7 only if the whole list is checked before
  // anything is written.
  const int32_t bad[2] = {4, ParityMatrixColumns};
  uint16_t kept[2] = {7, 7};
  EXPECT_FALSE(EncodeColumns(2, bad, data, kept));
  EXPECT_EQ(kept[0], 7);
}

TEST(IndexOfColumn, FirstMatchOrMinusOne) {
  const int32_t list[4] = {1, 4, 5, 6};
  const int32_t repeated[4] = {4, 4, 5, 6};
  struct {
    int32_t column;
    const int32_t* list;
    int expected;
  } cases[] = {{5, list, 2}, {1, list, 0}, {0, list, -1}, {4, repeated, 0}};
  for (const auto& c : cases) EXPECT_EQ(IndexOfColumn(c.column, c.list), c.expected) << c.column;
}

// Random records of the four data positions, their parity computed the way the store does it
// (SetParityLevel, then GfMulAddField of each position into a zeroed field), and any four
// surviving columns must give back every data field exactly.
class GroupDecoding : public testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(4242);
    for (int i = 0; i < 4; ++i) {
      for (int b = 0; b < kRecordSize; ++b) data[i][b] = uint8_t(rng());
      // Zero symbols have no logarithm and need their own handling. Starting at k = i puts them at
      // different symbols in each position: 0, 9, 18 in the first, 1, 10, 19 in the second.
      for (int k = i; k < kFieldSymbols; k += 9) data[i][2 * k] = data[i][2 * k + 1] = 0;
    }
  }

  // Gives the field a surviving bucket of this column would hold. It returns void because
  // ASSERT_TRUE can only be used in a void function.
  void FieldOfColumn(int32_t column, uint8_t* out) {
    if (column < 4) {
      memcpy(out, data[column], kRecordSize);
      return;
    }
    ASSERT_TRUE(SetParityLevel(column - 4));
    // GfMulAddField adds to what is there, so the sum must start from zero.
    memset(out, 0, kRecordSize);
    for (int i = 0; i < 4; ++i) GfMulAddField(out, data[i], i);
  }

  void ExpectDecodes(const int32_t columns[4]) {
    SCOPED_TRACE(testing::Message() << "columns " << columns[0] << " " << columns[1] << " " << columns[2] << " "
                                    << columns[3]);
    uint8_t fields[4][kRecordSize];
    const uint8_t* sources[4];
    for (int j = 0; j < 4; ++j) {
      FieldOfColumn(columns[j], fields[j]);
      // sources[j] must belong to columns[j], because row j of the inverse holds the factors for
      // that column.
      sources[j] = fields[j];
    }
    WorkMatrix w;
    ASSERT_TRUE(InvertSelection(w.rows, columns));
    uint16_t logs[4][4];
    InverseLogs(w.rows, logs);
    for (int t = 0; t < 4; ++t) {
      uint8_t rebuilt[kRecordSize];
      DecodeField(logs, sources, t, rebuilt);
      ASSERT_EQ(memcmp(rebuilt, data[t], kRecordSize), 0) << "position " << t;
    }
  }

  uint8_t data[4][kRecordSize];
};

TEST_F(GroupDecoding, StoreParityMatchesTheMatrixColumns) {
  for (int32_t level : {0, 1, 3, 1000, MaxParityLevel}) {
    uint8_t parity[kRecordSize];
    FieldOfColumn(4 + level, parity);
    const int32_t column = 4 + level;
    for (int k = 0; k < kFieldSymbols; ++k) {
      uint16_t d[4], expected;
      // Symbols are stored low byte first; the shift binds tighter than the OR.
      for (int i = 0; i < 4; ++i) d[i] = uint16_t(data[i][2 * k] | data[i][2 * k + 1] << 8);
      ASSERT_TRUE(EncodeColumns(1, &column, d, &expected));
      ASSERT_EQ(uint16_t(parity[2 * k] | parity[2 * k + 1] << 8), expected) << "level " << level << " symbol " << k;
    }
  }
}

TEST_F(GroupDecoding, AnyFourOfTheFirstEightColumns) {
  int choices = 0;
  for (int32_t a = 0; a < 8; ++a)
    for (int32_t b = a + 1; b < 8; ++b)
      for (int32_t c = b + 1; c < 8; ++c)
        for (int32_t d = c + 1; d < 8; ++d) {
          // The listing order of the survivors should not matter: use a rotated one as well.
          const int32_t columns[4] = {a, b, c, d}, rotated[4] = {d, a, c, b};
          ExpectDecodes(columns);
          ExpectDecodes(rotated);
          ++choices;
        }
  // Four out of eight: 8 x 7 x 6 x 5 / 24 = 70.
  EXPECT_EQ(choices, 70);
}

TEST_F(GroupDecoding, WideColumns) {
  const int32_t last = ParityMatrixColumns - 1;
  const int32_t fixed[][4] = {
      {4 + 1000, last, 0, 2},
      {last - 3, last - 2, last - 1, last},
      {1, 4 + 1000, last, 3},
      {4, 4 + 1000, 4 + 32767, last},
  };
  for (const auto& columns : fixed) ExpectDecodes(columns);

  std::mt19937 rng(65532);
  for (int trial = 0; trial < 300; ++trial) {
    int32_t columns[4];
    int dataCount = trial % 4;  // 0 to 3 surviving data buckets, the rest parity
    for (int j = 0; j < 4;) {
      int32_t candidate = j < dataCount ? int32_t(rng() % 4) : int32_t(4 + rng() % (MaxParityLevel + 1));
      // A repeated column would make the selection singular, so draw again; j advances only when a
      // new column is stored.
      if (std::find(columns, columns + j, candidate) != columns + j) continue;
      columns[j++] = candidate;
    }
    // Without this the data columns would always stand before the parity ones.
    std::shuffle(columns, columns + 4, rng);
    ExpectDecodes(columns);
  }
}

}  // namespace
