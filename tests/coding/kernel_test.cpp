// The split-table paths (portable, and each vector path this processor runs) against the log
// and antilog method, over random coefficients and the edges 0, 1 and 65535, on random fields
// that hold zero symbols, 0xFFFF and symbols with one zero byte.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "parity_bucket/coding/decode.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/kernel.h"
#include "parity_bucket/coding/matrix.h"

namespace {
std::vector<GfKernel> Kernels() {
  std::vector<GfKernel> k;
  for (GfKernel x : {kGfPortable, kGfSsse3, kGfAvx2}) {
    if (GfKernelAvailable(x)) k.push_back(x);
  }
  return k;
}

// Leaves the best path in use after each test.
struct KernelTest : testing::Test {
  void TearDown() override { GfUseKernel(GfBestKernel()); }
};

void RandomField(std::mt19937& rng, uint8_t f[kRecordSize]) {
  for (int b = 0; b < kRecordSize; ++b) f[b] = uint8_t(rng());
  int k = int(rng() % kFieldSymbols);
  f[2 * k] = f[2 * k + 1] = 0;
  k = int(rng() % kFieldSymbols);
  f[2 * k] = f[2 * k + 1] = 0xFF;
  f[2 * int(rng() % kFieldSymbols) + int(rng() % 2)] = 0;
  f[2 * (kFieldSymbols - 1)] = uint8_t(rng());  // the last symbols, past the vector blocks
}

uint16_t Sym(const uint8_t* f, int k) { return uint16_t(f[2 * k] | f[2 * k + 1] << 8); }

std::vector<uint16_t> Coefficients(std::mt19937& rng) {
  std::vector<uint16_t> c = {0, 1, 2, 0x8000, 65535};
  for (int i = 0; i < 300; ++i) c.push_back(uint16_t(rng()));
  return c;
}

TEST_F(KernelTest, MulAddOfEveryPathIsTheLogProductForEveryCoefficient) {
  std::mt19937 rng(5);
  std::vector<uint16_t> coefs = Coefficients(rng);
  for (GfKernel kernel : Kernels()) {
    ASSERT_TRUE(GfUseKernel(kernel));
    for (uint16_t c : coefs) {
      SCOPED_TRACE(testing::Message() << GfKernelName(kernel) << " coefficient " << c);
      GfMulTable t;
      GfPrepareMul(c, &t);
      uint8_t acc[kRecordSize], data[kRecordSize], got[kRecordSize];
      RandomField(rng, acc);
      RandomField(rng, data);
      std::copy(acc, acc + kRecordSize, got);
      GfMulAddFieldTable(got, data, t);
      for (int k = 0; k < kFieldSymbols; ++k) {
        ASSERT_EQ(Sym(got, k), Sym(acc, k) ^ GfMul(c, Sym(data, k))) << "symbol " << k;
      }
    }
  }
}

// The level's field multiply-add on every path equals the log method at the levels the tests
// use and at the last one.
TEST_F(KernelTest, LevelFieldMulAddOfEveryPathIsTheLogMethod) {
  std::mt19937 rng(6);
  for (GfKernel kernel : Kernels()) {
    ASSERT_TRUE(GfUseKernel(kernel));
    for (int32_t level : {0, 1, 3, 5, 1000, MaxParityLevel}) {
      ASSERT_TRUE(SetParityLevel(level));
      for (int pos = 0; pos < 4; ++pos) {
        uint8_t acc[kRecordSize], data[kRecordSize], a[kRecordSize], b[kRecordSize];
        RandomField(rng, acc);
        RandomField(rng, data);
        std::copy(acc, acc + kRecordSize, a);
        std::copy(acc, acc + kRecordSize, b);
        GfMulAddField(a, data, pos);
        GfMulAddFieldLog(b, data, pos);
        ASSERT_TRUE(std::equal(a, a + kRecordSize, b)) << GfKernelName(kernel) << " level " << level << " position " << pos;
      }
    }
  }
}

// Decoding through a plan gives DecodeField's field, also when the output is one of the
// sources and when some coefficients are 0.
TEST_F(KernelTest, PlannedDecodingIsDecodeFieldOnEveryPath) {
  std::mt19937 rng(7);
  const int32_t selections[][4] = {{4, 5, 6, 7}, {0, 1, 2, 3}, {0, 5, 2, 9}, {1, 4, 3, 65536}};
  for (GfKernel kernel : Kernels()) {
    ASSERT_TRUE(GfUseKernel(kernel));
    for (const auto& columns : selections) {
      uint16_t storage[4][8];
      uint16_t* rows[4] = {storage[0], storage[1], storage[2], storage[3]};
      ASSERT_TRUE(InvertSelection(rows, columns));
      uint16_t logs[4][4];
      InverseLogs(rows, logs);
      for (int pos = 0; pos < 4; ++pos) {
        SCOPED_TRACE(testing::Message() << GfKernelName(kernel) << " column " << columns[0] << " position " << pos);
        uint8_t fields[4][kRecordSize];
        for (auto& f : fields) RandomField(rng, f);
        const uint8_t* sources[4] = {fields[0], fields[1], fields[2], fields[3]};
        uint8_t want[kRecordSize], got[kRecordSize];
        DecodeField(logs, sources, pos, want);
        DecodePlan plan;
        PrepareDecode(logs, pos, &plan);
        DecodeFieldPlanned(plan, sources, got);
        ASSERT_TRUE(std::equal(got, got + kRecordSize, want));
        DecodeFieldPlanned(plan, sources, fields[2]);  // in place
        ASSERT_TRUE(std::equal(fields[2], fields[2] + kRecordSize, want));
      }
    }
  }
}

TEST_F(KernelTest, SumOfFourSkipsTheZeroCoefficients) {
  std::mt19937 rng(8);
  for (GfKernel kernel : Kernels()) {
    ASSERT_TRUE(GfUseKernel(kernel));
    GfMulTable t[4];
    uint16_t c[4] = {7, 0, 65535, 1};
    for (int j = 0; j < 4; ++j) GfPrepareMul(c[j], &t[j]);
    uint8_t fields[4][kRecordSize], out[kRecordSize];
    for (auto& f : fields) RandomField(rng, f);
    const uint8_t* sources[4] = {fields[0], nullptr, fields[2], fields[3]};
    const GfMulTable* tables[4] = {&t[0], nullptr, &t[2], &t[3]};
    GfMulSumField4(tables, sources, out);
    for (int k = 0; k < kFieldSymbols; ++k) {
      uint16_t want = GfMul(7, Sym(fields[0], k)) ^ GfMul(65535, Sym(fields[2], k)) ^ Sym(fields[3], k);
      ASSERT_EQ(Sym(out, k), want) << GfKernelName(kernel) << " symbol " << k;
    }
  }
}
}  // namespace
