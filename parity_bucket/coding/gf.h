// GF(2^16) arithmetic through log/antilog tables, and the log pre-calculus of this parity
// bucket's level. Field polynomial x^16 + x^12 + x^3 + x + 1, generator x (the symbol 2).
// Addition is XOR. The tables are built once at start-up and read by every thread unlocked.
#pragma once
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

#include "parity_bucket/coding/kernel.h"
#include "wire/geometry.h"

// Antilogs: GfExp[k] = 2^k for k < 65535, then a second copy so that a sum of two logs, or a
// difference shifted by 65535, indexes the table without a modulo.
constexpr int GfOrder = 65535;  // number of non-zero symbols
constexpr uint16_t GfZeroLog = 0xFFFF;  // GfLog of the zero symbol: it has no logarithm
extern uint16_t GfExp[2 * GfOrder];
extern uint16_t GfLog[GfOrder + 1];

// This parity bucket's level (its column is ParityColumn(level)) and the logs of its
// coefficients, one per data bucket position. Written only by SetParityLevel; a log of 0 is the coefficient 1.
extern std::atomic<int32_t> ParityLevel;
extern std::atomic<bool> XorOnly;  // level 0: every coefficient is 1, parity is plain XOR
extern std::atomic<uint16_t> LevelCoefLog[kGroupSize];

// Fills GfExp and GfLog; call once before BuildParityMatrix.
void BuildGfTables();

// Sets the level and its coefficient logs (needs the parity matrix). A level outside
// 0..MaxParityLevel changes nothing and returns false; the caller reports it.
bool SetParityLevel(int32_t level);

inline uint16_t GfMul(uint16_t a, uint16_t b) {
  if (a == 0 || b == 0) return 0;
  return GfExp[GfLog[a] + GfLog[b]];
}

// a / b. The divisor is not tested: b = 0 yields a (the 65535 of GfLog[0] cancels the shift).
inline uint16_t GfDiv(uint16_t a, uint16_t b) {
  if (a == 0) return 0;
  return GfExp[GfLog[a] - GfLog[b] + GfOrder];
}

// acc + (coefficient of data bucket position 0 .. kGroupSize - 1 at this level) * s.
inline uint16_t GfMulAdd(uint16_t s, int position, uint16_t acc) {
  if (s == 0) return acc;
  uint16_t coefLog = LevelCoefLog[position].load(std::memory_order_relaxed);
  if (coefLog == 0) return acc ^ s;
  return acc ^ GfExp[GfLog[s] + coefLog];
}

// Symbol k of a field is bytes 2k (low) and 2k + 1 (high).
static_assert(kSymbolBytes == sizeof(uint16_t), "a code symbol is 16 bits");
inline uint16_t LoadSymbol(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint16_t s;
    memcpy(&s, p, 2);
    return s;
  } else {
    return uint16_t(p[0] | p[1] << 8);
  }
}
inline void StoreSymbol(uint8_t* p, uint16_t s) {
  if constexpr (std::endian::native == std::endian::little) {
    memcpy(p, &s, 2);
  } else {
    p[0] = uint8_t(s);
    p[1] = uint8_t(s >> 8);
  }
}

// acc ^= data over a whole field, a word at a time (byte order does not matter to XOR).
inline void XorField(uint8_t* acc, const uint8_t* data) {
  static_assert(kRecordSize % sizeof(uint32_t) == 0, "the tail of a field is whole 32-bit words");
  int b = 0;
  for (; b + 8 <= kRecordSize; b += 8) {
    uint64_t a, d;
    memcpy(&a, acc + b, 8);
    memcpy(&d, data + b, 8);
    a ^= d;
    memcpy(acc + b, &a, 8);
  }
  for (; b < kRecordSize; b += 4) {
    uint32_t a, d;
    memcpy(&a, acc + b, 4);
    memcpy(&d, data + b, 4);
    a ^= d;
    memcpy(acc + b, &a, 4);
  }
}

// The split tables of the level's coefficients (kernel.h), prepared by SetParityLevel;
// null until a level is set, which stands for coefficient 1 everywhere (as LevelCoefLog does).
// A new level is prepared in other tables than those in use and then published, so a call
// that has its table keeps a whole one.
extern std::atomic<const GfMulTable*> LevelTables[kGroupSize];

// acc += coefficient(position) * data over a whole field, as GfMulAdd does symbol by symbol;
// the table is read once, so one call uses one level even if the level changes meanwhile.
// With coefficient 1 (level 0, or position 0 at any level) it is a plain XOR.
inline void GfMulAddField(uint8_t* acc, const uint8_t* data, int position) {
  const GfMulTable* t = LevelTables[position].load(std::memory_order_acquire);
  if (t == nullptr || t->coef == 1) {
    XorField(acc, data);
    return;
  }
  GfMulAddFieldTable(acc, data, *t);
}

// The same through the log and antilog tables, one symbol at a time: the reference that the
// table paths agree with, and the baseline of the benchmarks.
inline void GfMulAddFieldLog(uint8_t* acc, const uint8_t* data, int position) {
  uint16_t coefLog = LevelCoefLog[position].load(std::memory_order_relaxed);
  if (coefLog == 0) {
    XorField(acc, data);
    return;
  }
  for (int k = 0; k < kFieldSymbols; ++k) {
    uint16_t s = LoadSymbol(data + 2 * k);
    // Branch-free: a zero symbol's lookup is masked off rather than skipped.
    uint16_t product = GfExp[GfLog[s] + coefLog] & uint16_t(-(s != 0));
    StoreSymbol(acc + 2 * k, LoadSymbol(acc + 2 * k) ^ product);
  }
}
