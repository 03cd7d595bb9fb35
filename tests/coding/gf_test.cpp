/*
 * Checks the arithmetic of the 16-bit field in layers, each resting on the one before. The
 * logarithm and antilogarithm tables come first, then GfMul against a bitwise polynomial product,
 * then GfMulAdd against GfMul, and last the whole-field GfMulAddField against GfMulAdd. The tables
 * and the parity matrix must be built before any test runs. The multiply-add functions take their
 * coefficients from the process-wide level, so each test calls SetParityLevel first.
 */
#include "parity_bucket/coding/gf.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "parity_bucket/coding/matrix.h"

namespace {

// Product of two symbols as polynomials over GF(2), reduced by x^16 + x^12 + x^3 + x + 1:
// an independent check of the tables.
uint16_t PolynomialProduct(uint16_t a, uint16_t b) {
  // Two 16-bit factors reach at most bit 15 + 15 = 30, which fits in 32 bits.
  uint32_t product = 0;
  for (int bit = 0; bit < 16; ++bit) {
    if (b >> bit & 1) product ^= uint32_t(a) << bit;
  }
  // Works from the top down, since clearing a bit may set lower ones that still need reducing. For
  // 2 x 0x8000 the product 0x10000 becomes 0x10000 ^ 0x1100B = 0x100B.
  for (int bit = 30; bit >= 16; --bit) {
    if (product >> bit & 1) product ^= 0x1100Bu << (bit - 16);
  }
  return uint16_t(product);
}

TEST(GfTables, CheckValues) {
  struct Case {
    const char* what;
    uint32_t got;
    uint32_t expected;
  } cases[] = {
      {"GfExp[16]", GfExp[16], 0x100B},
      {"GfExp[17]", GfExp[17], 0x2016},
      {"GfExp[20]", GfExp[20], 0x10BB},
      {"GfExp[65535]", GfExp[65535], 1},
      {"GfLog[0]", GfLog[0], 0xFFFF},
      {"GfLog[1]", GfLog[1], 0},
      {"GfLog[2]", GfLog[2], 1},
      {"GfMul(2, 0x8000)", GfMul(2, 0x8000), 0x100B},
      {"GfDiv(1, 2)", GfDiv(1, 2), 0x8805},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(GfTables, AntilogsAreEveryNonZeroSymbolOnceAndLogsInvertThem) {
  std::vector<bool> seen(65536, false);
  for (int k = 0; k < GfOrder; ++k) {
    uint16_t v = GfExp[k];
    ASSERT_NE(v, 0) << "k=" << k;
    ASSERT_FALSE(seen[v]) << "GfExp repeats " << v << " at k=" << k;
    seen[v] = true;
    ASSERT_EQ(GfLog[v], k);
    // The second copy lets the sum of two logarithms index the table without being reduced first.
    ASSERT_EQ(GfExp[k + GfOrder], v) << "second copy differs at k=" << k;
  }
}

TEST(GfArithmetic, ProductIsThePolynomialProductAndDivisionUndoesIt) {
  std::mt19937 rng(2016);
  for (int n = 0; n < 200000; ++n) {
    uint16_t a = uint16_t(rng()), b = uint16_t(rng());
    ASSERT_EQ(GfMul(a, b), PolynomialProduct(a, b)) << a << " * " << b;
    if (b != 0) {
      ASSERT_EQ(GfDiv(GfMul(a, b), b), a) << a << " * " << b << " / " << b;
    }
  }
}

TEST(GfArithmetic, ZeroAndOneOperands) {
  // The counter is wider than a symbol: a 16-bit one would wrap after 0xFFFF and the loop would
  // not end.
  for (uint32_t v = 0; v <= 0xFFFF; ++v) {
    uint16_t x = uint16_t(v);
    ASSERT_EQ(GfMul(0, x), 0) << x;
    ASSERT_EQ(GfMul(x, 0), 0) << x;
    ASSERT_EQ(GfMul(1, x), x) << x;
    ASSERT_EQ(GfDiv(0, x), 0) << x;  // including 0 / 0
    ASSERT_EQ(GfDiv(x, 0), x) << x;  // the divisor is not tested
    if (x != 0) {
      ASSERT_EQ(GfDiv(x, x), 1) << x;
    }
  }
}

// At each level, GfMulAdd adds the level's matrix coefficient of the position times the symbol.
TEST(ParityLevel, MulAddUsesTheLevelsColumn) {
  std::mt19937 rng(7);
  for (int32_t level : {0, 1, 2, 3, 1000, MaxParityLevel}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    ASSERT_TRUE(SetParityLevel(level));
    EXPECT_EQ(ParityLevel.load(), level);
    EXPECT_EQ(XorOnly.load(), level == 0);
    for (int i = 0; i < 4; ++i) {
      uint16_t coef = ParityMatrix[i][4 + level];
      if (level == 0 || i == 0) {
        // The logarithm of 1 is 0. Level 0 has coefficient 1 at every position, and position 0 has
        // it at every level.
        EXPECT_EQ(LevelCoefLog[i].load(), 0) << "coefficient 1 at position " << i;
      }
      for (int n = 0; n < 2000; ++n) {
        // The first 100 rounds use a zero symbol, which must leave acc as it was.
        uint16_t s = n < 100 ? 0 : uint16_t(rng()), acc = uint16_t(rng());
        ASSERT_EQ(GfMulAdd(s, i, acc), acc ^ GfMul(coef, s)) << "position " << i << " s " << s;
        if (level == 0) {
          ASSERT_EQ(GfMulAdd(s, i, acc), acc ^ s);
        }
      }
    }
  }
}

TEST(ParityLevel, LevelOutsideTheMatrixChangesNothing) {
  // Level 1 is not XOR-only, so a refused call that still reset the state to level 0 would be
  // noticed.
  ASSERT_TRUE(SetParityLevel(1));
  uint16_t before[4];
  for (int i = 0; i < 4; ++i) before[i] = LevelCoefLog[i];
  // INT_MAX is here because adding 4 to it for the column number would overflow; the level has to
  // be refused before that.
  for (int32_t bad : {-1, MaxParityLevel + 1, INT_MAX, INT_MIN}) {
    EXPECT_FALSE(SetParityLevel(bad)) << bad;
    EXPECT_EQ(ParityLevel.load(), 1);
    EXPECT_FALSE(XorOnly.load());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(LevelCoefLog[i].load(), before[i]);
  }
}

// The whole-field helper must be the per-symbol GfMulAdd over the 50 little-endian symbols,
// zero symbols included, and a plain XOR where the coefficient is 1.
TEST(ParityLevel, FieldMulAddIsSymbolwiseMulAdd) {
  std::mt19937 rng(11);
  for (int32_t level : {0, 1, MaxParityLevel}) {
    ASSERT_TRUE(SetParityLevel(level));
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(testing::Message() << "level " << level << " position " << i);
      uint8_t acc[kRecordSize], data[kRecordSize];
      for (int b = 0; b < kRecordSize; ++b) {
        acc[b] = uint8_t(rng());
        data[b] = uint8_t(rng());
      }
      for (int k = 0; k < kFieldSymbols; k += 7) data[2 * k] = data[2 * k + 1] = 0;
      // Byte 3 is the high byte of symbol 1 and byte 6 the low byte of symbol 3. Neither symbol is
      // zero as a whole unless its other byte is too.
      data[3] = 0;  // symbols with one zero byte
      data[6] = 0;
      uint8_t field[kRecordSize];
      // Works on a copy, because the loop below still needs the original acc to compute what each
      // symbol should be.
      std::copy(acc, acc + kRecordSize, field);
      GfMulAddField(field, data, i);
      for (int k = 0; k < kFieldSymbols; ++k) {
        uint16_t s = uint16_t(data[2 * k] | data[2 * k + 1] << 8);
        uint16_t a = uint16_t(acc[2 * k] | acc[2 * k + 1] << 8);
        uint16_t expected = GfMulAdd(s, i, a);
        ASSERT_EQ(field[2 * k], uint8_t(expected)) << "symbol " << k;
        ASSERT_EQ(field[2 * k + 1], uint8_t(expected >> 8)) << "symbol " << k;
        if (level == 0 || i == 0) {
          ASSERT_EQ(expected, a ^ s) << "symbol " << k;
        }
      }
    }
  }
}

}  // namespace
