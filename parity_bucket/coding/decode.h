// Decoding: any kGroupSize buckets of a group, as kGroupSize columns of ParityMatrix, give back
// the group's data symbols of every offset. With s the symbols of the selected columns and A the
// square matrix of those columns, s = d x A, so d = s x A^-1. Stateless; safe in any thread.
#pragma once
#include <cstdint>

#include "parity_bucket/coding/kernel.h"
#include "wire/geometry.h"

// rows: the caller's work matrix, kGroupSize rows of kInversionRow symbols reached through
// rows[0 .. kGroupSize - 1]; the call may exchange the pointers (never the rows' storage), so
// read them through rows after. On return entries kGroupSize .. kInversionRow - 1 of rows[j]
// are row j of A^-1: data position t is the sum over j of s_j x rows[j][kGroupSize + t]. False when a column is outside 0..65536 (nothing touched) or when the
// selection is singular (a repeated column; the rows then hold no inverse).
constexpr int kInversionRow = 2 * kGroupSize;  // A beside the identity
bool InvertSelection(uint16_t* rows[kGroupSize], const int32_t columns[kGroupSize]);

// out[i] = the symbol of column columns[i] for the group's data symbols data[]: the data
// symbol itself for a data column, the parity symbol of level l for column ParityColumn(l). False, and nothing
// written, when a column is outside 0..65536.
bool EncodeColumns(int count, const int32_t* columns, const uint16_t data[kGroupSize], uint16_t* out);

// The first i in 0 .. kGroupSize - 1 with list[i] == column, or -1.
int IndexOfColumn(int32_t column, const int32_t list[kGroupSize]);

// The logs of A^-1 (GfZeroLog for a zero entry), taken once per selection so that applying it
// costs one antilog look-up per product: logs[j][t] = GfLog[rows[j][kGroupSize + t]].
void InverseLogs(uint16_t* const rows[kGroupSize], uint16_t logs[kGroupSize][kGroupSize]);

// Rebuilds the field of data position `position` into out from the fields of the selected
// buckets, sources[j] being the field of the j-th selected column; out may be one of them.
void DecodeField(const uint16_t logs[kGroupSize][kGroupSize], const uint8_t* const sources[kGroupSize], int position,
                 uint8_t* out);

// The products of one inverse for one data position, prepared once per selection and position
// (a bucket recovery decodes every record with the same plan): DecodeFieldPlanned then gives
// what DecodeField gives, through the split tables of kernel.h.
struct DecodePlan {
  GfMulTable tables[kGroupSize];
  bool used[kGroupSize];  // false: the source's coefficient is 0 and it is not read
};
void PrepareDecode(const uint16_t logs[kGroupSize][kGroupSize], int position, DecodePlan* plan);
void DecodeFieldPlanned(const DecodePlan& plan, const uint8_t* const sources[kGroupSize], uint8_t* out);
