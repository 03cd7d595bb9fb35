/*
 * Turns the availability flags of a group into a decoding plan and applies that plan to the fields
 * of one rank at a time. BuildRecoveryPlan does the costly work once: it picks four sources,
 * inverts their columns and tabulates the products. RebuildDataFields and DecodePosition then only
 * read the plan, so threads can share it as long as each has its own output. EncodeParityField
 * goes the other way, from data fields to parity, and the remaining functions take apart the texts
 * of records and orders.
 */
#include "parity_bucket/recovery/bucket_plan.h"

#include <cstring>

#include "parity_bucket/coding/decode.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/recovery/addresses.h"
#include "wire/fields.h"

// A false return can leave the plan partly filled, so it is usable only after true.
bool BuildRecoveryPlan(const char* dbFlags, const char* pbFlags, int parityCount, const GroupEntities& members,
                       RecoveryPlan* plan, const char** why) {
  *plan = RecoveryPlan();
  static_assert(kGroupSize == 4 && kParityLevels == 4, "the refusals below name the group size and the level count");
  if (strlen(dbFlags) != kGroupSize) return *why = "the data bucket flags are not 4 characters", false;
  if (parityCount < 0 || parityCount > kParityLevels) return *why = "parity bucket count outside 0..4", false;
  if ((int)strlen(pbFlags) < parityCount) return *why = "fewer parity bucket flags than parity buckets", false;
  for (int l = 0; l < parityCount; ++l) {
    if (pbFlags[l] != '1') {
      plan->lostLevels[plan->lostLevelCount++] = l;
    } else if (plan->sourceCount < kGroupSize) {
      plan->sources[plan->sourceCount++] = {ParityColumn(l), members.parity[l]};
    }
  }
  bool source[kGroupSize] = {};
  for (int i = 0; i < kGroupSize; ++i) {
    if (dbFlags[i] != '1') {
      plan->missing[plan->missingCount++] = i;
    } else if (plan->sourceCount < kGroupSize) {
      source[i] = true;
      plan->sources[plan->sourceCount++] = {i, members.data[i]};
    }
  }
  if (plan->sourceCount < kGroupSize) return *why = "fewer than four members can serve", false;
  bool any = false;
  for (int i = 0; i < kGroupSize; ++i) {
    // Parity buckets are taken first, so an available data position can be left out. With data
    // flags "1111", parity flags "10" and a count of 2, the sources are parity level 0 and data 0
    // to 2; position 3 is decoded although it is not in missing.
    plan->decodes[i] = !source[i];
    any = any || plan->decodes[i];
  }
  // With all four data positions as sources there is nothing to invert, and logs and the tables
  // keep their initial zeros; decodes keeps readers away from them.
  if (!any) return true;
  uint16_t storage[kGroupSize][kInversionRow];
  uint16_t* rows[kGroupSize];
  for (int k = 0; k < kGroupSize; ++k) rows[k] = storage[k];
  int32_t columns[kGroupSize];
  for (int k = 0; k < kGroupSize; ++k) columns[k] = plan->sources[k].Column;
  if (!InvertSelection(rows, columns)) return *why = "the sources' columns cannot be inverted", false;
  InverseLogs(rows, plan->logs);
  for (int i = 0; i < kGroupSize; ++i) {
    for (int k = 0; k < kGroupSize && plan->decodes[i]; ++k) {
      // logs is indexed by source and then position, the product tables by position and then
      // source.
      uint16_t f = plan->logs[k][i] == GfZeroLog ? 0 : GfExp[plan->logs[k][i]];
      for (int b = 0; b < 256; ++b) {
        // Multiplication distributes over XOR, so a symbol's two bytes can be looked up apart: f
        // times 0x1234 is low[0x34] ^ high[0x12].
        plan->low[i][k][b] = GfMul(f, uint16_t(b));
        plan->high[i][k][b] = GfMul(f, uint16_t(b << 8));
      }
    }
  }
  return true;
}

namespace {
void DecodePosition(const RecoveryPlan& plan, const uint8_t* const fields[kGroupSize], int i, uint8_t out[kRecordSize]) {
  uint16_t sum[kFieldSymbols] = {};
  for (int k = 0; k < kGroupSize; ++k) {
    if (plan.logs[k][i] == GfZeroLog) continue;  // this source does not enter the position
    const uint16_t* low = plan.low[i][k];
    const uint16_t* high = plan.high[i][k];
    const uint8_t* src = fields[k];
    // Symbols lie low byte first: the bytes 0x34, 0x12 are the symbol 0x1234.
    for (int j = 0; j < kFieldSymbols; ++j) sum[j] ^= low[src[2 * j]] ^ high[src[2 * j + 1]];
  }
  for (int j = 0; j < kFieldSymbols; ++j) StoreSymbol(out + 2 * j, sum[j]);
}
}  // namespace

void RebuildDataFields(const RecoveryPlan& plan, const uint8_t* const fields[kGroupSize], const int32_t keys[kGroupSize],
                       bool allPositions, uint8_t data[kGroupSize][kRecordSize]) {
  bool missing[kGroupSize] = {};
  for (int j = 0; j < plan.missingCount; ++j) missing[plan.missing[j]] = true;
  for (int k = 0; k < kGroupSize && allPositions; ++k) {
    int c = plan.sources[k].Column;
    if (c < kGroupSize) memcpy(data[c], fields[k], kRecordSize);
  }
  for (int i = 0; i < kGroupSize; ++i) {
    // Without allPositions, only the rows of missing positions are written; the other rows of data
    // keep what they held.
    if (!plan.decodes[i] || !(missing[i] || allPositions)) continue;
    // The key decides, not the decoded bytes: a position without a record becomes zeros whatever
    // the sources hold.
    if (keys[i] == -1) {
      memset(data[i], 0, kRecordSize);
    } else {
      DecodePosition(plan, fields, i, data[i]);
    }
  }
}

void EncodeParityField(int level, const uint8_t data[kGroupSize][kRecordSize], uint8_t out[kRecordSize]) {
  int32_t column = ParityColumn(level);
  for (int k = 0; k < kFieldSymbols; ++k) {
    uint16_t d[kGroupSize];
    for (int i = 0; i < kGroupSize; ++i) d[i] = LoadSymbol(data[i] + 2 * k);
    uint16_t p = 0;
    EncodeColumns(1, &column, d, &p);
    StoreSymbol(out + 2 * k, p);
  }
}

int RecordText(const uint8_t* field, int limit, char* out) {
  int n = 0;
  while (n < limit && field[n] != 0) n++;
  memcpy(out, field, (size_t)n);
  out[n] = '\0';
  return n;
}

bool SpareEntitiesIn(const char* word, int count, int out[kGroupSize]) {
  if (count < 1 || count > kGroupSize || strlen(word) != size_t(3 * count)) return false;
  for (int j = 0; j < count; ++j) {
    out[j] = ReadListSlot3(word, j);
    // Slots before the bad one are already written, so out counts only after true.
    if (out[j] < 0) return false;
  }
  return true;
}

bool SpareAddressAt(const char* list, int n, char out[16]) {
  const char* p = list;
  for (int k = 0; k < n; ++k) {
    p = strchr(p, '|');
    if (p == nullptr) return false;
    p++;
  }
  // The field needs its own closing bar: field 1 of "A|B|" is "B", but in "A|B" it is refused.
  const char* bar = strchr(p, '|');
  if (bar == nullptr) return false;
  int len = (int)(bar - p);
  if (len > 15) return false;
  // The text is checked in a zero-filled copy, so out stays unchanged on refusal and gets a
  // terminated text otherwise.
  char text[16] = {};
  memcpy(text, p, (size_t)len);
  if (!IsDottedIPv4(text)) return false;
  memcpy(out, text, 16);
  return true;
}
