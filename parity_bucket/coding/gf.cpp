#include "parity_bucket/coding/gf.h"

#include "parity_bucket/coding/matrix.h"
#include "platform/sync.h"

uint16_t GfExp[2 * GfOrder];
uint16_t GfLog[GfOrder + 1];

std::atomic<int32_t> ParityLevel{0};
std::atomic<bool> XorOnly{true};
std::atomic<uint16_t> LevelCoefLog[kGroupSize];
std::atomic<const GfMulTable*> LevelTables[kGroupSize];

namespace {
// Levels are confirmed seconds apart at most once per message; four sets in turn leave a call
// that loaded its table three confirmations to finish with it.
constexpr int kLevelSetTurns = 4;
GfMulTable gLevelSets[kLevelSetTurns][kGroupSize];
int gNextSet = 0;
Mutex gLevelLock;  // SetParityLevel may run on two workers at once
}  // namespace

// Coefficients of x^0 .. x^15 of the field polynomial.
static const uint8_t PolynomialFlags[16] = {1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};

void BuildGfTables() {
  uint32_t v = 1;
  uint16_t p = 0;
  for (int k = 0; k < 16; ++k) {
    GfExp[k] = uint16_t(v);
    GfLog[v] = uint16_t(k);
    if (PolynomialFlags[k]) p ^= uint16_t(v);
    v <<= 1;
  }
  GfExp[16] = p;
  GfLog[p] = 16;
  for (int k = 17; k < GfOrder; ++k) {
    uint16_t q = GfExp[k - 1];
    uint16_t value = q < 0x8000 ? uint16_t(q << 1) : uint16_t(uint16_t((q ^ 0x8000) << 1) ^ p);
    GfExp[k] = value;
    GfLog[value] = uint16_t(k);
  }
  GfLog[0] = GfZeroLog;
  for (int k = GfOrder; k < 2 * GfOrder; ++k) GfExp[k] = GfExp[k - GfOrder];
}

bool SetParityLevel(int32_t level) {
  if (level < 0 || level > MaxParityLevel) return false;
  Lock l(gLevelLock);
  GfMulTable* set = gLevelSets[gNextSet];
  gNextSet = (gNextSet + 1) % kLevelSetTurns;
  for (int i = 0; i < kGroupSize; ++i) {
    uint16_t coef = ParityMatrix[i][ParityColumn(level)];
    GfPrepareMul(coef, &set[i]);
    LevelCoefLog[i].store(GfLog[coef], std::memory_order_relaxed);
    LevelTables[i].store(&set[i], std::memory_order_release);
  }
  XorOnly.store(level == 0, std::memory_order_relaxed);
  ParityLevel.store(level, std::memory_order_release);
  return true;
}
