// Coding kernels beside their baselines measured in the same run: a plain 100-byte XOR, the
// log and antilog loop, and (when the build found it) the GF(2^8) table multiply-add of a
// vector library on the same 100-byte fields.
#include <benchmark/benchmark.h>
#if defined(SDDS_HAVE_ISAL)
#include <isa-l/erasure_code.h>
#endif

#include <cstring>
#include <random>

#include "parity_bucket/coding/decode.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/kernel.h"
#include "parity_bucket/coding/matrix.h"

namespace {

constexpr int PoolFields = 1024;  // varied data, so the table look-ups are not always the same

struct Setup {
  uint8_t pool[PoolFields][kRecordSize];
  Setup() {
    BuildGfTables();
    BuildParityMatrix();
    std::mt19937 rng(1);
    for (auto& field : pool) {
      for (auto& b : field) b = uint8_t(rng());
    }
  }
};
Setup& Data() {
  static Setup setup;
  return setup;
}

void BM_Xor100Baseline(benchmark::State& state) {
  Setup& d = Data();
  uint8_t acc[kRecordSize] = {};
  int n = 0;
  for (auto _ : state) {
    const uint8_t* data = d.pool[n++ & (PoolFields - 1)];
    XorField(acc, data);  // plain XOR, word by word
    benchmark::DoNotOptimize(acc);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Xor100Baseline);

// The store's update: one position's field times its coefficient into the parity field, on
// the path chosen at run time.
void BM_GfMulAddField(benchmark::State& state) {
  Setup& d = Data();
  SetParityLevel(int32_t(state.range(0)));
  uint8_t acc[kRecordSize] = {};
  int n = 0;
  for (auto _ : state) {
    GfMulAddField(acc, d.pool[n++ & (PoolFields - 1)], 2);
    benchmark::DoNotOptimize(acc);
    benchmark::ClobberMemory();
  }
  state.SetLabel(GfKernelName(GfKernelInUse()));
}
BENCHMARK(BM_GfMulAddField)->ArgName("level")->Arg(0)->Arg(1);

// Level 1 on each path this processor runs (0 portable, 1 SSSE3, 2 AVX2).
void BM_GfMulAddFieldPath(benchmark::State& state) {
  Setup& d = Data();
  GfKernel kernel = GfKernel(state.range(0));
  if (!GfUseKernel(kernel)) {
    state.SkipWithError("not on this processor");
    return;
  }
  SetParityLevel(1);
  uint8_t acc[kRecordSize] = {};
  int n = 0;
  for (auto _ : state) {
    GfMulAddField(acc, d.pool[n++ & (PoolFields - 1)], 2);
    benchmark::DoNotOptimize(acc);
    benchmark::ClobberMemory();
  }
  state.SetLabel(GfKernelName(kernel));
  GfUseKernel(GfBestKernel());
}
BENCHMARK(BM_GfMulAddFieldPath)->ArgName("path")->DenseRange(0, 2);

// Baseline: the log and antilog loop of the same multiply-add.
void BM_GfMulAddFieldLog(benchmark::State& state) {
  Setup& d = Data();
  SetParityLevel(1);
  uint8_t acc[kRecordSize] = {};
  int n = 0;
  for (auto _ : state) {
    GfMulAddFieldLog(acc, d.pool[n++ & (PoolFields - 1)], 2);
    benchmark::DoNotOptimize(acc);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GfMulAddFieldLog);

#if defined(SDDS_HAVE_ISAL)
// Baseline: the library's GF(2^8) vector multiply-add of one 100-byte source into one output.
void BM_Gf8VectMad100(benchmark::State& state) {
  Setup& d = Data();
  unsigned char coef = 0x1D;
  unsigned char tables[32];
  ec_init_tables(1, 1, &coef, tables);
  uint8_t acc[kRecordSize] = {};
  int n = 0;
  for (auto _ : state) {
    gf_vect_mad(kRecordSize, 1, 0, tables, d.pool[n++ & (PoolFields - 1)], acc);
    benchmark::DoNotOptimize(acc);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Gf8VectMad100);
#endif

// The same field through 50 calls of the per-symbol GfMulAdd.
void BM_GfMulAddSymbols(benchmark::State& state) {
  Setup& d = Data();
  SetParityLevel(1);
  uint16_t acc[kFieldSymbols] = {};
  int n = 0;
  for (auto _ : state) {
    const uint8_t* data = d.pool[n++ & (PoolFields - 1)];
    for (int k = 0; k < kFieldSymbols; ++k) acc[k] = GfMulAdd(uint16_t(data[2 * k] | data[2 * k + 1] << 8), 2, acc[k]);
    benchmark::DoNotOptimize(acc);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GfMulAddSymbols);

const int32_t AllDataLost[4] = {4, 5, 6, 7};

// The logarithms of the inverse that rebuilds the four data positions from the four parity
// columns: what a decoding takes once per inverse.
void InverseOfAllDataLost(uint16_t logs[4][4]) {
  uint16_t storage[4][8];
  uint16_t* rows[4] = {storage[0], storage[1], storage[2], storage[3]};
  InvertSelection(rows, AllDataLost);
  InverseLogs(rows, logs);
}

// The next four source fields of the pool.
void NextSources(Setup& d, int* n, const uint8_t* sources[4]) {
  for (int k = 0; k < 4; ++k) sources[k] = d.pool[(*n)++ & (PoolFields - 1)];
}

void BM_InvertSelection(benchmark::State& state) {
  Data();
  uint16_t storage[4][8];
  for (auto _ : state) {
    uint16_t* rows[4] = {storage[0], storage[1], storage[2], storage[3]};
    benchmark::DoNotOptimize(InvertSelection(rows, AllDataLost));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_InvertSelection);

// One record of position 0 rebuilt from four parity fields: invert, take logs, apply.
void BM_DecodeRecord(benchmark::State& state) {
  Setup& d = Data();
  uint8_t out[kRecordSize];
  int n = 0;
  for (auto _ : state) {
    uint16_t logs[4][4];
    InverseOfAllDataLost(logs);
    const uint8_t* sources[4];
    NextSources(d, &n, sources);
    DecodeField(logs, sources, 0, out);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DecodeRecord);

// The per-record part of a bucket recovery, the inverse being taken once for all records.
void BM_DecodeFieldApply(benchmark::State& state) {
  Setup& d = Data();
  uint16_t logs[4][4];
  InverseOfAllDataLost(logs);
  uint8_t out[kRecordSize];
  int n = 0;
  for (auto _ : state) {
    const uint8_t* sources[4];
    NextSources(d, &n, sources);
    DecodeField(logs, sources, 0, out);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DecodeFieldApply);

// The same two through the split tables: the plan is made once per inverse (with the inverse
// for a single record, once for all records in a bucket recovery).
void BM_DecodeRecordPlanned(benchmark::State& state) {
  Setup& d = Data();
  uint8_t out[kRecordSize];
  DecodePlan plan;
  int n = 0;
  for (auto _ : state) {
    uint16_t logs[4][4];
    InverseOfAllDataLost(logs);
    PrepareDecode(logs, 0, &plan);
    const uint8_t* sources[4];
    NextSources(d, &n, sources);
    DecodeFieldPlanned(plan, sources, out);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DecodeRecordPlanned);

void BM_DecodeFieldPlanned(benchmark::State& state) {
  Setup& d = Data();
  uint16_t logs[4][4];
  InverseOfAllDataLost(logs);
  DecodePlan plan;
  PrepareDecode(logs, 0, &plan);
  uint8_t out[kRecordSize];
  int n = 0;
  for (auto _ : state) {
    const uint8_t* sources[4];
    NextSources(d, &n, sources);
    DecodeFieldPlanned(plan, sources, out);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetLabel(GfKernelName(GfKernelInUse()));
}
BENCHMARK(BM_DecodeFieldPlanned);

// Preparing one coefficient's tables (SetParityLevel makes four, a decoding plan four).
void BM_GfPrepareMul(benchmark::State& state) {
  Data();
  GfMulTable t;
  uint16_t c = 0x1234;
  for (auto _ : state) {
    GfPrepareMul(c++, &t);
    benchmark::DoNotOptimize(t);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GfPrepareMul);

void BM_BuildParityMatrix(benchmark::State& state) {
  Data();
  for (auto _ : state) {
    BuildParityMatrix();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BuildParityMatrix)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
