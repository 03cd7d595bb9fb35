// Where the time of a whole-bucket merge goes, for one data bucket's contents of 100,000
// records: reading the entries only, the store's inserts only (the same records, already
// parsed), and the merge itself (both, with the guard taken per record), beside a memcpy of
// the same bytes.
//   ./creation_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// Argument: the parity level (0: XOR; 1: Reed-Solomon multiplies).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "parity_bucket/base/guard.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/matrix.h"
#include "parity_bucket/creation/contents.h"
#include "parity_bucket/creation/whole.h"
#include "parity_bucket/store/store.h"

namespace {
constexpr int kRecords = 100000;

struct Entry {
  int key;
  uint8_t data[100];
};

std::string gContents;
std::vector<Entry> gEntries;
std::filesystem::path gHome, gDir;

void Setup() {
  static bool done = false;
  if (done) return;
  BuildGfTables();
  BuildParityMatrix();
  GuardOpen(&StoreGuard);
  std::mt19937 rng(3);
  for (int r = 0; r < kRecords; r++) {
    int len = 20 + int(rng() % 60);
    std::string word;
    for (int k = 0; k < len; k++) word += char('a' + rng() % 26);
    gContents += std::to_string(r) + " " + word + "|";
    Entry e{r, {}};
    memcpy(e.data, word.data(), word.size());
    gEntries.push_back(e);
  }
  gHome = std::filesystem::current_path();
  done = true;
}

// A fresh empty store in a directory of its own for each run of a benchmark.
void FreshStore(int level) {
  if (!gDir.empty()) {
    CloseStore();
    std::filesystem::current_path(gHome);
    std::filesystem::remove_all(gDir);
  }
  char tmpl[] = "/tmp/creation_bench_XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  gDir = tmpl;
  std::filesystem::current_path(gDir);
  ResetPositionValues();
  if (!OpenStore()) abort();
  SetParityLevel(level);
}

void BM_Memcpy(benchmark::State& state) {
  Setup();
  std::string copy(gContents.size(), '\0');
  for (auto _ : state) {
    memcpy(copy.data(), gContents.data(), gContents.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_ReadEntries(benchmark::State& state) {
  Setup();
  for (auto _ : state) {
    long trailing;
    int bad;
    const char* why;
    benchmark::DoNotOptimize(CheckContents(gContents.data(), long(gContents.size()), &trailing, &bad, &why));
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_InsertsOnly(benchmark::State& state) {
  Setup();
  for (auto _ : state) {
    state.PauseTiming();
    FreshStore(int(state.range(0)));
    state.ResumeTiming();
    for (int r = 0; r < kRecords; r++) InsertDataRecord(r, 1, gEntries[size_t(r)].key, gEntries[size_t(r)].data);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_MergeContents(benchmark::State& state) {
  Setup();
  for (auto _ : state) {
    state.PauseTiming();
    FreshStore(int(state.range(0)));
    state.ResumeTiming();
    benchmark::DoNotOptimize(MergeContents(gContents.data(), long(gContents.size()), 1, 1));
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertsOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MergeContents)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
}  // namespace

BENCHMARK_MAIN();
