// Field multiply-adds by a fixed coefficient through split tables: the product of a coefficient
// c and a symbol s is linear in s, so c * s is the XOR of the products of its four nibbles,
// each from a table of 16 entries (four look-ups, the portable path); split into their low and
// high bytes, those tables are what one byte shuffle of a vector register looks up for 16 or 32
// symbols at once (the SSSE3 and AVX2 paths, chosen at run time). Every path gives exactly
// GfMul(c, s) for every symbol. Sixteen products make a table, so preparing one is cheap.
// A table is prepared once per coefficient: by SetParityLevel for the level's four, and once
// per inverse for decoding.
#pragma once
#include <atomic>
#include <cstdint>

#include "wire/geometry.h"

struct GfMulTable {
  // nib[2i][n] and nib[2i + 1][n]: low and high byte of c * (n << 4i), each row twice over so
  // that one load fills both halves of a 256-bit register.
  alignas(32) uint8_t nib[8][32];
  uint16_t nib16[4][16];  // c * (n << 4i) whole
  uint16_t coef;
};

// Fills t for coefficient coef (any symbol, 0 and 1 included).
void GfPrepareMul(uint16_t coef, GfMulTable* t);

// c * s for one symbol.
inline uint16_t GfTableProduct(const GfMulTable& t, uint16_t s) {
  return t.nib16[0][s & 15] ^ t.nib16[1][(s >> 4) & 15] ^ t.nib16[2][(s >> 8) & 15] ^ t.nib16[3][s >> 12];
}

enum GfKernel { kGfPortable = 0, kGfSsse3 = 1, kGfAvx2 = 2 };
// The fastest path this processor runs (the one in use unless GfUseKernel chose another).
GfKernel GfBestKernel();
// True when this processor can run kernel.
bool GfKernelAvailable(GfKernel kernel);
// Chooses the path of the calls below (tests and benchmarks compare them); false, and nothing
// changed, for a path this processor cannot run.
bool GfUseKernel(GfKernel kernel);
GfKernel GfKernelInUse();
const char* GfKernelName(GfKernel kernel);

// The path in use, called straight from the inline functions below (no call in between: a
// field multiply-add costs tens of nanoseconds). Until a path is chosen they hold a first call
// that chooses the fastest one.
typedef void (*GfMulAddPath)(uint8_t* acc, const uint8_t* data, const GfMulTable& t);
typedef void (*GfMulSumPath)(const GfMulTable* const tables[kGroupSize], const uint8_t* const sources[kGroupSize],
                             uint8_t* out);
extern std::atomic<GfMulAddPath> GfMulAddInUse;
extern std::atomic<GfMulSumPath> GfMulSumInUse;

// acc += c * data over a whole field (kFieldSymbols little-endian symbols).
inline void GfMulAddFieldTable(uint8_t* acc, const uint8_t* data, const GfMulTable& t) {
  GfMulAddInUse.load(std::memory_order_relaxed)(acc, data, t);
}
// out = sum over j of c_j * sources[j], over whole fields, for the kGroupSize sources that a
// decode reads or the kGroupSize data positions that a parity field codes; out may be one of
// the sources. A null table stands for the coefficient 0 (that source is not read).
inline void GfMulSumField4(const GfMulTable* const tables[kGroupSize], const uint8_t* const sources[kGroupSize],
                           uint8_t* out) {
  GfMulSumInUse.load(std::memory_order_relaxed)(tables, sources, out);
}
