#include "parity_bucket/coding/matrix.h"

#include <cstdio>
#include <cstring>

#include "parity_bucket/coding/gf.h"
#include "platform/console.h"

uint16_t ParityMatrix[kGroupSize][ParityMatrixColumns];

// Logs of the pivot row, reused for the other rows of each elimination step.
static uint16_t PivotRowLog[ParityMatrixColumns];

// row *= the symbol whose log is factorLog (zero entries stay zero).
static void ScaleRow(uint16_t* row, uint16_t factorLog) {
  for (int c = 0; c < ParityMatrixColumns; ++c) {
    uint16_t x = row[c];
    row[c] = x == 0 ? 0 : GfExp[GfLog[x] + factorLog];
  }
}

void BuildParityMatrix() {
  // Extended Vandermonde matrix: column j is (1, j, j^2, j^3, ...) for every symbol j, and the
  // last column is the point at infinity (0, ..., 0, 1).
  for (int j = 0; j < ParityMatrixColumns - 1; ++j) {
    uint16_t s = uint16_t(j);
    ParityMatrix[0][j] = 1;
    for (int r = 1; r < kGroupSize; ++r) ParityMatrix[r][j] = GfMul(s, ParityMatrix[r - 1][j]);
  }
  const int last = ParityMatrixColumns - 1;
  for (int r = 0; r < kGroupSize; ++r) ParityMatrix[r][last] = r == kGroupSize - 1 ? 1 : 0;

  // Gauss-Jordan on the data columns, over the whole rows. They are the points 0 .. kGroupSize - 1,
  // whose leading minors are Vandermonde determinants of distinct points: no pivot is zero.
  for (int i = 0; i < kGroupSize; ++i) {
    uint16_t* pivotRow = ParityMatrix[i];
    ScaleRow(pivotRow, uint16_t(GfOrder - GfLog[pivotRow[i]]));
    for (int c = 0; c < ParityMatrixColumns; ++c) PivotRowLog[c] = GfLog[pivotRow[c]];
    for (int r = 0; r < kGroupSize; ++r) {
      if (r == i) continue;
      uint16_t* row = ParityMatrix[r];
      uint16_t f = row[i];
      if (f == 0) continue;
      uint16_t fLog = GfLog[f];
      for (int c = 0; c < ParityMatrixColumns; ++c) {
        uint16_t l = PivotRowLog[c];
        if (l != GfZeroLog) row[c] ^= GfExp[l + fLog];
      }
    }
  }

  // Row normalisation makes the column of level 0 all ones; restoring the identity part only
  // rescales the data positions, which keeps every square submatrix of the parity part
  // non-singular.
  for (int r = 0; r < kGroupSize; ++r) {
    ScaleRow(ParityMatrix[r], uint16_t(GfOrder - GfLog[ParityMatrix[r][ParityColumn(0)]]));
    ParityMatrix[r][r] = 1;
  }

  // Column normalisation makes row 0 all ones: position 0 enters every level unchanged.
  for (int c = ParityColumn(1); c < ParityMatrixColumns; ++c) {
    uint16_t inverseLog = uint16_t(GfOrder - GfLog[ParityMatrix[0][c]]);
    for (int r = 0; r < kGroupSize; ++r) {
      uint16_t x = ParityMatrix[r][c];
      ParityMatrix[r][c] = x == 0 ? 0 : GfExp[GfLog[x] + inverseLog];
    }
  }
}

namespace {
// The printout: its title, a line of kParityLevels entries of "%.4x\t" per data position, the end.
constexpr int kMatrixTextRoom = 160;
static_assert(24 + kGroupSize * (kParityLevels * 5 + 2) + 2 < kMatrixTextRoom, "the parity matrix printout fits");
}  // namespace

int FormatParityMatrix(char* out, int cap) {
  char text[kMatrixTextRoom];
  int n = snprintf(text, sizeof text, "\n\tParity Matrix ...\n\n\t");
  for (int i = 0; i < kGroupSize; ++i) {
    for (int l = 0; l < kParityLevels; ++l)
      n += snprintf(text + n, sizeof text - n, "%.4x\t", ParityMatrix[i][ParityColumn(l)]);
    n += snprintf(text + n, sizeof text - n, "\n\t");
  }
  n += snprintf(text + n, sizeof text - n, "\n");
  if (cap > 0) {
    int kept = n < cap ? n : cap - 1;
    memcpy(out, text, size_t(kept));
    out[kept] = '\0';
  }
  return n;
}

void PrintParityMatrix() {
  char text[kMatrixTextRoom];
  int n = FormatParityMatrix(text, sizeof text);
  ConsoleWrite(text, size_t(n));
}
