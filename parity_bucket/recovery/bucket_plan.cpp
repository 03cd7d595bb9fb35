#include "parity_bucket/recovery/bucket_plan.h"

#include <cstring>

#include "parity_bucket/coding/decode.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/recovery/addresses.h"
#include "wire/fields.h"

bool BuildRecoveryPlan(const char* dbFlags, const char* pbFlags, int parityCount, const GroupEntities& members,
                       RecoveryPlan* plan, const char** why) {
  *plan = RecoveryPlan();
  if (strlen(dbFlags) != 4) return *why = "the data bucket flags are not 4 characters", false;
  if (parityCount < 0 || parityCount > kMaxRecoveryLevels) return *why = "parity bucket count outside 0..4", false;
  if ((int)strlen(pbFlags) < parityCount) return *why = "fewer parity bucket flags than parity buckets", false;
  for (int l = 0; l < parityCount; ++l) {
    if (pbFlags[l] != '1') {
      plan->lostLevels[plan->lostLevelCount++] = l;
    } else if (plan->sourceCount < 4) {
      plan->sources[plan->sourceCount++] = {4 + l, members.parity[l]};
    }
  }
  bool source[4] = {};
  for (int i = 0; i < 4; ++i) {
    if (dbFlags[i] != '1') {
      plan->missing[plan->missingCount++] = i;
    } else if (plan->sourceCount < 4) {
      source[i] = true;
      plan->sources[plan->sourceCount++] = {i, members.data[i]};
    }
  }
  if (plan->sourceCount < 4) return *why = "fewer than four members can serve", false;
  bool any = false;
  for (int i = 0; i < 4; ++i) {
    plan->decodes[i] = !source[i];
    any = any || plan->decodes[i];
  }
  if (!any) return true;
  uint16_t storage[4][8];
  uint16_t* rows[4] = {storage[0], storage[1], storage[2], storage[3]};
  int32_t columns[4];
  for (int k = 0; k < 4; ++k) columns[k] = plan->sources[k].Column;
  if (!InvertSelection(rows, columns)) return *why = "the sources' columns cannot be inverted", false;
  InverseLogs(rows, plan->logs);
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4 && plan->decodes[i]; ++k) {
      uint16_t f = plan->logs[k][i] == GfZeroLog ? 0 : GfExp[plan->logs[k][i]];
      for (int b = 0; b < 256; ++b) {
        plan->low[i][k][b] = GfMul(f, uint16_t(b));
        plan->high[i][k][b] = GfMul(f, uint16_t(b << 8));
      }
    }
  }
  return true;
}

namespace {
void DecodePosition(const RecoveryPlan& plan, const uint8_t* const fields[4], int i, uint8_t out[100]) {
  uint16_t sum[FieldSymbols] = {};
  for (int k = 0; k < 4; ++k) {
    if (plan.logs[k][i] == GfZeroLog) continue;  // this source does not enter the position
    const uint16_t* low = plan.low[i][k];
    const uint16_t* high = plan.high[i][k];
    const uint8_t* src = fields[k];
    for (int j = 0; j < FieldSymbols; ++j) sum[j] ^= low[src[2 * j]] ^ high[src[2 * j + 1]];
  }
  for (int j = 0; j < FieldSymbols; ++j) StoreSymbol(out + 2 * j, sum[j]);
}
}  // namespace

void RebuildDataFields(const RecoveryPlan& plan, const uint8_t* const fields[4], const int32_t keys[4],
                       bool allPositions, uint8_t data[4][100]) {
  bool missing[4] = {};
  for (int j = 0; j < plan.missingCount; ++j) missing[plan.missing[j]] = true;
  for (int k = 0; k < 4 && allPositions; ++k) {
    int c = plan.sources[k].Column;
    if (c < 4) memcpy(data[c], fields[k], 100);
  }
  for (int i = 0; i < 4; ++i) {
    if (!plan.decodes[i] || !(missing[i] || allPositions)) continue;
    if (keys[i] == -1) {
      memset(data[i], 0, 100);
    } else {
      DecodePosition(plan, fields, i, data[i]);
    }
  }
}

void EncodeParityField(int level, const uint8_t data[4][100], uint8_t out[100]) {
  int32_t column = 4 + level;
  for (int k = 0; k < FieldSymbols; ++k) {
    uint16_t d[4];
    for (int i = 0; i < 4; ++i) d[i] = LoadSymbol(data[i] + 2 * k);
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

bool SpareEntitiesIn(const char* word, int count, int out[4]) {
  if (count < 1 || count > 4 || strlen(word) != size_t(3 * count)) return false;
  for (int j = 0; j < count; ++j) {
    out[j] = ReadListSlot3(word, j);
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
  const char* bar = strchr(p, '|');
  if (bar == nullptr) return false;
  int len = (int)(bar - p);
  if (len > 15) return false;
  char text[16] = {};
  memcpy(text, p, (size_t)len);
  if (!IsDottedIPv4(text)) return false;
  memcpy(out, text, 16);
  return true;
}
