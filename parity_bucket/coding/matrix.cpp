#include "parity_bucket/coding/matrix.h"

#include <cstdio>
#include <cstring>

#include "parity_bucket/coding/gf.h"
#include "platform/console.h"

uint16_t ParityMatrix[4][ParityMatrixColumns];

// Logs of the pivot row, reused for the three other rows of each elimination step.
static uint16_t PivotRowLog[ParityMatrixColumns];

// row *= the symbol whose log is factorLog (zero entries stay zero).
static void ScaleRow(uint16_t* row, uint16_t factorLog) {
  for (int c = 0; c < ParityMatrixColumns; ++c) {
    uint16_t x = row[c];
    row[c] = x == 0 ? 0 : GfExp[GfLog[x] + factorLog];
  }
}

void BuildParityMatrix() {
  // Extended Vandermonde matrix: column j is (1, j, j^2, j^3) for every symbol j, and the last
  // column is the point at infinity (0, 0, 0, 1).
  for (int j = 0; j < ParityMatrixColumns - 1; ++j) {
    uint16_t s = uint16_t(j);
    ParityMatrix[0][j] = 1;
    ParityMatrix[1][j] = s;
    ParityMatrix[2][j] = GfMul(s, s);
    ParityMatrix[3][j] = GfMul(s, ParityMatrix[2][j]);
  }
  const int last = ParityMatrixColumns - 1;
  ParityMatrix[0][last] = 0;
  ParityMatrix[1][last] = 0;
  ParityMatrix[2][last] = 0;
  ParityMatrix[3][last] = 1;

  // Gauss-Jordan on columns 0..3, over the whole rows. Columns 0..3 are the points 0..3, whose
  // leading minors are Vandermonde determinants of distinct points: no pivot is zero.
  for (int i = 0; i < 4; ++i) {
    uint16_t* pivotRow = ParityMatrix[i];
    ScaleRow(pivotRow, uint16_t(GfOrder - GfLog[pivotRow[i]]));
    for (int c = 0; c < ParityMatrixColumns; ++c) PivotRowLog[c] = GfLog[pivotRow[c]];
    for (int r = 0; r < 4; ++r) {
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

  // Row normalisation makes column 4 all ones; restoring the identity part only rescales the
  // data positions, which keeps every square submatrix of the parity part non-singular.
  for (int r = 0; r < 4; ++r) {
    ScaleRow(ParityMatrix[r], uint16_t(GfOrder - GfLog[ParityMatrix[r][4]]));
    ParityMatrix[r][r] = 1;
  }

  // Column normalisation makes row 0 all ones: position 0 enters every level unchanged.
  for (int c = 5; c < ParityMatrixColumns; ++c) {
    uint16_t inverseLog = uint16_t(GfOrder - GfLog[ParityMatrix[0][c]]);
    for (int r = 0; r < 4; ++r) {
      uint16_t x = ParityMatrix[r][c];
      ParityMatrix[r][c] = x == 0 ? 0 : GfExp[GfLog[x] + inverseLog];
    }
  }
}

int FormatParityMatrix(char* out, int cap) {
  char text[160];
  int n = snprintf(text, sizeof text, "\n\tParity Matrix ...\n\n\t");
  for (int i = 0; i < 4; ++i) {
    for (int l = 0; l < 4; ++l) n += snprintf(text + n, sizeof text - n, "%.4x\t", ParityMatrix[i][4 + l]);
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
  char text[160];
  int n = FormatParityMatrix(text, sizeof text);
  ConsoleWrite(text, size_t(n));
}
