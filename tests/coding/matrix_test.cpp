#include "parity_bucket/coding/matrix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "parity_bucket/coding/gf.h"

namespace {

const char StartupPrintout[] =
    "\n\tParity Matrix ...\n\n\t"
    "0001\t0001\t0001\t0001\t\n\t"
    "0001\t7702\t35b6\tee07\t\n\t"
    "0001\t35b6\tcc06\t7802\t\n\t"
    "0001\tee07\t7802\tbb05\t\n\t"
    "\n";

TEST(ParityMatrix, StartupPrintout) {
  char text[256];
  int n = FormatParityMatrix(text, sizeof text);
  EXPECT_EQ(std::string(text, size_t(n)), StartupPrintout);
}

TEST(ParityMatrix, PrintoutTruncatesToTheBuffer) {
  char text[12];
  memset(text, 'x', sizeof text);
  int n = FormatParityMatrix(text, 10);
  EXPECT_EQ(n, int(strlen(StartupPrintout)));
  EXPECT_EQ(std::string(text), std::string(StartupPrintout, 9));
  EXPECT_EQ(text[10], 'x');
}

TEST(ParityMatrix, SystematicAndNormalised) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(ParityMatrix[r][c], r == c ? 1 : 0) << r << "," << c;
    EXPECT_EQ(ParityMatrix[r][4], 1) << "column 4, row " << r;
  }
  for (int c = 4; c < ParityMatrixColumns; ++c) {
    ASSERT_EQ(ParityMatrix[0][c], 1) << "row 0, column " << c;
    for (int r = 1; r < 4; ++r) ASSERT_NE(ParityMatrix[r][c], 0) << r << "," << c;
  }
}

// Starting from the Vandermonde columns (1, j, j^2, j^3) and (0, 0, 0, 1), reducing on the
// points 0..3 and normalising row 0 and column 4 to ones leaves, by Lagrange interpolation,
// P[r][c] = c (4 + r) / (4 (c + r)) for c < 65536 and (4 + r) / 4 for the point at infinity.
TEST(ParityMatrix, EveryColumnIsTheNormalisedExtendedVandermondeColumn) {
  for (int r = 0; r < 4; ++r) {
    uint16_t fourPlusR = uint16_t(4 ^ r);
    for (int c = 4; c < ParityMatrixColumns - 1; ++c) {
      uint16_t expected = GfDiv(GfMul(uint16_t(c), fourPlusR), GfMul(4, uint16_t(c ^ r)));
      ASSERT_EQ(ParityMatrix[r][c], expected) << r << "," << c;
    }
    EXPECT_EQ(ParityMatrix[r][ParityMatrixColumns - 1], GfDiv(fourPlusR, 4)) << "row " << r;
  }
}

}  // namespace
