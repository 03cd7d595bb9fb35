/*
 * Turns four chosen matrix columns into the means of rebuilding a data field. InvertSelection runs
 * Gauss-Jordan elimination on the selection beside an identity matrix, and InverseLogs takes the
 * logs of the resulting right half. From those, DecodeField rebuilds one field directly, while
 * PrepareDecode and DecodeFieldPlanned split the work so that many fields share one set of tables.
 * The field tables and ParityMatrix must be built first.
 */
#include "parity_bucket/coding/decode.h"

#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/matrix.h"

static bool ValidColumn(int32_t column) { return column >= 0 && column < ParityMatrixColumns; }

bool InvertSelection(uint16_t* rows[4], const int32_t columns[4]) {
  for (int j = 0; j < 4; ++j) {
    if (!ValidColumn(columns[j])) return false;
  }
  for (int r = 0; r < 4; ++r) {
    for (int j = 0; j < 4; ++j) {
      rows[r][j] = ParityMatrix[r][columns[j]];
      rows[r][4 + j] = r == j ? 1 : 0;
    }
  }
  bool singular = false;
  for (int c = 0; c < 4; ++c) {
    // Columns {1, 0, 2, 3} need this exchange: row 0 starts 0 1 0 0, so it trades places with row
    // 1. The last column has no row below to trade with.
    if (c < 3 && rows[c][c] == 0) {
      for (int r = c + 1; r < 4; ++r) {
        if (rows[r][c] != 0) {
          uint16_t* t = rows[c];
          rows[c] = rows[r];
          rows[r] = t;
          break;
        }
      }
    }
    uint16_t* pivotRow = rows[c];
    // Copied out because the division below turns pivotRow[c] itself into 1 midway.
    uint16_t p = pivotRow[c];
    // A zero pivot is left in place (dividing by zero keeps the row): the elimination goes on,
    // but no inverse comes out of it.
    if (p == 0) singular = true;
    for (int e = 0; e < 8; ++e) pivotRow[e] = GfDiv(pivotRow[e], p);
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      uint16_t f = rows[r][c];
      if (f == 0) continue;
      for (int e = 0; e < 8; ++e) rows[r][e] ^= GfMul(f, pivotRow[e]);
    }
  }
  return !singular;
}

bool EncodeColumns(int count, const int32_t* columns, const uint16_t data[4], uint16_t* out) {
  for (int i = 0; i < count; ++i) {
    if (!ValidColumn(columns[i])) return false;
  }
  for (int i = 0; i < count; ++i) {
    uint16_t sum = 0;
    for (int r = 0; r < 4; ++r) sum ^= GfMul(data[r], ParityMatrix[r][columns[i]]);
    out[i] = sum;
  }
  return true;
}

int IndexOfColumn(int32_t column, const int32_t list[4]) {
  for (int i = 0; i < 4; ++i) {
    if (list[i] == column) return i;
  }
  return -1;
}

void InverseLogs(uint16_t* const rows[4], uint16_t logs[4][4]) {
  for (int j = 0; j < 4; ++j) {
    for (int t = 0; t < 4; ++t) logs[j][t] = GfLog[rows[j][4 + t]];
  }
}

void DecodeField(const uint16_t logs[4][4], const uint8_t* const sources[4], int position, uint8_t* out) {
  uint16_t sum[FieldSymbols] = {};
  for (int j = 0; j < 4; ++j) {
    uint16_t l = logs[j][position];
    if (l == GfZeroLog) continue;  // this source does not enter the position
    const uint8_t* src = sources[j];
    for (int k = 0; k < FieldSymbols; ++k) {
      uint16_t s = LoadSymbol(src + 2 * k);
      // A zero s reads GfLog 65535; with l at most 65534 the index reaches at most 131069, the
      // last entry of GfExp, and the mask clears what was read.
      sum[k] ^= GfExp[GfLog[s] + l] & uint16_t(-(s != 0));
    }
  }
  // Stored only after every source is read, which is what lets out be one of them.
  for (int k = 0; k < FieldSymbols; ++k) StoreSymbol(out + 2 * k, sum[k]);
}

void PrepareDecode(const uint16_t logs[4][4], int position, DecodePlan* plan) {
  for (int j = 0; j < 4; ++j) {
    uint16_t l = logs[j][position];
    plan->used[j] = l != GfZeroLog;
    GfPrepareMul(plan->used[j] ? GfExp[l] : 0, &plan->tables[j]);
  }
}

void DecodeFieldPlanned(const DecodePlan& plan, const uint8_t* const sources[4], uint8_t* out) {
  const GfMulTable* tables[4];
  for (int j = 0; j < 4; ++j) tables[j] = plan.used[j] ? &plan.tables[j] : nullptr;
  GfMulSumField4(tables, sources, out);
}
