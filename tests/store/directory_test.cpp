// The store files: their layouts, the linear-hashing directory and its splits, the growths,
// persistence across a restart, the checks of a persisted directory, and MapFile.
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <set>
#include <vector>

#include "platform/file.h"
#include "tests/store/store_fixture.h"

namespace {

std::vector<int32_t> FileWords(const char* name, size_t n) {
  std::vector<int32_t> w(n, 0);
  std::ifstream f(name, std::ios::binary);
  f.read(reinterpret_cast<char*>(w.data()), std::streamsize(n * 4));
  return w;
}

std::string ReadAll(const char* name) {
  std::ifstream f(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void PatchWord(const char* name, size_t offset, int32_t value) {
  std::fstream f(name, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(std::streamoff(offset));
  f.write(reinterpret_cast<const char*>(&value), 4);
}

// The bucket of a rank by the directory's rule, written out from its description.
int AddressOf(int rank, const DirectoryHeader& d) {
  long h = rank / 2;
  if (d.DirLevel == 0) return 0;
  long half = 1L << (d.DirLevel - 1);
  if (d.SplitPointer != 0 && h % half >= d.SplitPointer) return int(h % half);
  return int(h % (2 * half));
}

// Walks every chain: each ends, holds the ranks its bucket addresses, at their own slots, as
// many as its count; together they hold each slot once. Returns the ranks in chain order.
std::vector<std::vector<int>> Chains() {
  const DirectoryHeader& d = *Directory();
  std::vector<std::vector<int>> chains(size_t(d.CellsUsed - 2));
  std::set<int> seen;
  for (int b = 0; b < d.CellsUsed - 2; ++b) {
    for (int s = DirectoryBucket(b)[1]; s != -1; s = RecordAt(s)->Next) {
      EXPECT_TRUE(seen.insert(s).second) << "slot " << s << " reached twice";
      if (chains[size_t(b)].size() > size_t(SlotBound())) {
        ADD_FAILURE() << "chain of bucket " << b << " does not end";
        return chains;
      }
      EXPECT_EQ(RecordAt(s)->Rank, s);
      EXPECT_EQ(AddressOf(s, d), b) << "rank " << s;
      chains[size_t(b)].push_back(s);
    }
    EXPECT_EQ(int(chains[size_t(b)].size()), DirectoryBucket(b)[0]) << "count of bucket " << b;
  }
  return chains;
}

TEST_F(StoreTest, NewFilesHaveTheirLayouts) {
  CloseStore();
  EXPECT_EQ(std::filesystem::file_size("fournis.bkt"), 102400u);
  EXPECT_EQ(FileWords("fournis.bkt", 6), (std::vector<int32_t>{102400, 3, 0, 0, 0, -1}));
  EXPECT_EQ(std::filesystem::file_size("fournis.eng"), 24800u);
}

TEST_F(StoreTest, SplitsFollowTheLinearHashingOrder) {
  Field data = TextField("s");
  for (int rank = 0; rank < 10; ++rank) InsertDataRecord(rank, 2, rank, data.data());
  EXPECT_EQ(Directory()->CellsUsed, 3);
  InsertDataRecord(10, 2, 10, data.data());
  EXPECT_EQ(Directory()->DirLevel, 1);
  EXPECT_EQ(Directory()->CellsUsed, 4);
  EXPECT_EQ(Directory()->SplitPointer, 0);
  std::vector<std::vector<int>> chains = Chains();
  EXPECT_EQ(chains[0], (std::vector<int>{0, 1, 4, 5, 8, 9}));
  EXPECT_EQ(chains[1], (std::vector<int>{2, 3, 6, 7, 10})) << "odd h, in insertion order";
  // The directory listing walks the chains in order: rank and key of position 2 per record.
  std::string listing = Printed(ListDirectory);
  EXPECT_NE(listing.find("\n0//0----1//1----4//4----5//5----8//8----9//9----\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\n2//2----3//3----6//6----7//7----10//10----\n"), std::string::npos) << listing;

  struct Step {
    int level, cells, pointer;
  } next[] = {{2, 5, 1}, {2, 6, 0}, {3, 7, 1}};
  int rank = 11;
  for (const Step& st : next) {
    int cells = Directory()->CellsUsed;
    while (Directory()->CellsUsed == cells) {
      InsertDataRecord(rank, 1, rank, data.data());
      ++rank;
    }
    EXPECT_EQ(Directory()->DirLevel, st.level);
    EXPECT_EQ(Directory()->CellsUsed, st.cells);
    EXPECT_EQ(Directory()->SplitPointer, st.pointer);
    Chains();
  }
  for (int r = 0; r < rank; ++r) EXPECT_EQ(FindByRank(r), r);
}

TEST_F(StoreTest, DirectoryGrowsTenfoldAt6400Cells) {
  Field data = TextField("g");
  int rank = 0;
  while (Directory()->CellsUsed <= 6400) {
    ASSERT_EQ(Directory()->DirSize, 102400) << "at " << Directory()->CellsUsed << " cells";
    InsertDataRecord(rank, 3, rank, data.data());
    ++rank;
  }
  EXPECT_EQ(Directory()->CellsUsed, 6401);
  EXPECT_EQ(Directory()->DirSize, 1024000);
  EXPECT_EQ(std::filesystem::file_size("fournis.bkt"), 1024000u);
  Chains();
  ASSERT_TRUE(Restart());
  EXPECT_EQ(Directory()->DirSize, 1024000);
  for (int r = 0; r < rank; ++r) ASSERT_EQ(FindByRank(r), r);
  EXPECT_EQ(RecordCount, rank);
}

TEST_F(StoreTest, RecordFileGrowsAHundredfoldAtSlot200) {
  Field data = TextField("f");
  InsertDataRecord(199, 0, 1, data.data());
  EXPECT_EQ(RecordCapacity(), 24800);
  const ParityRecord* base = RecordAt(0);
  InsertDataRecord(200, 0, 2, data.data());
  EXPECT_EQ(RecordCapacity(), 2480000);
  EXPECT_EQ(std::filesystem::file_size("fournis.eng"), 2480000u);
  EXPECT_EQ(RecordAt(0), base) << "the records stay at their address";
  EXPECT_EQ(FindByRank(199), 199);
  EXPECT_EQ(FindByRank(200), 200);
}

TEST_F(StoreTest, TheLastSlotFitsTheReservation) {
  int keys[4] = {1, -1, -1, -1};
  uint16_t parity[kFieldSymbols] = {5};
  // A rank may lie at most kMaxSlotSkip slots beyond the last record: the store gets there in steps.
  for (int rank = kMaxSlotSkip; rank < kMaxSlots - 1; rank += kMaxSlotSkip) {
    ASSERT_TRUE(AppendParityRecord(rank, keys, parity)) << rank;
  }
  ASSERT_TRUE(AppendParityRecord(kMaxSlots - 1, keys, parity));
  EXPECT_EQ(RecordCapacity(), int(kRecordReserve));
  EXPECT_EQ(FindByRank(kMaxSlots - 1), kMaxSlots - 1);
  EXPECT_EQ(SlotBound(), kMaxSlots);
  EXPECT_EQ(RecordAt(kMaxSlots - 2)->KeyList[0], -1);
}

TEST_F(StoreLevel1Test, TheStoreIsFoundAgainAfterARestart) {
  std::mt19937 rng(11);
  std::vector<Field> data;
  for (int rank = 0; rank < 230; ++rank) {
    data.push_back(RandomField(rng));
    InsertDataRecord(rank, 4 + rank % 4, 1000 + rank, data.back().data());
  }
  DeleteDataRecord(229, 4 + 229 % 4, 1229, data[229].data());  // emptied, still in the directory
  DeleteDataRecord(228, 4 + 228 % 4, 1228, data[228].data());
  ASSERT_EQ(RecordCount, 228);
  ASSERT_TRUE(Restart());

  EXPECT_EQ(RecordCount, 228);
  EXPECT_EQ(SlotBound(), 230);
  EXPECT_EQ(RecordCapacity(), 2480000);
  EXPECT_EQ((std::vector<int>{MaxRank[0], MaxRank[1], MaxRank[2], MaxRank[3]}),
            (std::vector<int>{224, 225, 226, 227}));
  for (int rank = 0; rank < 230; ++rank) {
    ASSERT_EQ(FindByRank(rank), rank);
    if (rank < 228) {
      EXPECT_EQ(Hex(ParityOf(RecordAt(rank))), Hex(Times(1, rank % 4, data[size_t(rank)])));
    }
  }
  int rank, slot;
  ASSERT_TRUE(FindByKey(1227, 3, &rank, &slot));
  EXPECT_EQ(rank, 227);

  // New records go to their own slots; the old ones are left as they were.
  InsertDataRecord(231, 1, 5, data[0].data());
  InsertDataRecord(0, 1, 6, data[1].data());
  Field expected = Times(1, 0, data[0]);
  AddTimes(expected, 1, 1, data[1]);
  EXPECT_EQ(Hex(ParityOf(RecordAt(0))), Hex(expected));
  EXPECT_EQ(RecordAt(230)->KeyList[1], -1);
  EXPECT_EQ(RecordAt(229)->Rank, 229);
  EXPECT_EQ(RecordCount, 229);
  Chains();
}

TEST_F(StoreTest, APersistedDirectoryThatDoesNotHoldTogetherIsRefused) {
  // Two buckets after the first split: bucket 0 holds 0, 1, 4, 5, 8, 9 and bucket 1 holds
  // 2, 3, 6, 7, 10. Word offsets: the directory's cells, and slot s's words at 124 s.
  struct Case {
    const char* what;
    const char* file;
    size_t offset;
    int32_t value;
  } cases[] = {
      {"a size word no directory has", "fournis.bkt", 0, 12345},
      {"a negative size word", "fournis.bkt", 0, -1},
      {"fewer than three cells", "fournis.bkt", 4, 2},
      {"more cells than the file", "fournis.bkt", 4, 200000},
      {"cells that the level does not give", "fournis.bkt", 4, 5},
      {"a level beyond the word", "fournis.bkt", 8, 40},
      {"a split pointer past the pass", "fournis.bkt", 12, 1},
      {"a head beyond the record file", "fournis.bkt", 20, 5000},
      {"a negative head", "fournis.bkt", 20, -7},
      {"a chain that meets itself", "fournis.eng", 124 * 4 + 120, 4},
      {"two chains that share a slot", "fournis.bkt", 28, 0},
      {"a record away from its rank's slot", "fournis.eng", 124 * 5, 21},
      {"a record in another rank's bucket", "fournis.eng", 124 * 9 + 120, 2},
      {"a count that is not the chain's", "fournis.bkt", 16, 7},
  };
  Field data = TextField("c");
  for (const Case& c : cases) {
    CloseStore();
    std::filesystem::remove("fournis.bkt");
    std::filesystem::remove("fournis.eng");
    ASSERT_TRUE(OpenStore());
    for (int rank = 0; rank <= 10; ++rank) InsertDataRecord(rank, 0, rank, data.data());
    ASSERT_EQ(Directory()->CellsUsed, 4);
    CloseStore();
    PatchWord(c.file, c.offset, c.value);
    EXPECT_FALSE(OpenStore()) << c.what;
    EXPECT_FALSE(StoreOpen()) << c.what;
    EXPECT_EQ(FindByRank(3), -1) << c.what;
    InsertDataRecord(3, 0, 3, data.data());  // refused, without a crash
  }
  CloseStore();
  std::filesystem::remove("fournis.bkt");
  std::filesystem::remove("fournis.eng");
  ASSERT_TRUE(OpenStore()) << "two missing files are a new store";
  EXPECT_EQ(SlotBound(), 0);
}

// The directory lost (deleted, emptied, zeroed, or swapped with the records) beside records
// that it reached: the store is refused and neither file gets a byte of a new directory, so the
// records can still be saved.
TEST_F(StoreTest, ADirectoryLostBesideItsRecordsIsRefusedAndNothingIsWritten) {
  struct Case {
    const char* what;
    void (*damage)();
  } cases[] = {
      {"fournis.bkt deleted", [] { std::filesystem::remove("fournis.bkt"); }},
      {"fournis.bkt emptied", [] { std::filesystem::resize_file("fournis.bkt", 0); }},
      {"fournis.bkt with its size word zeroed", [] { PatchWord("fournis.bkt", 0, 0); }},
      {"the two files swapped",
       [] {
         std::filesystem::rename("fournis.bkt", "swap");
         std::filesystem::rename("fournis.eng", "fournis.bkt");
         std::filesystem::rename("swap", "fournis.eng");
       }},
  };
  Field data = TextField("kept");
  for (const Case& c : cases) {
    CloseStore();
    std::filesystem::remove("fournis.bkt");
    std::filesystem::remove("fournis.eng");
    ASSERT_TRUE(OpenStore());
    for (int rank = 0; rank <= 10; ++rank) InsertDataRecord(rank, 0, rank + 100, data.data());
    CloseStore();
    c.damage();
    std::string bkt = ReadAll("fournis.bkt"), eng = ReadAll("fournis.eng");
    EXPECT_FALSE(OpenStore()) << c.what;
    EXPECT_FALSE(StoreOpen()) << c.what;
    std::string after = ReadAll("fournis.bkt");
    bool zeros = after.find_first_not_of('\0') == std::string::npos;
    EXPECT_TRUE(after == bkt || (bkt.empty() && zeros)) << c.what << ": fournis.bkt was written";
    EXPECT_TRUE(ReadAll("fournis.eng") == eng) << c.what << ": fournis.eng was written";
  }
}
// What the system says of a file held elsewhere and of a missing folder; a device that a name
// can stand for (no mapping can give it a size) exists only where files can be links to one.
#ifdef _WIN32
constexpr int kSharingCode = 32;   // ERROR_SHARING_VIOLATION
constexpr int kNoFolderCode = 3;   // ERROR_PATH_NOT_FOUND
constexpr bool kDevicesAsFiles = false;
#else
constexpr int kSharingCode = EWOULDBLOCK;
constexpr int kNoFolderCode = ENOENT;
constexpr bool kDevicesAsFiles = true;
#endif

TEST_F(StoreTest, AStoreFileHeldElsewhereOrUnmappableCannotBeOpened) {
  CloseStore();
  // A file held by another opener fails at the open; one that is a device (no mapping can
  // give it a size) fails at the mapping.
  struct Case {
    const char* name;
    bool device;
    const char* line;
  } cases[] = {
      {"fournis.bkt", false, "File could not be opened : file.bkt"},
      {"fournis.eng", false, "File could not be opened : file.eng"},
      {"fournis.bkt", true, "File  could not be opened."},
      {"fournis.eng", true, "File  could not be opened"},
  };
  for (const Case& c : cases) {
    if (c.device && !kDevicesAsFiles) continue;
    int fd = kNoFile;
    if (c.device) {
      std::filesystem::remove(c.name);
      std::filesystem::create_symlink("/dev/zero", c.name);
    } else {
      fd = FileOpenExclusive(c.name);
      ASSERT_NE(fd, kNoFile);
    }
    bool opened = true;
    EXPECT_EQ(Printed([&] { opened = OpenStore(); }), c.line) << c.name;
    EXPECT_FALSE(opened) << c.name;
    EXPECT_FALSE(StoreOpen()) << c.name;
    FileClose(fd);
    if (c.device) std::filesystem::remove(c.name);
  }
  EXPECT_TRUE(OpenStore());
}

TEST_F(StoreTest, MapFileCreatesAnewOrKeepsTheFile) {
  MappedFile f;
  ASSERT_TRUE(MapFile("transfer.0", 5000, kMapCreateAlways, &f));
  ASSERT_EQ(f.view.size, 5000u);
  f.view.base[4999] = 'z';
  UnmapFile(&f);
  EXPECT_EQ(std::filesystem::file_size("transfer.0"), 5000u);

  ASSERT_TRUE(MapFile("transfer.0", 8000, kMapOpenAlways, &f));
  EXPECT_EQ(f.view.base[4999], 'z');
  EXPECT_EQ(f.view.base[7999], 0);
  UnmapFile(&f);

  ASSERT_TRUE(MapFile("transfer.0", 100, kMapCreateAlways, &f));
  EXPECT_EQ(std::filesystem::file_size("transfer.0"), 100u) << "created anew";
  MappedFile g;
  if (kDevicesAsFiles) std::filesystem::create_symlink("/dev/zero", "transfer.2");
  // Each failing step prints its line with the system's code.
  struct Case {
    const char* what;
    const char* name;
    MapDisposition disposition;
    std::string line;
  } cases[] = {
      {"no sharing", "transfer.0", kMapOpenAlways, "\nCreate File Error : " + std::to_string(kSharingCode)},
      {"no such folder", "no/such/dir/transfer.1", kMapCreateAlways, "\nCreate File Error : " + std::to_string(kNoFolderCode)},
      {"a device", "transfer.2", kMapOpenAlways, "\nCreateFileMapping Error : " + std::to_string(EINVAL)},
  };
  for (const Case& c : cases) {
    if (!kDevicesAsFiles && std::string(c.what) == "a device") continue;
    bool mapped = true;
    EXPECT_EQ(Printed([&] { mapped = MapFile(c.name, 100, c.disposition, &g); }), c.line) << c.what;
    EXPECT_FALSE(mapped) << c.what;
  }
  UnmapFile(&f);
}

}  // namespace
