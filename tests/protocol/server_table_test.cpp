// Serveurs.txt: created as zero bytes, moved entry by entry, refused outside the table.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "protocol/server_table.h"
#include "tests/harness/harness.h"

// Runs the server table against a real file in a temporary directory that is made for the test and
// deleted after it. SetUp enters that directory before opening the table, so the file FileBytes
// reads under dir_ is the one the table created. The tests write entries in place through Put,
// copy them with MoveServer or ServerMoves, and check both the entries and the bytes on disk.
class ServerTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("sdds-table-");
    ASSERT_FALSE(dir_.empty());
    std::filesystem::current_path(dir_);
    ServerTableTexts texts = {"open", "mapping", "view"};
    ASSERT_TRUE(OpenServerTable(kServerTableBytesParity, texts));
  }
  void TearDown() override {
    // The table is closed and the directory left before remove_all deletes both.
    CloseServerTable();
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(dir_);
  }
  static void Put(int e, const char* ip, int port) {
    ServerAddress* a = ServerEntry(e);
    memset(a, 0, sizeof *a);
    strcpy(a->IPaddress, ip);
    a->Port = port;
  }
  // The table holds its file with no sharing: it is read closed, then opened again.
  std::string FileBytes() {
    CloseServerTable();
    std::string bytes;
    {
      std::ifstream f(dir_ + "/" + kServerTableFile, std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      bytes = ss.str();
    }
    ServerTableTexts texts = {"open", "mapping", "view"};
    // EXPECT, not ASSERT: a fatal assertion needs a function returning void.
    EXPECT_TRUE(OpenServerTable(kServerTableBytesParity, texts));
    return bytes;
  }
  std::string dir_;
};

TEST_F(ServerTableTest, NewTableIsTenThousandZeroBytes) {
  std::string bytes = FileBytes();
  ASSERT_EQ(bytes.size(), 10000u);
  EXPECT_EQ(bytes, std::string(10000, '\0'));
  EXPECT_EQ(ServerTableEntries(), 500);
  EXPECT_EQ(ServerEntry(500), nullptr);
}

TEST_F(ServerTableTest, MovesCopyWholeEntriesIntoTheFile) {
  Put(3, "10.0.0.3", 6009);
  Put(7, "192.168.100.200", 6021);
  // Three digits an entry, destinations before sources: entries 5 and 12 both take entry 3.
  // MoveServer's order is the reverse, source first.
  ASSERT_TRUE(ServerMoves(2, "005012", "003003"));
  for (int e : {5, 12}) {
    EXPECT_STREQ(ServerEntry(e)->IPaddress, "10.0.0.3");
    EXPECT_EQ(ServerEntry(e)->Port, 6009);
  }
  ASSERT_TRUE(MoveServer(7, 9));
  ASSERT_TRUE(MoveServer(9, 9));  // the same entry twice leaves it unchanged
  EXPECT_STREQ(ServerEntry(9)->IPaddress, "192.168.100.200");
  ASSERT_TRUE(MoveServer(40, 3));  // a never-written entry copies as empty, port 0
  EXPECT_STREQ(ServerEntry(3)->IPaddress, "");
  EXPECT_EQ(ServerEntry(3)->Port, 0);
  std::string bytes = FileBytes();
  // An entry takes 20 bytes, so entry 12 starts at byte 240.
  EXPECT_EQ(std::string(bytes.data() + 20 * 12, 8), std::string("10.0.0.3"));
  int32_t port;
  // The port follows 16 bytes of address: entry 9's is at 180 + 16 = 196.
  memcpy(&port, bytes.data() + 20 * 9 + 16, 4);
  EXPECT_EQ(port, 6021);
}

TEST_F(ServerTableTest, MovesOutsideTheTableChangeNothing) {
  Put(3, "10.0.0.3", 6009);
  std::string before = FileBytes();
  EXPECT_FALSE(MoveServer(3, 500));
  EXPECT_FALSE(MoveServer(-1, 3));
  // The first pair, 3 to 5, is valid by itself; the byte comparison below requires that it was not
  // copied either.
  EXPECT_FALSE(ServerMoves(2, "005999", "003003")) << "entity 999 is outside 0..499";
  EXPECT_FALSE(ServerMoves(3, "005012", "003003")) << "a count beyond the lists";
  EXPECT_FALSE(ServerMoves(1, "abc", "003"));
  EXPECT_EQ(FileBytes(), before);
  EXPECT_TRUE(ServerMoves(0, "", ""));
}
