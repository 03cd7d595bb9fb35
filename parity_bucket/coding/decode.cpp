/*
 * Recovers lost data symbols from any kGroupSize surviving columns. InvertSelection inverts the
 * matrix of the selected columns and InverseLogs takes the logs of the result; these feed either
 * DecodeField directly or PrepareDecode, whose plan DecodeFieldPlanned applies to many records.
 */
#include "parity_bucket/coding/decode.h"

#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/matrix.h"

static bool ValidColumn(int32_t column) { return column >= 0 && column < ParityMatrixColumns; }

// Gauss-Jordan elimination on A beside the identity: the row operations that turn the left half
// into the identity turn the right half into A^-1. With a repeated column, say columns 0 and 1
// alike, clearing the first also clears the second below row 0, so the pivot at c = 1 is zero.
bool InvertSelection(uint16_t* rows[kGroupSize], const int32_t columns[kGroupSize]) {
  for (int j = 0; j < kGroupSize; ++j) {
    if (!ValidColumn(columns[j])) return false;
  }
  for (int r = 0; r < kGroupSize; ++r) {
    for (int j = 0; j < kGroupSize; ++j) {
      rows[r][j] = ParityMatrix[r][columns[j]];
      rows[r][kGroupSize + j] = r == j ? 1 : 0;
    }
  }
  bool singular = false;
  for (int c = 0; c < kGroupSize; ++c) {
    // Only rows below are candidates, since those above already hold finished pivots; the last
    // column has none below it. Exchanging pointers moves no symbols.
    if (c < kGroupSize - 1 && rows[c][c] == 0) {
      for (int r = c + 1; r < kGroupSize; ++r) {
        if (rows[r][c] != 0) {
          uint16_t* t = rows[c];
          rows[c] = rows[r];
          rows[r] = t;
          break;
        }
      }
    }
    uint16_t* pivotRow = rows[c];
    // Copied first because the division below overwrites pivotRow[c] with 1 partway through the
    // row; f is copied for the same reason.
    uint16_t p = pivotRow[c];
    // A zero pivot is left in place (dividing by zero keeps the row): the elimination goes on,
    // but no inverse comes out of it.
    if (p == 0) singular = true;
    for (int e = 0; e < kInversionRow; ++e) pivotRow[e] = GfDiv(pivotRow[e], p);
    for (int r = 0; r < kGroupSize; ++r) {
      if (r == c) continue;
      uint16_t f = rows[r][c];
      if (f == 0) continue;
      for (int e = 0; e < kInversionRow; ++e) rows[r][e] ^= GfMul(f, pivotRow[e]);
    }
  }
  return !singular;
}

bool EncodeColumns(int count, const int32_t* columns, const uint16_t data[kGroupSize], uint16_t* out) {
  for (int i = 0; i < count; ++i) {
    if (!ValidColumn(columns[i])) return false;
  }
  // A separate pass after the column checks, so that a bad column leaves out unwritten.
  for (int i = 0; i < count; ++i) {
    uint16_t sum = 0;
    for (int r = 0; r < kGroupSize; ++r) sum ^= GfMul(data[r], ParityMatrix[r][columns[i]]);
    out[i] = sum;
  }
  return true;
}

int IndexOfColumn(int32_t column, const int32_t list[kGroupSize]) {
  for (int i = 0; i < kGroupSize; ++i) {
    if (list[i] == column) return i;
  }
  return -1;
}

void InverseLogs(uint16_t* const rows[kGroupSize], uint16_t logs[kGroupSize][kGroupSize]) {
  for (int j = 0; j < kGroupSize; ++j) {
    for (int t = 0; t < kGroupSize; ++t) logs[j][t] = GfLog[rows[j][kGroupSize + t]];
  }
}

void DecodeField(const uint16_t logs[kGroupSize][kGroupSize], const uint8_t* const sources[kGroupSize], int position,
                 uint8_t* out) {
  uint16_t sum[kFieldSymbols] = {};
  for (int j = 0; j < kGroupSize; ++j) {
    uint16_t l = logs[j][position];
    if (l == GfZeroLog) continue;  // this source does not enter the position
    const uint8_t* src = sources[j];
    for (int k = 0; k < kFieldSymbols; ++k) {
      uint16_t s = LoadSymbol(src + 2 * k);
      // For s = 0 the index is at most 65535 + 65534 = 131069, the last entry of GfExp, and the
      // mask 0 discards what is read; for other symbols the mask is 0xFFFF.
      sum[k] ^= GfExp[GfLog[s] + l] & uint16_t(-(s != 0));
    }
  }
  // Stored only after every source has been read, which is what lets out be one of the sources.
  for (int k = 0; k < kFieldSymbols; ++k) StoreSymbol(out + 2 * k, sum[k]);
}

void PrepareDecode(const uint16_t logs[kGroupSize][kGroupSize], int position, DecodePlan* plan) {
  for (int j = 0; j < kGroupSize; ++j) {
    uint16_t l = logs[j][position];
    plan->used[j] = l != GfZeroLog;
    // An unused source gets the table of coefficient 0, so no part of the plan stays unset.
    GfPrepareMul(plan->used[j] ? GfExp[l] : 0, &plan->tables[j]);
  }
}

void DecodeFieldPlanned(const DecodePlan& plan, const uint8_t* const sources[kGroupSize], uint8_t* out) {
  const GfMulTable* tables[kGroupSize];
  for (int j = 0; j < kGroupSize; ++j) tables[j] = plan.used[j] ? &plan.tables[j] : nullptr;
  GfMulSumField4(tables, sources, out);
}
