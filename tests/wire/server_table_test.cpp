// Serveurs.txt: created as zero bytes, moved entry by entry, refused outside the table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "wire/server_table.h"

class ServerTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sdds-table-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Must come before OpenServerTable, which creates its file in the current directory, since
    // FileBytes looks for it under dir_.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    ServerTableTexts texts = {"open", "mapping", "view"};
    ASSERT_TRUE(OpenServerTable(kServerTableBytesParity, texts));
  }
  void TearDown() override {
    CloseServerTable();
    ASSERT_EQ(chdir("/"), 0);
    ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0);
  }
  // Writes straight through the pointer ServerEntry gives, with no save step; clearing first
  // leaves zeros after the address. ip may have 15 characters at most, as strcpy adds the
  // terminator in a 16-byte field.
  static void Put(int e, const char* ip, int port) {
    ServerAddress* a = ServerEntry(e);
    memset(a, 0, sizeof *a);
    strcpy(a->IPaddress, ip);
    a->Port = port;
  }
  std::string FileBytes() {
    std::ifstream f(dir_ + "/" + kServerTableFile, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string dir_;
};

TEST_F(ServerTableTest, NewTableIsTenThousandZeroBytes) {
  std::string bytes = FileBytes();
  ASSERT_EQ(bytes.size(), 10000u);
  EXPECT_EQ(bytes, std::string(10000, '\0'));
  // 10000 bytes at 20 per entry make 500 entries, numbered 0 to 499, so 500 gives null.
  EXPECT_EQ(ServerTableEntries(), 500);
  EXPECT_EQ(ServerEntry(500), nullptr);
}

TEST_F(ServerTableTest, MovesCopyWholeEntriesIntoTheFile) {
  Put(3, "10.0.0.3", 6009);
  Put(7, "192.168.100.200", 6021);
  // Three digits per entity, targets first: entry 3 goes to 5 and to 12.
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
  // Entry 12 starts at byte 240 and keeps its own copy, though entry 3 has been emptied since.
  EXPECT_EQ(std::string(bytes.data() + 20 * 12, 8), std::string("10.0.0.3"));
  int32_t port;
  // The port of entry 9 is at byte 196, after 9 entries and 16 bytes of address.
  memcpy(&port, bytes.data() + 20 * 9 + 16, 4);
  EXPECT_EQ(port, 6021);
}

TEST_F(ServerTableTest, MovesOutsideTheTableChangeNothing) {
  Put(3, "10.0.0.3", 6009);
  std::string before = FileBytes();
  EXPECT_FALSE(MoveServer(3, 500));
  EXPECT_FALSE(MoveServer(-1, 3));
  // The first pair, 3 to 5, is valid: the unchanged file at the end shows that it was not applied
  // before the second was refused.
  EXPECT_FALSE(ServerMoves(2, "005999", "003003")) << "entity 999 is outside 0..499";
  EXPECT_FALSE(ServerMoves(3, "005012", "003003")) << "a count beyond the lists";
  EXPECT_FALSE(ServerMoves(1, "abc", "003"));
  EXPECT_EQ(FileBytes(), before);
  EXPECT_TRUE(ServerMoves(0, "", ""));
}
