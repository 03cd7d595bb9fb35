/*
 * Keeps the records in a vector indexed by rank, with a hash map from key to rank so that a lookup
 * needs no scan. Each change updates both, so a key in the map names the rank that holds it. Empty
 * ranks at the end are trimmed after a change, so the last element is a real record.
 */
#include "data_bucket/records.h"

#include <cstring>
#include <unordered_map>
#include <vector>

Mutex StoreLock;

namespace {
std::vector<DataRecord> Ranks;               // rank -> record; key kNoKey for an empty rank
std::unordered_map<int32_t, int32_t> Index;  // key -> rank
std::vector<int32_t> FreeRanks;              // empty ranks below Ranks.size(), possibly stale

void TrimEnd() {
  while (!Ranks.empty() && Ranks.back().key == kNoKey) Ranks.pop_back();
}

void Empty(int rank) {
  Ranks[(size_t)rank].key = kNoKey;
  memset(Ranks[(size_t)rank].data, 0, kRecordSize);
}
}  // namespace

void RecordsReset() {
  Ranks.clear();
  Index.clear();
  FreeRanks.clear();
}

int RecordCount() { return (int)Index.size(); }
int RankCount() { return (int)Ranks.size(); }

int FindRank(int32_t key) {
  auto it = Index.find(key);
  return it == Index.end() ? -1 : it->second;
}

const DataRecord* AtRank(int rank) {
  if (rank < 0 || rank >= (int)Ranks.size()) return nullptr;
  return &Ranks[(size_t)rank];
}

void DataField(const char* word, char out[kRecordSize]) {
  memset(out, 0, kRecordSize);
  size_t n = strnlen(word, kDataWordSize);
  memcpy(out, word, n);
}

int AddRecord(int32_t key, const char data[kRecordSize]) {
  if (key == kNoKey || Index.count(key)) return -1;
  int rank = -1;
  // A listed rank may since have been trimmed off or filled by PutAtRank: such entries are dropped
  // here.
  while (!FreeRanks.empty() && rank < 0) {
    int r = FreeRanks.back();
    FreeRanks.pop_back();
    if (r < (int)Ranks.size() && Ranks[(size_t)r].key == kNoKey) rank = r;
  }
  if (rank < 0) {
    rank = (int)Ranks.size();
    Ranks.emplace_back();
  }
  Ranks[(size_t)rank].key = key;
  memcpy(Ranks[(size_t)rank].data, data, kRecordSize);
  Index[key] = rank;
  return rank;
}

bool PutAtRank(int rank, int32_t key, const char data[kRecordSize]) {
  if (key == kNoKey || rank < 0) return false;
  int old = FindRank(key);
  if (old >= 0 && old != rank) {
    Empty(old);
    FreeRanks.push_back(old);
  }
  if (rank >= (int)Ranks.size()) {
    size_t from = Ranks.size();
    Ranks.resize((size_t)rank + 1);
    // resize leaves key 0, a valid key, so skipped ranks must be marked empty: with 3 ranks in use
    // and a record for rank 6, ranks 3 to 5 are.
    for (size_t r = from; r < (size_t)rank; r++) {
      Empty((int)r);
      FreeRanks.push_back((int32_t)r);
    }
  } else if (Ranks[(size_t)rank].key != kNoKey && Ranks[(size_t)rank].key != key) {
    Index.erase(Ranks[(size_t)rank].key);
  }
  Ranks[(size_t)rank].key = key;
  memcpy(Ranks[(size_t)rank].data, data, kRecordSize);
  Index[key] = rank;
  TrimEnd();
  return true;
}

void SetData(int rank, const char data[kRecordSize]) { memcpy(Ranks[(size_t)rank].data, data, kRecordSize); }

void RemoveAtRank(int rank, int* movedFrom) {
  *movedFrom = -1;
  Index.erase(Ranks[(size_t)rank].key);
  Empty(rank);
  // Trimming first makes the last rank a real record, or ends below rank when nothing needs to
  // move. Of 5 dense records, deleting rank 1 brings rank 4's record there and sets *movedFrom to
  // 4.
  TrimEnd();
  int last = (int)Ranks.size() - 1;
  if (rank < last) {
    Ranks[(size_t)rank] = Ranks[(size_t)last];
    Index[Ranks[(size_t)rank].key] = rank;
    Ranks.pop_back();
    TrimEnd();
    *movedFrom = last;
  }
}
