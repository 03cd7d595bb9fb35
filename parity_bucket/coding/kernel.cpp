#include "parity_bucket/coding/kernel.h"

#include <atomic>
#include <cstring>

#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/kernel_x86.h"

namespace {
constexpr uint16_t kFieldPolynomialLow = 0x100B;  // x^16 + x^12 + x^3 + x + 1 without x^16
}  // namespace

void GfPrepareMul(uint16_t coef, GfMulTable* t) {
  t->coef = coef;
  // Linear in the symbol: an entry is the XOR of the products of its set bits, and those are
  // coef times x, x^2, ...: each the last one shifted and reduced by the field polynomial
  // (x^16 = 0x100B), with no look-up in the 384 KB of log tables. Each entry is computed on
  // its own, not from an earlier one, so that no entry waits for the store of another.
  uint16_t bit = coef;
  for (int i = 0; i < 4; ++i) {
    uint16_t* row = t->nib16[i];
    uint16_t basis[4];
    for (uint16_t& b : basis) {
      b = bit;
      bit = uint16_t(bit << 1) ^ ((bit & 0x8000) ? kFieldPolynomialLow : 0);
    }
    uint8_t low[16], high[16];
    for (int n = 0; n < 16; ++n) {
      uint16_t v = uint16_t((basis[0] & -(n & 1)) ^ (basis[1] & -((n >> 1) & 1)) ^ (basis[2] & -((n >> 2) & 1)) ^
                            (basis[3] & -((n >> 3) & 1)));
      row[n] = v;
      low[n] = uint8_t(v);
      high[n] = uint8_t(v >> 8);
    }
    for (int half = 0; half < 32; half += 16) {
      memcpy(t->nib[2 * i] + half, low, 16);
      memcpy(t->nib[2 * i + 1] + half, high, 16);
    }
  }
}

namespace {
void MulAddPortable(uint8_t* acc, const uint8_t* data, const GfMulTable& t) {
  for (int k = 0; k < kFieldSymbols; ++k) {
    StoreSymbol(acc + 2 * k, LoadSymbol(acc + 2 * k) ^ GfTableProduct(t, LoadSymbol(data + 2 * k)));
  }
}

void SumPortable(const GfMulTable* const tables[kGroupSize], const uint8_t* const sources[kGroupSize], uint8_t* out) {
  uint16_t sum[kFieldSymbols] = {};
  for (int j = 0; j < kGroupSize; ++j) {
    const GfMulTable* t = tables[j];
    if (t == nullptr) continue;
    for (int k = 0; k < kFieldSymbols; ++k) sum[k] ^= GfTableProduct(*t, LoadSymbol(sources[j] + 2 * k));
  }
  for (int k = 0; k < kFieldSymbols; ++k) StoreSymbol(out + 2 * k, sum[k]);
}

struct Kernel {
  void (*mulAdd)(uint8_t*, const uint8_t*, const GfMulTable&);
  GfMulSumPath sum;
};

Kernel KernelOf(GfKernel k) {
#if defined(__x86_64__)
  if (k == kGfAvx2) return {MulAddAvx2, SumAvx2};
  if (k == kGfSsse3) return {MulAddSsse3, SumSsse3};
#endif
  (void)k;
  return {MulAddPortable, SumPortable};
}

std::atomic<int> gInUse{-1};

void Install(GfKernel k) {
  Kernel f = KernelOf(k);
  GfMulAddInUse.store(f.mulAdd, std::memory_order_relaxed);
  GfMulSumInUse.store(f.sum, std::memory_order_relaxed);
  gInUse.store(k, std::memory_order_release);
}

void EnsureChosen() {
  if (gInUse.load(std::memory_order_acquire) < 0) Install(GfBestKernel());
}

// The first call of each: choose, then go on through the chosen path.
void ChooseThenMulAdd(uint8_t* acc, const uint8_t* data, const GfMulTable& t) {
  EnsureChosen();
  GfMulAddInUse.load(std::memory_order_relaxed)(acc, data, t);
}
void ChooseThenSum(const GfMulTable* const tables[kGroupSize], const uint8_t* const sources[kGroupSize], uint8_t* out) {
  EnsureChosen();
  GfMulSumInUse.load(std::memory_order_relaxed)(tables, sources, out);
}
}  // namespace

std::atomic<GfMulAddPath> GfMulAddInUse{ChooseThenMulAdd};
std::atomic<GfMulSumPath> GfMulSumInUse{ChooseThenSum};

bool GfKernelAvailable(GfKernel kernel) {
#if defined(__x86_64__)
  if (kernel == kGfAvx2) return __builtin_cpu_supports("avx2");
  if (kernel == kGfSsse3) return __builtin_cpu_supports("ssse3");
#endif
  return kernel == kGfPortable;
}

GfKernel GfBestKernel() {
  if (GfKernelAvailable(kGfAvx2)) return kGfAvx2;
  if (GfKernelAvailable(kGfSsse3)) return kGfSsse3;
  return kGfPortable;
}

bool GfUseKernel(GfKernel kernel) {
  if (!GfKernelAvailable(kernel)) return false;
  Install(kernel);
  return true;
}

GfKernel GfKernelInUse() {
  EnsureChosen();
  return GfKernel(gInUse.load());
}

const char* GfKernelName(GfKernel kernel) {
  switch (kernel) {
    case kGfAvx2: return "avx2";
    case kGfSsse3: return "ssse3";
    default: return "portable";
  }
}

