// The parity store's operations per call, on stores of 10,000 and 1,000,000 records, beside a
// plain 100-byte XOR at a random record of an in-memory array of the same size.
//   ./store_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// Arguments: {records, level}. Only operations that print nothing are measured.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "parity_bucket/base/guard.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/matrix.h"
#include "parity_bucket/store/directory.h"
#include "parity_bucket/store/store.h"

namespace {

constexpr int kPicks = 1 << 16;  // precomputed random ranks, so the loop pays no generator

struct BenchStore {
  std::filesystem::path dir, home;
  int records = -1;  // records of the store now open; -1 none
  std::vector<int> picks;
};
BenchStore gBench;

uint8_t gData[kRecordSize];

int KeyOf(int rank, int pos) { return rank * 4 + pos; }

// Opens a store of n records at ranks 0 .. n - 1, all four keys set, in a directory of its own.
void UseStore(int n) {
  static bool tables = false;
  if (!tables) {
    BuildGfTables();
    BuildParityMatrix();
    GuardOpen(&StoreGuard);
    gBench.home = std::filesystem::current_path();
    std::mt19937 rng(5);
    for (uint8_t& b : gData) b = uint8_t(rng() | 1);
    tables = true;
  }
  if (gBench.records == n) return;
  if (gBench.records >= 0) {
    CloseStore();
    std::filesystem::current_path(gBench.home);
    std::filesystem::remove_all(gBench.dir);
  }
  char tmpl[] = "/tmp/store_bench_XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  gBench.dir = tmpl;
  std::filesystem::current_path(gBench.dir);
  ResetPositionValues();
  if (!OpenStore()) abort();
  SetParityLevel(0);
  uint16_t parity[kFieldSymbols];
  std::mt19937 rng(7);
  for (int rank = 0; rank < n; ++rank) {
    int keys[4] = {KeyOf(rank, 0), KeyOf(rank, 1), KeyOf(rank, 2), KeyOf(rank, 3)};
    for (uint16_t& s : parity) s = uint16_t(rng());
    if (!AppendParityRecord(rank, keys, parity)) abort();
  }
  gBench.records = n;
  gBench.picks.resize(kPicks);
  for (int& p : gBench.picks) p = int(rng() % unsigned(n));
}

void Prepare(benchmark::State& state) {
  UseStore(int(state.range(0)));
  SetParityLevel(int(state.range(1)));
}

void Drop() {
  CloseStore();
  gBench.records = -1;
  std::filesystem::current_path(gBench.home);
  std::filesystem::remove_all(gBench.dir);
}

// Data bucket 6 is position 2: a coefficient other than 1 at every level above 0.
constexpr int kDataBucket = 6;

void BM_XorBaseline(benchmark::State& state) {
  size_t n = size_t(state.range(0));
  std::vector<ParityRecord> array(n);
  memset(array.data(), 0, n * sizeof(ParityRecord));
  std::mt19937 rng(7);
  std::vector<int> picks(kPicks);
  for (int& p : picks) p = int(rng() % unsigned(n));
  size_t i = 0;
  for (auto _ : state) {
    XorField(reinterpret_cast<uint8_t*>(array[size_t(picks[i++ & (kPicks - 1)])].ParityField), gData);
    benchmark::ClobberMemory();
  }
}

void BM_UpdateByDelta(benchmark::State& state) {
  Prepare(state);
  size_t i = 0;
  for (auto _ : state) {
    UpdateByDelta(gBench.picks[i++ & (kPicks - 1)], kDataBucket, gData);
    benchmark::ClobberMemory();
  }
}

// The same under StoreGuard as writer, as the dispatcher runs it.
void BM_UpdateByDeltaGuarded(benchmark::State& state) {
  Prepare(state);
  size_t i = 0;
  for (auto _ : state) {
    LockForWriting(StoreGuard, kInfinite);
    UpdateByDelta(gBench.picks[i++ & (kPicks - 1)], kDataBucket, gData);
    UnlockWriting(StoreGuard);
  }
}

// An insert into a rank that the store holds (another position's record of that rank).
void BM_InsertDataRecord(benchmark::State& state) {
  Prepare(state);
  size_t i = 0;
  for (auto _ : state) {
    int rank = gBench.picks[i++ & (kPicks - 1)];
    InsertDataRecord(rank, kDataBucket, KeyOf(rank, 2), gData);
    benchmark::ClobberMemory();
  }
}

// An insert of a new rank behind the last one: a new record added to the directory.
void BM_InsertNewRank(benchmark::State& state) {
  Prepare(state);
  int rank = int(state.range(0));
  for (auto _ : state) {
    InsertDataRecord(rank, kDataBucket, KeyOf(rank, 2), gData);
    ++rank;
  }
  Drop();  // the store is no longer of its size
}

void BM_DeleteDataRecord(benchmark::State& state) {
  Prepare(state);
  size_t i = 0;
  for (auto _ : state) {
    int rank = gBench.picks[i++ & (kPicks - 1)];
    DeleteDataRecord(rank, kDataBucket, KeyOf(rank, 2), gData);
    benchmark::ClobberMemory();
  }
}

void BM_FindByRank(benchmark::State& state) {
  Prepare(state);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(FindByRank(gBench.picks[i++ & (kPicks - 1)]));
}

// A key of position 1, which every rank holds, answered from the key index.
void BM_FindByKey(benchmark::State& state) {
  Prepare(state);
  size_t i = 0;
  int rank, slot;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindByKey(KeyOf(gBench.picks[i++ & (kPicks - 1)], 1), 1, &rank, &slot));
  }
}

// Baseline: the same look-ups by a scan of the slots (on average half the store is read).
void BM_FindByKeyScan(benchmark::State& state) {
  Prepare(state);
  size_t i = 0;
  int rank, slot;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindByKeyScan(KeyOf(gBench.picks[i++ & (kPicks - 1)], 1), 1, &rank, &slot));
  }
}

void LookUpSizes(benchmark::internal::Benchmark* b) {
  for (int n : {1000, 10000, 100000, 1000000}) b->Args({n, 0});
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int n : {10000, 1000000}) {
    for (int level : {0, 1}) b->Args({n, level});
  }
}

BENCHMARK(BM_XorBaseline)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_UpdateByDelta)->Apply(Sizes);
BENCHMARK(BM_UpdateByDeltaGuarded)->Apply(Sizes);
BENCHMARK(BM_InsertDataRecord)->Apply(Sizes);
BENCHMARK(BM_DeleteDataRecord)->Apply(Sizes);
BENCHMARK(BM_FindByRank)->Apply(Sizes);
BENCHMARK(BM_InsertNewRank)->Apply(Sizes)->Iterations(200000);
BENCHMARK(BM_FindByKey)->Apply(LookUpSizes);
BENCHMARK(BM_FindByKeyScan)->Apply(LookUpSizes);

}  // namespace

// BENCHMARK_MAIN, and the last store's directory removed at the end.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gBench.records >= 0) Drop();
  return 0;
}
