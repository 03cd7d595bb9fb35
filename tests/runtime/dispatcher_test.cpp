// The dispatcher: ids it does not handle, prefixes that are not "VEK", messages that are
// malformed or name what the server cannot hold, the server table moves (10, 40) and the start
// message (22).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/runtime/server_fixture.h"

namespace {
// Steady-clock milliseconds: only differences between two values mean anything, and a change of
// the wall clock cannot shift a deadline.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class Dispatcher : public ServerTest {};

TEST_F(Dispatcher, UnknownAndNonNumericIdsAreReportedAndTheWorkersGoOn) {
  StartServer();
  Enrol();
  // 47 is an id this server sends itself, in answer to 22; when it arrives here it is as unknown
  // as 99.
  for (const char* text : {"VEK 99 1 2 3", "VEK abc 4", "VEK", "VEK 47 0 0 0 127.0.0.1"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(SendAndWait(text, std::string("\nI don't Known Such Msge Identifier!!!\nRequete: ") + text));
  }
  // A confirmation naming data buckets is confirmed, then its creation starts.
  std::string creation = "VEK 13 new 0 7 1 0 4 0 12|13|14|15| " + ip + "|" + ip + "|";
  EXPECT_TRUE(SendAndWait(creation, "\n Confirmation Message Received\n My Parity Level: 0\n\n\t* Query Phase"));
  EXPECT_EQ(server->Count("Leaving Blank PBs Multicast Group"), 1);
  // Ten more than the five workers: none of them paused.
  for (int i = 0; i < 10; i++) Send("VEK 98 " + std::to_string(i));
  EXPECT_TRUE(Expect("\nRequete: VEK 98 9", 0));
  EXPECT_TRUE(SendAndWait("VEK 1", "\n\n Maximal Rank 1"));
  EXPECT_EQ(server->Output().find("Error in Traiter Requete"), std::string::npos);
}

TEST_F(Dispatcher, PrefixesOtherThanVekAreDroppedWithoutAWord) {
  StartServer();
  Enrol();
  size_t from = Mark();
  Send("VEKX 1");
  Send("vek 1");
  Send("VEK1");
  // Had one of the three been taken for message 1, "Maximal Rank" would be counted more than once;
  // had one been passed on as an unknown id, its report would contain "Requete".
  ASSERT_TRUE(SendAndWait("VEK 69", "\n Bucket 0"));
  ASSERT_TRUE(SendAndWait("VEK 1", "\n\n Maximal Rank 1"));
  EXPECT_EQ(server->Output().find("Requete", from), std::string::npos);
  EXPECT_EQ(server->Count("Maximal Rank"), 1);
}

TEST_F(Dispatcher, BadInputIsDroppedWithOneLineAndChangesNothing) {
  StartServer();
  Enrol(kOffered, 1, 1);
  ParityModel model;
  model.level = 1;
  Send("VEK 23 5 0 50 kept 0 0");
  model.Add(0, 5, Field("kept"));
  std::string got;
  // The baseline must be in before the bad messages start, or the same check after the loop could
  // not tell unchanged parity from a late insert.
  ASSERT_TRUE(WaitForParity(model, 1, &got));

  struct Case {
    std::string datagram;
    std::string line;
  };
  std::string longWord(100, 'x');
  std::string delta(100, '\x11');
  // "Dropped" is for fields that cannot be read, counted from 1 with VEK itself: in "VEK 23 5 zero
  // 50 w 0 0" the word zero is field 4. "Refused" is for readable values beyond a limit: the table
  // has 10000 / 20 = 500 entries, so 500 is the first index past its end, and message 40 announces
  // three moves but brings two.
  const Case cases[] = {
      {"VEK 23 5 0", "\nMessage dropped, missing (field 5): VEK 23 5 0"},
      {"VEK 23 5 zero 50 w 0 0", "\nMessage dropped, not a number (field 4): VEK 23 5 zero 50 w 0 0"},
      {"VEK 23 5 0 99999999999 w 0 0", "\nMessage dropped, not a number (field 5)"},
      {"VEK 23 5 0 50 " + longWord + " 0 0", "\nMessage dropped, word longer than its room (field 6)"},
      {"VEK 23 -5 0 50 w 0 0", "\nMessage refused, negative data bucket number: VEK 23 -5 0 50 w 0 0"},
      {"VEK 26 -1 50 5 kept 0", "\nMessage refused, rank outside the record file: VEK 26 -1 50 5 kept 0"},
      {"VEK 24 0 50 5 1 12 " + ip + " 350", "\nMessage refused, payload offset outside the message"},
      {WithPayload("VEK 24 0 50 5 1 99999 " + ip, delta), "\nMessage refused, the entity to acknowledge has no ports"},
      {WithPayload("VEK 24 0 50 5 1 12 " + ip + "." + ip, delta), "\nMessage dropped, word longer than its room (field 8)"},
      {"VEK 10 w 0 0 3 500", "\n Server move refused: entity 3 or 500 outside the server table"},
      {"VEK 40 3 001002 003004", "\n Servers move refused: move 3 of 3"},
      {"VEK 13 new 0 7 1 70000 4 0 NULL NULL", "\nMessage refused, parity level outside the parity matrix"},
      {"VEK 81 40000 1 1", "\nMessage refused, an entity number without ports"},
      {"VEK 22 0 12 1 -2 0", "\nMessage refused, parity level outside the parity matrix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Each case needs its own mark: the refused 13 and the refused 22 expect the same line, so the
    // first would otherwise satisfy the second.
    size_t from = Mark();
    if (c.datagram.size() == 400) {
      SendDatagram(c.datagram);
    } else {
      Send(c.datagram);
    }
    EXPECT_TRUE(Expect(c.line, from)) << server->Output().substr(from);
  }
  EXPECT_TRUE(WaitForParity(model, 1, &got));
  EXPECT_TRUE(SendAndWait("VEK 1", "\n\n Maximal Rank 1"));
  // No handler failed, 22 was refused before it announced a start, and 81 before it moved any
  // port, which is when it prints the settings.
  EXPECT_EQ(server->Output().find("Error in Traiter Requete"), std::string::npos);
  EXPECT_EQ(server->Output().find("Start msge"), std::string::npos);
  EXPECT_EQ(server->Output().find("Server Settings"), std::string::npos);
}

// Serveurs.txt with entries 3 and 4 written, in a directory the test keeps.
class ServerTable : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    char tmpl[] = "/tmp/sdds-table-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::string table(10000, '\0');
    Put(&table, 3, "10.1.2.3", 6009);
    Put(&table, 4, "10.9.9.4", 6012);
    std::ofstream(dir + "/Serveurs.txt", std::ios::binary) << table;
  }
  void TearDown() override {
    // The server goes first, since it runs in the directory that is removed next.
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // An entry is 20 bytes: the address as zero-padded text, then at byte 16 the port as a 32-bit
  // integer in host order. Entry 3 fills bytes 60 to 79. The address must stay under 16 characters
  // to leave the port its place.
  static void Put(std::string* table, int e, const std::string& address, int32_t port) {
    std::string entry(20, '\0');
    entry.replace(0, address.size(), address);
    memcpy(&entry[16], &port, 4);
    table->replace(20 * e, 20, entry);
  }
  std::string Entry(int e) const { return server->ReadFile("Serveurs.txt").substr(20 * e, 20); }
  bool WaitEntry(int e, const std::string& expected) const {
    for (int64_t deadline = NowMs() + 10000; NowMs() < deadline;) {
      if (Entry(e) == expected) return true;
    }
    return Entry(e) == expected;
  }
  std::string dir;
};

TEST_F(ServerTable, TenAndFortyCopyEntriesOfServeursTxt) {
  StartServer(dir);
  Enrol();
  std::string e3 = Entry(3), e4 = Entry(4);
  // 10: fields 6 and 7 are the source and the destination.
  Send("VEK 10 w 0 0 3 8");
  EXPECT_TRUE(WaitEntry(8, e3));
  size_t from = Mark();
  // Each word packs three-digit entity numbers, destinations first, then sources, paired by
  // position: 005 takes the entry of 004, and 012 that of 003.
  Send("VEK 40 2 005012 004003");
  EXPECT_TRUE(Expect("\n Server 5 is on 4 machine\n Server 12 is on 3 machine", from));
  EXPECT_EQ(Entry(5), e4);
  EXPECT_EQ(Entry(12), e3);
  // The sources and the entries no move names stay as they were.
  EXPECT_EQ(Entry(3), e3);
  EXPECT_EQ(Entry(4), e4);
  EXPECT_EQ(Entry(6), std::string(20, '\0'));
}

class StartMessage : public ServerTest {};

TEST_F(StartMessage, TheFirstCopyAnswersEntityXAndSetsTheLevelLaterOnesAnswerTheCoordinator) {
  StartServer();
  Enrol(kOffered, 1, 0);
  Send("VEK 22 0 12 1 2 0");
  EXPECT_EQ(TextOf(dataBucket->Receive(10000)), "VEK 47 7 12");
  // The level of the first copy is in force.
  ParityModel model;
  model.level = 2;
  Send("VEK 23 7 0 70 start 0 0");
  model.Add(0, 7, Field("start"));
  std::string got;
  EXPECT_TRUE(WaitForParity(model, 1, &got));
  for (int copy = 0; copy < 2; copy++) {
    size_t from = Mark();
    // These copies carry level 0 where the first carried 2. If one were obeyed, the insert from
    // bucket 7 below would be encoded with level 0's coefficient, and the parity would differ from
    // the model's.
    Send("VEK 22 0 12 1 0 0");
    EXPECT_EQ(TextOf(coordinator->Receive(10000)), "VEK 47 fournis 7 0");
    EXPECT_TRUE(Expect("\nStart msge received!", from));
  }
  EXPECT_EQ(dataBucket->Receive(300), "");
  // Later copies change nothing: the level is still 2.
  Send("VEK 23 7 1 71 later 0 0");
  model.Add(1, 7, Field("later"));
  EXPECT_TRUE(WaitForParity(model, 2, &got));
}
}  // namespace
