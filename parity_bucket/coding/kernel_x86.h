// The vector paths of kernel.h, each compiled for its instruction set (x86-64 only); called
// only when the processor has that set.
#pragma once
#include <cstdint>

#include "wire/geometry.h"

struct GfMulTable;

#if defined(__x86_64__)
void MulAddSsse3(uint8_t* acc, const uint8_t* data, const GfMulTable& t);
void SumSsse3(const GfMulTable* const tables[kGroupSize], const uint8_t* const sources[kGroupSize], uint8_t* out);
void MulAddAvx2(uint8_t* acc, const uint8_t* data, const GfMulTable& t);
void SumAvx2(const GfMulTable* const tables[kGroupSize], const uint8_t* const sources[kGroupSize], uint8_t* out);
#endif
