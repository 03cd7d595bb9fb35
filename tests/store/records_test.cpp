// The parity records: inserts, delta updates, deletes, whole records, the reset, and the input
// that the store refuses.
#include <climits>
#include <cstdio>
#include <functional>
#include <vector>

#include "tests/store/store_fixture.h"

namespace {

// An empty record has four keys of -1, a zero parity and no successor in a chain. Slots cleared by
// ResetStore look different: their keys are 0.
void ExpectEmptyRecord(int slot) {
  const ParityRecord* r = RecordAt(slot);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(r->KeyList[p], -1) << "slot " << slot;
  EXPECT_EQ(Hex(ParityOf(r)), Hex(ZeroField())) << "slot " << slot;
  EXPECT_EQ(r->Next, -1) << "slot " << slot;
}

// Every byte of both files as mapped, and the counters: what "nothing changes" compares.
struct Snapshot {
  std::vector<uint8_t> records, directory;
  int count, bound, capacity, maxRank[4];
  static Snapshot Take() {
    Snapshot s;
    const uint8_t* r = reinterpret_cast<const uint8_t*>(RecordAt(0));
    // Copies the whole capacity, not just the slots below the bound, so a stray write behind the
    // last record shows up too.
    s.records.assign(r, r + RecordCapacity());
    const uint8_t* d = reinterpret_cast<const uint8_t*>(Directory());
    s.directory.assign(d, d + Directory()->DirSize);
    s.count = RecordCount;
    s.bound = SlotBound();
    s.capacity = RecordCapacity();
    for (int p = 0; p < 4; ++p) s.maxRank[p] = MaxRank[p];
    return s;
  }
  bool operator==(const Snapshot& o) const {
    return records == o.records && directory == o.directory && count == o.count && bound == o.bound &&
           capacity == o.capacity && std::equal(maxRank, maxRank + 4, o.maxRank);
  }
};

// Writes five decimal digits per symbol, padded with zeros: 1 becomes 00001. The largest symbol,
// 65535, just fills that width.
std::string ParityText(const uint16_t symbols[kFieldSymbols]) {
  std::string s;
  char b[8];
  for (int k = 0; k < kFieldSymbols; ++k) {
    snprintf(b, sizeof b, "%.5d", symbols[k]);
    s += b;
  }
  return s;
}

// Writes a sign and ten digits per key, so -1 becomes -0000000001 and four keys take 44
// characters.
std::string KeysText(const int keys[4]) {
  std::string s;
  char b[16];
  for (int i = 0; i < 4; ++i) {
    snprintf(b, sizeof b, "%+.10d", keys[i]);
    s += b;
  }
  return s;
}

TEST_F(StoreLevel1Test, InsertAtRank5FromDataBucket6LandsAtSlot5BehindEmptySlots) {
  Field data = TextField("Durand-Lyon-1998");
  // Data bucket 6 feeds position 6 % 4 = 2, which is where the key and the coefficient are
  // expected below.
  InsertDataRecord(5, 6, 4711, data.data());
  ASSERT_EQ(FindByRank(5), 5);
  const ParityRecord* r = RecordAt(5);
  EXPECT_EQ(r->Rank, 5);
  EXPECT_EQ(std::vector<int>(r->KeyList, r->KeyList + 4), (std::vector<int>{-1, -1, 4711, -1}));
  EXPECT_EQ(Hex(ParityOf(r)), Hex(Times(1, 2, data)));
  EXPECT_NE(Hex(ParityOf(r)), Hex(data)) << "position 2 at level 1 is no plain copy";
  EXPECT_EQ(RecordCount, 1);
  EXPECT_EQ(MaxRank[2], 5);
  // The bound is one past the highest slot in use. Writing slot 5 first has to turn slots 0 to 4
  // into empty records, which have no directory entry.
  EXPECT_EQ(SlotBound(), 6);
  for (int s = 0; s < 5; ++s) {
    ExpectEmptyRecord(s);
    EXPECT_EQ(FindByRank(s), -1);
  }

  // The listing: maximal rank 6, so slots 0 to 5, the first five symbols of each in hex.
  InsertQueries = 3;
  // Both query counters are set by hand, so the listing shows 3 and 2 although the test made one
  // insert.
  UpdateQueries = 2;
  const std::string rule = "\n*--------------------------------------------------------------------------*";
  std::string expected = "\n\n Maximal Rank 6\n 3 Insert Queries Received\n 2 Update Queries Received\n" + rule +
                         "\n  Rank  |           Key List           |  Parity Field (1st 10 char in hex)" + rule + "\n";
  for (int s = 0; s < 5; ++s) expected += "   " + std::to_string(s) + "\t-1\t-1\t-1\t-1\t0000 0000 0000 0000 0000 \n";
  Field p = Times(1, 2, data);
  char hex[40];
  snprintf(hex, sizeof hex, "%.4x %.4x %.4x %.4x %.4x ", SymbolAt(p.data(), 0), SymbolAt(p.data(), 1),
           SymbolAt(p.data(), 2), SymbolAt(p.data(), 3), SymbolAt(p.data(), 4));
  expected += std::string("   5\t-1\t-1\t4711\t-1\t") + hex + "\n" + rule + "\n";
  EXPECT_EQ(Printed(ListStore), expected);
}

TEST_F(StoreTest, SameDataInsertedTwiceAtLevel0CancelsAndKeepsTheKey) {
  Field data = TextField("abc");
  InsertDataRecord(0, 1, 12, data.data());
  // An insert adds its data to the parity instead of replacing it, and addition here is XOR, so
  // the second copy removes the first. The key is simply set again and the record is counted once.
  InsertDataRecord(0, 1, 12, data.data());
  EXPECT_EQ(Hex(ParityOf(RecordAt(0))), Hex(ZeroField()));
  EXPECT_EQ(RecordAt(0)->KeyList[1], 12);
  EXPECT_EQ(RecordCount, 1);
}

TEST_F(StoreLevel1Test, DeltaUpdatesAddTheDeltaTimesTheCoefficient) {
  std::mt19937 rng(7);
  Field old = RandomField(rng), now = RandomField(rng), other = RandomField(rng);
  // Buckets 6 and 3 feed positions 2 and 3 of the same record, so the updates below must change
  // one share and keep the other.
  InsertDataRecord(9, 6, 1, old.data());
  InsertDataRecord(9, 3, 2, other.data());
  Field before = ParityOf(RecordAt(9));

  UpdateByDelta(9, 6, ZeroField().data());
  EXPECT_EQ(Hex(ParityOf(RecordAt(9))), Hex(before)) << "a zero delta changes nothing";

  Field delta;
  // The parity holds coefficient x old. Adding coefficient x (old ^ now) cancels the old share and
  // leaves coefficient x now.
  for (int b = 0; b < kRecordSize; ++b) delta[b] = old[b] ^ now[b];
  UpdateByDelta(9, 6, delta.data());
  Field expected = Times(1, 2, now);
  AddTimes(expected, 1, 3, other);
  EXPECT_EQ(Hex(ParityOf(RecordAt(9))), Hex(expected));

  Snapshot s = Snapshot::Take();
  // The bound is 10 here, so rank 10 would be the very next slot; an update must not create it.
  UpdateByDelta(10, 6, delta.data());
  EXPECT_TRUE(Snapshot::Take() == s) << "an update of an absent rank changes nothing";
}

TEST_F(StoreLevel1Test, DeleteEmptiesTheRecordAndAReinsertRevivesItInItsSlot) {
  Field data = TextField("record-3");
  InsertDataRecord(3, 5, 77, data.data());
  ASSERT_EQ(RecordCount, 1);

  // The same data as in the insert cancels the parity, and the matching key is replaced by -1.
  // With no key left, the record drops out of RecordCount.
  DeleteDataRecord(3, 5, 77, data.data());
  EXPECT_EQ(RecordCount, 0);
  EXPECT_EQ(FindByRank(3), 3) << "an emptied record keeps its slot and directory entry";
  EXPECT_EQ(RecordAt(3)->KeyList[1], -1);
  EXPECT_EQ(Hex(ParityOf(RecordAt(3))), Hex(ZeroField()));
  // The maximum goes from 3 to 3 - 1 = 2 without a search for the highest rank that still has a
  // key: no record with a key remains here.
  EXPECT_EQ(MaxRank[1], 2) << "the highest rank of the position was deleted";

  // Key 78 matches nothing, but the data is still added to the parity.
  DeleteDataRecord(3, 5, 78, data.data());
  EXPECT_EQ(RecordCount, 0) << "an emptied record is not counted out twice";
  // The second of these two deletes cancels what the first added, so the parity is zero again
  // before the insert.
  DeleteDataRecord(3, 5, 78, data.data());

  InsertDataRecord(3, 5, 79, data.data());
  EXPECT_EQ(RecordCount, 1);
  EXPECT_EQ(FindByRank(3), 3);
  EXPECT_EQ(SlotBound(), 4);
  // Three cells in use means one bucket, so the revived rank has caused no split and is still in
  // chain 0.
  EXPECT_EQ(Directory()->CellsUsed, 3);
  EXPECT_EQ(DirectoryBucket(0)[0], 1) << "the rank is in its chain once";
}

TEST_F(StoreLevel1Test, DeleteWithAnotherKeyStillChangesTheParityAndKeepsTheKey) {
  std::mt19937 rng(8);
  Field data = RandomField(rng), other = RandomField(rng);
  InsertDataRecord(2, 7, 40, data.data());
  // Bucket 7 feeds position 3, whose key is 40. The delete names 41, so the key and the count
  // stay, while the parity gets the share of other on top.
  DeleteDataRecord(2, 7, 41, other.data());
  EXPECT_EQ(RecordAt(2)->KeyList[3], 40);
  Field expected = Times(1, 3, data);
  AddTimes(expected, 1, 3, other);
  EXPECT_EQ(Hex(ParityOf(RecordAt(2))), Hex(expected));
  EXPECT_EQ(RecordCount, 1);

  Snapshot s = Snapshot::Take();
  DeleteDataRecord(4, 7, 40, data.data());
  EXPECT_TRUE(Snapshot::Take() == s) << "a delete of an absent rank changes nothing";
}

TEST_F(StoreTest, KeyZeroIsARealKeyAndEmptySlotsNeverMatchIt) {
  int keys[4] = {0, -1, 0, -1};
  uint16_t parity[kFieldSymbols] = {1, 2, 3};
  ASSERT_TRUE(AppendParityRecord(4, keys, parity));
  EXPECT_EQ(std::vector<int>(RecordAt(4)->KeyList, RecordAt(4)->KeyList + 4), (std::vector<int>{0, -1, 0, -1}));
  // Rank 9 puts key 0 at position 1. The slots it skips, 5 to 8, become empty records with keys of
  // -1, as 0 to 3 did before.
  InsertDataRecord(9, 1, 0, TextField("x").data());
  EXPECT_EQ(RecordAt(9)->KeyList[1], 0);

  int rank, slot;
  // Rank 4 holds -1 at position 1, so rank 9 is the lowest match there.
  ASSERT_TRUE(FindByKey(0, 1, &rank, &slot)) << "slots 0..8 are empty records, not keys 0";
  EXPECT_EQ(rank, 9);
  EXPECT_EQ(slot, 9);
  // Bucket 6 means position 2, where rank 4 does hold key 0.
  ASSERT_TRUE(FindByKey(0, 6, &rank, &slot));
  EXPECT_EQ(rank, 4);
  EXPECT_FALSE(FindByKey(0, 3, &rank, &slot));
  EXPECT_FALSE(FindByKey(-1, 1, &rank, &slot)) << "-1 names no record";
  EXPECT_EQ(RecordCount, 2);
}

TEST_F(StoreTest, ARecordBehindAnEmptiedOneIsStillFoundByKey) {
  Field data = TextField("a");
  InsertDataRecord(0, 0, 100, data.data());
  InsertDataRecord(1, 0, 101, data.data());
  DeleteDataRecord(0, 0, 100, data.data());
  ASSERT_EQ(RecordCount, 1);
  int rank, slot;
  // Bucket 4 means position 0. One record is in use but the wanted one lies in slot 1, so a search
  // that stopped after RecordCount slots would miss it.
  ASSERT_TRUE(FindByKey(101, 4, &rank, &slot));
  EXPECT_EQ(rank, 1);
}

TEST_F(StoreLevel1Test, Inserer2ReadsFiveDigitSymbolsAndSignedTenDigitKeys) {
  uint16_t symbols[kFieldSymbols];
  // The largest value made here is 49 x 1337 + 1 = 65514, so none wraps in 16 bits. Symbols 0 and
  // 1 are then set to the two ends of the range.
  for (int k = 0; k < kFieldSymbols; ++k) symbols[k] = uint16_t(k * 1337 + 1);
  symbols[0] = 65535;
  symbols[1] = 0;
  int keys[4] = {-1, 0, INT_MAX, INT_MIN};
  std::string pt = ParityText(symbols), kt = KeysText(keys);
  ASSERT_EQ(pt.size(), size_t(kParityTextLength));
  ASSERT_EQ(kt.size(), size_t(kKeysTextLength));
  inserer2(250, kt.c_str(), pt.c_str());

  ASSERT_EQ(FindByRank(250), 250);
  const ParityRecord* r = RecordAt(250);
  EXPECT_EQ(std::vector<int>(r->KeyList, r->KeyList + 4), (std::vector<int>{-1, 0, INT_MAX, INT_MIN}));
  const uint8_t* f = reinterpret_cast<const uint8_t*>(r->ParityField);
  for (int k = 0; k < kFieldSymbols; ++k) EXPECT_EQ(SymbolAt(f, k), symbols[k]) << "symbol " << k;
  EXPECT_EQ(RecordCount, 1);
  EXPECT_EQ(RecordCapacity(), 2480000) << "slot 250 needed the first growth";

  // The same rank again replaces the record in place.
  int keys2[4] = {5, -1, -1, -1};
  inserer2(250, KeysText(keys2).c_str(), pt.c_str());
  EXPECT_EQ(RecordAt(250)->KeyList[0], 5);
  EXPECT_EQ(RecordCount, 1);
  // Skipped slots are in no chain, so a length of 1 shows that the second write did not link rank
  // 250 again.
  EXPECT_EQ(DirectoryBucket(BucketOfRank(250))[0], 1);
}

TEST_F(StoreTest, Inserer2RefusesTextsOfOtherWidths) {
  uint16_t symbols[kFieldSymbols] = {};
  int keys[4] = {1, 2, 3, 4};
  std::string pt = ParityText(symbols), kt = KeysText(keys);
  std::string threeDigits(150, '0');
  // This text and the next two keep the full length, so they have to be refused for their content:
  // here a symbol one above the 16-bit range.
  std::string badSymbol = "65536" + pt.substr(5);
  std::string letter = pt.substr(0, 7) + "x" + pt.substr(8);
  std::string unsignedKeys = "00000000001" + kt.substr(11);
  // One more than INT_MAX, with the correct sign and width.
  std::string bigKey = "+2147483648" + kt.substr(11);
  struct Case {
    const char* what;
    std::string keys, parity;
  } cases[] = {
      {"3-digit symbols", kt, threeDigits},
      {"a symbol above 65535", kt, badSymbol},
      {"a letter in the parity", kt, letter},
      {"a parity text one longer", kt, pt + "0"},
      {"a parity text one shorter", kt, pt.substr(1)},
      {"a key without its sign", unsignedKeys, pt},
      {"a key beyond 32 bits", bigKey, pt},
      {"a keys text one shorter", kt.substr(1), pt},
  };
  // One snapshot serves all cases, so a case that changes the store makes the later ones fail as
  // well; look at the first failure.
  Snapshot s = Snapshot::Take();
  for (const Case& c : cases) {
    inserer2(3, c.keys.c_str(), c.parity.c_str());
    EXPECT_TRUE(Snapshot::Take() == s) << c.what;
  }
}

TEST_F(StoreTest, WritersPrintTheLinesOfTheirOutcomesAndNothingElse) {
  uint16_t symbols[kFieldSymbols] = {0x1234, 0xab, 0, 0xffff, 7, 9};
  int keys[4] = {1, -1, 0, -1};
  std::string pt = ParityText(symbols), kt = KeysText(keys);
  Field data = TextField("w");
  // The cases run in order on one store and build on each other: the first creates rank 200, which
  // the later update and delete need. Ranks 10 and 4 are then slots below the bound but not in the
  // directory, and so count as absent.
  struct Case {
    const char* what;
    std::function<void()> run;
    std::string printed;
  } cases[] = {
      {"an insert that grows the record file", [&] { InsertDataRecord(200, 1, 5, data.data()); }, ""},
      {"an update of a present rank", [&] { UpdateByDelta(200, 1, data.data()); }, ""},
      {"an update of an absent rank", [&] { UpdateByDelta(10, 1, data.data()); },
       "\nUpdate of non-existant record. rank = 10"},
      {"a delete of an absent rank", [&] { DeleteDataRecord(4, 1, 5, data.data()); }, "\n PR key 4 Not Found"},
      {"a delete of a present rank", [&] { DeleteDataRecord(200, 1, 5, data.data()); }, ""},
      {"message 35 inside the record file", [&] { inserer2(7, kt.c_str(), pt.c_str()); },
       "\nFieldB de PR 7 :1234\tab\t00\tffff\t07\t\nInsert of rank 7\n7\t1\t-1\t0\t-1\t"},
      {"message 35 beyond the record file", [&] { inserer2(20000, kt.c_str(), pt.c_str()); },
       "\nFieldB de PR 20000 :1234\tab\t00\tffff\t07\t"
       "\n debut extension dans inserer2\n fin extension dans inserer2"
       "\nInsert of rank 20000\n20000\t1\t-1\t0\t-1\t"},
  };
  // Message 35 prints the first five symbols in hex with at least two digits, so 0 appears as 00
  // and 7 as 07, and the sixth symbol, 9, does not appear.
  for (const Case& c : cases) EXPECT_EQ(Printed(c.run), c.printed) << c.what;
  EXPECT_EQ(RecordCapacity(), int(kRecordReserve));
}

TEST_F(StoreTest, RanksOutsideTheSlotsAndNegativeDataBucketsAreRefused) {
  Field data = TextField("d");
  InsertDataRecord(1, 1, 1, data.data());
  int keys[4] = {1, 1, 1, 1};
  uint16_t parity[kFieldSymbols] = {9};
  uint16_t zero[kFieldSymbols] = {};
  std::string pt = ParityText(zero), kt = KeysText(keys);
  Snapshot s = Snapshot::Take();
  // Slots count from 0, so kMaxSlots itself is already outside.
  for (int rank : {-1, kMaxSlots, INT_MIN, INT_MAX}) {
    InsertDataRecord(rank, 1, 2, data.data());
    UpdateByDelta(rank, 1, data.data());
    DeleteDataRecord(rank, 1, 1, data.data());
    EXPECT_FALSE(AppendParityRecord(rank, keys, parity));
    inserer2(rank, kt.c_str(), pt.c_str());
    EXPECT_TRUE(Snapshot::Take() == s) << "rank " << rank;
  }
  // In C++ -4 % 4 and INT_MIN % 4 are 0, so a check of the remainder alone would take these
  // buckets for position 0. The sign of the bucket number has to be tested.
  for (int db : {-1, -4, INT_MIN}) {
    InsertDataRecord(1, db, 2, data.data());
    UpdateByDelta(1, db, data.data());
    DeleteDataRecord(1, db, 1, data.data());
    EXPECT_TRUE(Snapshot::Take() == s) << "data bucket " << db;
    int rank, slot;
    EXPECT_FALSE(FindByKey(1, db, &rank, &slot));
  }
}

TEST_F(StoreTest, ARankFarBeyondTheLastRecordIsRefusedAndWritesNothing) {
  Field data = TextField("d");
  InsertDataRecord(3, 1, 1, data.data());
  int keys[4] = {1, 1, 1, 1};
  uint16_t parity[kFieldSymbols] = {9};
  std::string pt = ParityText(parity), kt = KeysText(keys);
  // The distance is measured from the bound, which is 4 after rank 3, so this is the first rank
  // refused. The message names slot 3, the last one present.
  int far = SlotBound() + kMaxSlotSkip + 1;
  std::string refusal = "\n Rank " + std::to_string(far) + " refused: more than " + std::to_string(kMaxSlotSkip) +
                        " slots beyond the last record (slot 3)";
  Snapshot s = Snapshot::Take();
  EXPECT_EQ(Printed([&] { InsertDataRecord(far, 1, 2, data.data()); }), refusal);
  EXPECT_EQ(Printed([&] { EXPECT_FALSE(AppendParityRecord(far, keys, parity)); }), refusal);
  std::string printed = Printed([&] { EXPECT_FALSE(InsertRebuiltRecord(far, kt.c_str(), pt.c_str())); });
  // This call prints other lines as well, so the refusal is searched for instead of compared with
  // the whole output.
  EXPECT_NE(printed.find(refusal), std::string::npos) << printed;
  EXPECT_TRUE(Snapshot::Take() == s);

  // At the distance itself the record is written and the slots before it are empty records.
  int edge = SlotBound() + kMaxSlotSkip;
  InsertDataRecord(edge, 1, 2, data.data());
  EXPECT_EQ(FindByRank(edge), edge);
  EXPECT_EQ(SlotBound(), edge + 1);
  // Samples the first skipped slot, one in the middle and the last before the new record.
  for (int slot : {4, edge / 2, edge - 1}) ExpectEmptyRecord(slot);
}

// Thousands of distinct keys (the key index's table grows and its probes collide) and some
// keys at several slots, coming and going: the index answers as the scan of the slots does.
TEST_F(StoreTest, KeyLookUpsAgreeWithTheScanOverManyKeysAndRestarts) {
  std::mt19937 rng(7);
  Field data = TextField("k");
  constexpr int kRanks = 3000;
  // Keys spread over the whole int32 range (wrapping, as the network's keys may), negatives too.
  auto keyOf = [](int rank, int pos) {
    // Every seventh rank takes a small key that is the same at all four positions and recurs every
    // 350 ranks: ranks 0 and 350 both get key 0. The other keys are computed unsigned, where
    // wrapping is well defined.
    return rank % 7 == 0 ? rank % 50 : int32_t(uint32_t(1000003) * uint32_t(rank + 1) + uint32_t(pos));
  };
  auto agree = [&](const char* when) {
    for (int rank = 0; rank < kRanks; ++rank) {
      for (int pos = 0; pos < 4; ++pos) {
        int r1, s1, r2, s2;
        bool f1 = FindByKey(keyOf(rank, pos), pos, &r1, &s1), f2 = FindByKeyScan(keyOf(rank, pos), pos, &r2, &s2);
        ASSERT_EQ(f1, f2) << when << " rank " << rank << " position " << pos;
        // Rank and slot are compared after failed searches too, so both functions must fill them
        // in alike in that case.
        ASSERT_EQ(std::make_pair(r1, s1), std::make_pair(r2, s2)) << when << " rank " << rank;
      }
    }
  };
  for (int rank = 0; rank < kRanks; ++rank) {
    for (int pos = 0; pos < 4; ++pos) InsertDataRecord(rank, pos, keyOf(rank, pos), data.data());
  }
  agree("inserted");
  // Deletes can hit a key that is already gone and inserts one that is still there. When the
  // lowest holder of a repeated key loses it, the index must move on to the next rank that has it.
  for (int i = 0; i < 4000; ++i) {
    int rank = int(rng() % kRanks), pos = int(rng() % 4);
    if (rng() % 2) {
      DeleteDataRecord(rank, pos, keyOf(rank, pos), data.data());
    } else {
      InsertDataRecord(rank, pos, keyOf(rank, pos), data.data());
    }
  }
  agree("after deletes and inserts");
  ASSERT_TRUE(Restart());
  agree("after a restart");
}

TEST_F(StoreTest, ResetClearsTheSlotsAndStartsANewDirectory) {
  Field data = TextField("r");
  for (int rank = 0; rank < 40; ++rank) InsertDataRecord(rank, rank % 4, rank, data.data());
  // The directory must have split by now, or the return to 3 cells below would prove nothing.
  ASSERT_GT(Directory()->CellsUsed, 3);
  int maxRank0 = MaxRank[0];
  ResetStore();
  EXPECT_EQ(RecordCount, 0);
  EXPECT_EQ(SlotBound(), 0);
  // The reset leaves the maximal ranks alone: position 0 keeps 36, the highest of the ranks 0, 4,
  // 8 and so on.
  EXPECT_EQ(MaxRank[0], maxRank0);
  for (int s = 0; s < 40; ++s) {
    const ParityRecord* r = RecordAt(s);
    EXPECT_EQ(r->Rank, 0);
    // The keys are 0 here, not the -1 of an empty record, and 0 is a valid key. Searches must
    // therefore respect the bound, which is now 0.
    for (int p = 0; p < 4; ++p) EXPECT_EQ(r->KeyList[p], 0);
    EXPECT_EQ(Hex(ParityOf(r)), Hex(ZeroField()));
    EXPECT_EQ(FindByRank(s), -1);
  }
  const DirectoryHeader* d = Directory();
  EXPECT_EQ(d->CellsUsed, 3);
  EXPECT_EQ(d->DirLevel, 0);
  EXPECT_EQ(d->SplitPointer, 0);
  EXPECT_EQ(DirectoryBucket(0)[0], 0);
  EXPECT_EQ(DirectoryBucket(0)[1], -1);
  int rank, slot;
  EXPECT_FALSE(FindByKey(0, 0, &rank, &slot)) << "cleared slots are not records of key 0";

  // The store fills again from scratch: records land where they belong and are found.
  for (int r = 30; r >= 0; r -= 3) InsertDataRecord(r, 2, r + 1000, data.data());
  for (int r = 30; r >= 0; r -= 3) EXPECT_EQ(FindByRank(r), r);
  // The ranks 30, 27 and so on down to 0 are 11 records. The first, 30, sets the bound to 31, and
  // the others fill slots below it.
  EXPECT_EQ(RecordCount, 11);
  EXPECT_EQ(SlotBound(), 31);
}

TEST_F(StoreTest, AWholeRecordForAPresentRankReplacesItInPlace) {
  int keys[4] = {1, 2, 3, 4};
  uint16_t a[kFieldSymbols] = {1}, b[kFieldSymbols] = {2};
  ASSERT_TRUE(AppendParityRecord(7, keys, a));
  InsertDataRecord(6, 0, 60, TextField("six").data());  // shares the chain of rank 7
  // Ranks 6 and 7 share the one chain, so replacing rank 7 must keep its link. Otherwise rank 6
  // could drop out of reach or the chain count could rise to 3.
  ASSERT_TRUE(AppendParityRecord(7, keys, b));
  EXPECT_EQ(SymbolAt(reinterpret_cast<const uint8_t*>(RecordAt(7)->ParityField), 0), 2);
  EXPECT_EQ(DirectoryBucket(0)[0], 2);
  EXPECT_EQ(FindByRank(6), 6);
  EXPECT_EQ(RecordCount, 2);
  int none[4] = {-1, -1, -1, -1};
  // The record stays in its slot, but four keys of -1 take it out of the count, as deleting its
  // last key would.
  ASSERT_TRUE(AppendParityRecord(7, none, b));
  EXPECT_EQ(RecordCount, 1) << "a record without keys is not in use";
}

}  // namespace
