// The shuffle paths. A block of symbols is first split into a register of their low bytes and
// one of their high bytes (the products' bytes are looked up per nibble of the input bytes);
// the four nibbles of each symbol index eight 16-entry tables, and the two byte registers of
// the product are woven back into symbol order. A field of 50 symbols is one 32-symbol block
// (AVX2) or two 16-symbol blocks, one 16-symbol block, and two symbols one at a time.
// The SSSE3 path takes any field of whole 16-symbol blocks and a short tail; the AVX2 path
// is written for 48 symbols of blocks (checked below against the field's symbol count).
#if defined(__x86_64__)
#include "parity_bucket/coding/kernel_x86.h"

#include <immintrin.h>

#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/kernel.h"

#define SSSE3_INLINE static inline __attribute__((always_inline, target("ssse3")))
#define AVX2_INLINE static inline __attribute__((always_inline, target("avx2")))

namespace {
// The symbols past the last whole 16-symbol block (48 and 49) go through the whole-symbol tables.
constexpr int kTail = kFieldSymbols - kFieldSymbols % 16;
static_assert(kTail == 32 + 16, "the AVX2 paths cover a field as one 32-symbol block, one 16-symbol block (at byte 64)"
                                " and the tail");

uint16_t TableProduct(const GfMulTable& t, const uint8_t* p) { return GfTableProduct(t, LoadSymbol(p)); }

// The tables are read where they are used, straight from the (aligned) table: copying them
// into a structure first made the compiler write them out in halves and read them back whole,
// which the processor cannot forward.
SSSE3_INLINE __m128i Row128(const GfMulTable& t, int i) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(t.nib[i]));
}

// Low and high bytes of the 16 symbols at p.
SSSE3_INLINE void Split128(const uint8_t* p, __m128i* lo, __m128i* hi) {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  __m128i ff = _mm_set1_epi16(0x00FF);
  *lo = _mm_packus_epi16(_mm_and_si128(a, ff), _mm_and_si128(b, ff));
  *hi = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
}

// Adds the product's low and high bytes of 16 split symbols into pl and ph.
SSSE3_INLINE void Mul128(const GfMulTable& t, __m128i lo, __m128i hi, __m128i* pl, __m128i* ph) {
  __m128i m = _mm_set1_epi8(0x0F);
  __m128i n0 = _mm_and_si128(lo, m), n1 = _mm_and_si128(_mm_srli_epi16(lo, 4), m);
  __m128i n2 = _mm_and_si128(hi, m), n3 = _mm_and_si128(_mm_srli_epi16(hi, 4), m);
  __m128i l = _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(Row128(t, 0), n0), _mm_shuffle_epi8(Row128(t, 2), n1)),
                            _mm_xor_si128(_mm_shuffle_epi8(Row128(t, 4), n2), _mm_shuffle_epi8(Row128(t, 6), n3)));
  __m128i h = _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(Row128(t, 1), n0), _mm_shuffle_epi8(Row128(t, 3), n1)),
                            _mm_xor_si128(_mm_shuffle_epi8(Row128(t, 5), n2), _mm_shuffle_epi8(Row128(t, 7), n3)));
  *pl = _mm_xor_si128(*pl, l);
  *ph = _mm_xor_si128(*ph, h);
}

// 16 symbols at p: acc ^= (woven pl, ph) when add, else p = them.
SSSE3_INLINE void Weave128(uint8_t* p, __m128i pl, __m128i ph, bool add) {
  __m128i a = _mm_unpacklo_epi8(pl, ph), b = _mm_unpackhi_epi8(pl, ph);
  __m128i* q = reinterpret_cast<__m128i*>(p);
  if (add) {
    a = _mm_xor_si128(a, _mm_loadu_si128(q));
    b = _mm_xor_si128(b, _mm_loadu_si128(q + 1));
  }
  _mm_storeu_si128(q, a);
  _mm_storeu_si128(q + 1, b);
}

SSSE3_INLINE void MulAddBlock128(uint8_t* acc, const uint8_t* data, const GfMulTable& t) {
  __m128i lo, hi, pl = _mm_setzero_si128(), ph = _mm_setzero_si128();
  Split128(data, &lo, &hi);
  Mul128(t, lo, hi, &pl, &ph);
  Weave128(acc, pl, ph, true);
}

AVX2_INLINE __m256i Row256(const GfMulTable& t, int i) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(t.nib[i]));
}

// The same over 32 symbols: the byte packs and shuffles work in each 128-bit half, so the
// halves of lo and hi hold symbols in a mixed order that the weave undoes.
AVX2_INLINE void Split256(const uint8_t* p, __m256i* lo, __m256i* hi) {
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  __m256i ff = _mm256_set1_epi16(0x00FF);
  *lo = _mm256_packus_epi16(_mm256_and_si256(a, ff), _mm256_and_si256(b, ff));
  *hi = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
}

AVX2_INLINE void Mul256(const GfMulTable& t, __m256i lo, __m256i hi, __m256i* pl, __m256i* ph) {
  __m256i m = _mm256_set1_epi8(0x0F);
  __m256i n0 = _mm256_and_si256(lo, m), n1 = _mm256_and_si256(_mm256_srli_epi16(lo, 4), m);
  __m256i n2 = _mm256_and_si256(hi, m), n3 = _mm256_and_si256(_mm256_srli_epi16(hi, 4), m);
  __m256i l = _mm256_xor_si256(
      _mm256_xor_si256(_mm256_shuffle_epi8(Row256(t, 0), n0), _mm256_shuffle_epi8(Row256(t, 2), n1)),
      _mm256_xor_si256(_mm256_shuffle_epi8(Row256(t, 4), n2), _mm256_shuffle_epi8(Row256(t, 6), n3)));
  __m256i h = _mm256_xor_si256(
      _mm256_xor_si256(_mm256_shuffle_epi8(Row256(t, 1), n0), _mm256_shuffle_epi8(Row256(t, 3), n1)),
      _mm256_xor_si256(_mm256_shuffle_epi8(Row256(t, 5), n2), _mm256_shuffle_epi8(Row256(t, 7), n3)));
  *pl = _mm256_xor_si256(*pl, l);
  *ph = _mm256_xor_si256(*ph, h);
}

AVX2_INLINE void Weave256(uint8_t* p, __m256i pl, __m256i ph, bool add) {
  __m256i a = _mm256_unpacklo_epi8(pl, ph), b = _mm256_unpackhi_epi8(pl, ph);
  __m256i* q = reinterpret_cast<__m256i*>(p);
  if (add) {
    a = _mm256_xor_si256(a, _mm256_loadu_si256(q));
    b = _mm256_xor_si256(b, _mm256_loadu_si256(q + 1));
  }
  _mm256_storeu_si256(q, a);
  _mm256_storeu_si256(q + 1, b);
}
}  // namespace

__attribute__((target("ssse3"))) void MulAddSsse3(uint8_t* acc, const uint8_t* data, const GfMulTable& t) {
  for (int k = 0; k < kTail; k += 16) MulAddBlock128(acc + 2 * k, data + 2 * k, t);
  for (int k = kTail; k < kFieldSymbols; ++k) {
    StoreSymbol(acc + 2 * k, LoadSymbol(acc + 2 * k) ^ TableProduct(t, data + 2 * k));
  }
}

__attribute__((target("ssse3"))) void SumSsse3(const GfMulTable* const tables[kGroupSize],
                                               const uint8_t* const sources[kGroupSize], uint8_t* out) {
  int used[kGroupSize], n = 0;
  for (int j = 0; j < kGroupSize; ++j) {
    if (tables[j] != nullptr) used[n++] = j;
  }
  uint16_t tail[kFieldSymbols - kTail] = {};
  for (int i = 0; i < n; ++i) {
    for (int k = kTail; k < kFieldSymbols; ++k) tail[k - kTail] ^= TableProduct(*tables[used[i]], sources[used[i]] + 2 * k);
  }
  for (int k = 0; k < kTail; k += 16) {
    __m128i pl = _mm_setzero_si128(), ph = _mm_setzero_si128();
    for (int i = 0; i < n; ++i) {
      __m128i lo, hi;
      Split128(sources[used[i]] + 2 * k, &lo, &hi);
      Mul128(*tables[used[i]], lo, hi, &pl, &ph);
    }
    Weave128(out + 2 * k, pl, ph, false);
  }
  for (int k = kTail; k < kFieldSymbols; ++k) StoreSymbol(out + 2 * k, tail[k - kTail]);
}

__attribute__((target("avx2"))) void MulAddAvx2(uint8_t* acc, const uint8_t* data, const GfMulTable& t) {
  __m256i lo, hi, pl = _mm256_setzero_si256(), ph = _mm256_setzero_si256();
  Split256(data, &lo, &hi);
  Mul256(t, lo, hi, &pl, &ph);
  Weave256(acc, pl, ph, true);
  MulAddBlock128(acc + 64, data + 64, t);
  for (int k = kTail; k < kFieldSymbols; ++k) {
    StoreSymbol(acc + 2 * k, LoadSymbol(acc + 2 * k) ^ TableProduct(t, data + 2 * k));
  }
}

__attribute__((target("avx2"))) void SumAvx2(const GfMulTable* const tables[kGroupSize],
                                             const uint8_t* const sources[kGroupSize], uint8_t* out) {
  int used[kGroupSize], n = 0;
  for (int j = 0; j < kGroupSize; ++j) {
    if (tables[j] != nullptr) used[n++] = j;
  }
  // Everything is read before anything is written: out may be one of the sources.
  __m256i pl = _mm256_setzero_si256(), ph = _mm256_setzero_si256();
  __m128i ql = _mm_setzero_si128(), qh = _mm_setzero_si128();
  uint16_t tail[kFieldSymbols - kTail] = {};
  for (int i = 0; i < n; ++i) {
    const GfMulTable& t = *tables[used[i]];
    const uint8_t* src = sources[used[i]];
    __m256i lo, hi;
    Split256(src, &lo, &hi);
    Mul256(t, lo, hi, &pl, &ph);
    __m128i lo1, hi1;
    Split128(src + 64, &lo1, &hi1);
    Mul128(t, lo1, hi1, &ql, &qh);
    for (int k = kTail; k < kFieldSymbols; ++k) tail[k - kTail] ^= TableProduct(t, src + 2 * k);
  }
  Weave256(out, pl, ph, false);
  Weave128(out + 64, ql, qh, false);
  for (int k = kTail; k < kFieldSymbols; ++k) StoreSymbol(out + 2 * k, tail[k - kTail]);
}
#endif
