// Long random sequences of store operations against a small in-memory model, with restarts:
// after every step every record of the model is found by rank and by key (the key index and a
// scan of the slots agreeing), holds the model's
// keys and the parity computed from the model's data, every other slot below the bound is an
// empty record, and every chain of the directory ends.
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "tests/store/store_fixture.h"

namespace {

constexpr int kRanks = 320;  // past slot 200 (a growth) and through several splits

struct ModelRecord {
  int keys[4];
  Field base;     // parity written whole (append, message 35)
  Field data[4];  // what each position added since: its parity share is coefficient x data
};

class StoreModel : public StoreTest, public testing::WithParamInterface<int> {
 protected:
  StoreModel() : StoreTest(GetParam()) {}

  std::map<int, ModelRecord> records;  // the ranks in the directory
  int maxRank[4] = {0, 0, 0, 0};

  Field Expected(const ModelRecord& m) const {
    Field f = m.base;
    for (int p = 0; p < 4; ++p) AddTimes(f, level_, p, m.data[p]);
    return f;
  }
  static bool Live(const ModelRecord& m) {
    return m.keys[0] != -1 || m.keys[1] != -1 || m.keys[2] != -1 || m.keys[3] != -1;
  }

  void Verify(const std::string& step) {
    SCOPED_TRACE(step);
    int live = 0, bound = 0;
    for (const auto& [rank, m] : records) {
      live += Live(m);
      bound = rank + 1;
      ASSERT_EQ(FindByRank(rank), rank);
      const ParityRecord* r = RecordAt(rank);
      ASSERT_EQ(r->Rank, rank);
      for (int p = 0; p < 4; ++p) ASSERT_EQ(r->KeyList[p], m.keys[p]) << "rank " << rank << " position " << p;
      ASSERT_EQ(Hex(ParityOf(r)), Hex(Expected(m))) << "rank " << rank;
    }
    ASSERT_EQ(RecordCount, live);
    ASSERT_EQ(SlotBound(), bound);
    for (int p = 0; p < 4; ++p) ASSERT_EQ(MaxRank[p], maxRank[p]) << "position " << p;
    for (int s = 0; s < kRanks + 8; ++s) {
      if (records.count(s)) continue;
      ASSERT_EQ(FindByRank(s), -1) << "rank " << s;
      if (s < bound) {
        for (int p = 0; p < 4; ++p) ASSERT_EQ(RecordAt(s)->KeyList[p], -1) << "slot " << s << " holds no rank";
      }
    }
    // By key: the lowest rank whose key at the position matches.
    std::map<std::pair<int, int>, int> first;
    for (const auto& [rank, m] : records) {
      for (int p = 0; p < 4; ++p) {
        if (m.keys[p] != -1) first.emplace(std::make_pair(m.keys[p], p), rank);
      }
    }
    for (int key = 0; key <= 40; ++key) {
      for (int p = 0; p < 4; ++p) {
        int rank, slot;
        auto it = first.find({key, p});
        bool found = FindByKey(key, p + 4 * (key % 3), &rank, &slot);
        ASSERT_EQ(found, it != first.end()) << "key " << key << " position " << p;
        // The key index answers exactly as the scan of the slots does.
        int scanRank, scanSlot;
        ASSERT_EQ(FindByKeyScan(key, p, &scanRank, &scanSlot), found) << "key " << key << " position " << p;
        ASSERT_EQ(std::make_pair(scanRank, scanSlot), std::make_pair(rank, slot)) << "key " << key;
        if (found) {
          ASSERT_EQ(rank, it->second) << "key " << key << " position " << p;
          ASSERT_EQ(slot, it->second);
        }
      }
    }
    // Every chain ends and together they hold exactly the model's ranks.
    std::set<int> reached;
    const DirectoryHeader& d = *Directory();
    for (int b = 0; b < d.CellsUsed - 2; ++b) {
      int length = 0;
      for (int s = DirectoryBucket(b)[1]; s != -1; s = RecordAt(s)->Next) {
        ASSERT_LE(++length, bound) << "the chain of bucket " << b << " does not end";
        ASSERT_TRUE(reached.insert(s).second) << "slot " << s << " in two chains";
      }
      ASSERT_EQ(length, DirectoryBucket(b)[0]);
    }
    ASSERT_EQ(reached.size(), records.size());
  }

  void RebuildMaxRank() {
    for (int p = 0; p < 4; ++p) {
      maxRank[p] = 0;
      for (const auto& [rank, m] : records) {
        if (m.keys[p] != -1 && rank > maxRank[p]) maxRank[p] = rank;
      }
    }
  }
};

std::string Texts(const int keys[4], const Field& parity, std::string* parityText) {
  char b[16];
  parityText->clear();
  for (int k = 0; k < kFieldSymbols; ++k) {
    snprintf(b, sizeof b, "%.5d", SymbolAt(parity.data(), k));
    *parityText += b;
  }
  std::string keysText;
  for (int i = 0; i < 4; ++i) {
    snprintf(b, sizeof b, "%+.10d", keys[i]);
    keysText += b;
  }
  return keysText;
}

TEST_P(StoreModel, RandomOperationsKeepTheStoreEqualToTheModel) {
  std::mt19937 rng(20160 + GetParam());
  auto below = [&](int n) { return int(rng() % unsigned(n)); };
  auto key = [&] { return below(20) == 0 ? -1 : below(41); };  // 0 is a key like the others
  for (int step = 0; step < 3000; ++step) {
    int op = below(1000);
    int rank = below(kRanks);
    int pos = below(4), db = pos + 4 * below(3);
    Field data = below(4) == 0 ? TextField("same") : RandomField(rng);
    std::string what;
    auto it = records.find(rank);
    if (op < 300 || op >= 945) {
      int k = key();
      InsertDataRecord(rank, db, k, data.data());
      if (it == records.end()) {
        ModelRecord m{{-1, -1, -1, -1}, {}, {}};
        it = records.emplace(rank, m).first;
      }
      it->second.keys[pos] = k;
      for (int b = 0; b < kRecordSize; ++b) it->second.data[pos][b] ^= data[b];
      if (rank > maxRank[pos]) maxRank[pos] = rank;
      what = "insert";
    } else if (op < 500) {
      UpdateByDelta(rank, db, data.data());
      if (it != records.end()) {
        for (int b = 0; b < kRecordSize; ++b) it->second.data[pos][b] ^= data[b];
      }
      what = "update";
    } else if (op < 700) {
      // Mostly the stored key and data, as a data bucket sends them; sometimes others.
      int k = key();
      if (it != records.end() && below(3) != 0) {
        k = it->second.keys[pos];
        data = it->second.data[pos];
      }
      DeleteDataRecord(rank, db, k, data.data());
      if (it != records.end()) {
        if (it->second.keys[pos] == k) it->second.keys[pos] = -1;
        for (int b = 0; b < kRecordSize; ++b) it->second.data[pos][b] ^= data[b];
        if (maxRank[pos] == rank) maxRank[pos] = rank - 1;
      }
      what = "delete";
    } else if (op < 850) {
      ModelRecord m{{key(), key(), key(), key()}, RandomField(rng), {}};
      if (op < 780) {
        uint16_t parity[kFieldSymbols];
        for (int k = 0; k < kFieldSymbols; ++k) parity[k] = SymbolAt(m.base.data(), k);
        ASSERT_TRUE(AppendParityRecord(rank, m.keys, parity));
        what = "append";
      } else {
        std::string parityText, keysText = Texts(m.keys, m.base, &parityText);
        inserer2(rank, keysText.c_str(), parityText.c_str());
        what = "inserer2";
      }
      records[rank] = m;
    } else if (op < 920) {
      // Refused input: a rank outside the slots, or a negative data bucket number.
      int bad = below(2) ? -1 - below(1000) : kMaxSlots + below(1000);
      InsertDataRecord(bad, db, 1, data.data());
      DeleteDataRecord(rank, -1 - below(8), 1, data.data());
      what = "refused";
    } else if (op < 925) {
      int bound = SlotBound();
      ResetStore();
      for (int s = 0; s < bound; ++s) {
        const ParityRecord* r = RecordAt(s);
        ASSERT_EQ(r->Rank, 0);
        for (int p = 0; p < 4; ++p) ASSERT_EQ(r->KeyList[p], 0);
        ASSERT_EQ(Hex(ParityOf(r)), Hex(ZeroField()));
      }
      records.clear();
      what = "reset";
    } else {  // 925 .. 944
      ASSERT_TRUE(Restart());
      RebuildMaxRank();
      what = "restart";
    }
    Verify("step " + std::to_string(step) + ": " + what + " rank " + std::to_string(rank));
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, StoreModel, testing::Values(0, 1, 5));

}  // namespace
