// Decoding: any four buckets of a group, as four columns of ParityMatrix, give back the four
// data symbols of every offset. With s the symbols of the selected columns and A the 4 x 4
// matrix of those columns, s = d x A, so d = s x A^-1. Stateless; safe in any thread.
#pragma once
#include <cstdint>

#include "parity_bucket/coding/kernel.h"

// rows: the caller's work matrix, four rows of eight symbols reached through rows[0..3]; the
// call may exchange the pointers (never the rows' storage), so read them through rows after.
// On return entries 4..7 of rows[j] are row j of A^-1: data position t is the sum over j of
// s_j x rows[j][4 + t]. False when a column is outside 0..65536 (nothing touched) or when the
// selection is singular (a repeated column; the rows then hold no inverse).
bool InvertSelection(uint16_t* rows[4], const int32_t columns[4]);

// out[i] = the symbol of column columns[i] for the data symbols data[0..3]: the data symbol
// itself for a data column, the parity symbol of level l for column 4 + l. False, and nothing
// written, when a column is outside 0..65536.
bool EncodeColumns(int count, const int32_t* columns, const uint16_t data[4], uint16_t* out);

// The first i in 0..3 with list[i] == column, or -1.
int IndexOfColumn(int32_t column, const int32_t list[4]);

// The logs of A^-1 (GfZeroLog for a zero entry), taken once per selection so that applying it
// costs one antilog look-up per product: logs[j][t] = GfLog[rows[j][4 + t]].
void InverseLogs(uint16_t* const rows[4], uint16_t logs[4][4]);

// Rebuilds the 100-byte field of data position 0..3 into out from the fields of the four
// selected buckets, sources[j] being the field of the j-th selected column; out may be one of them.
void DecodeField(const uint16_t logs[4][4], const uint8_t* const sources[4], int position, uint8_t* out);

// The products of one inverse for one data position, prepared once per selection and position
// (a bucket recovery decodes every record with the same plan): DecodeFieldPlanned then gives
// what DecodeField gives, through the split tables of kernel.h.
struct DecodePlan {
  GfMulTable tables[4];
  bool used[4];  // false: the source's coefficient is 0 and it is not read
};
void PrepareDecode(const uint16_t logs[4][4], int position, DecodePlan* plan);
void DecodeFieldPlanned(const DecodePlan& plan, const uint8_t* const sources[4], uint8_t* out);
