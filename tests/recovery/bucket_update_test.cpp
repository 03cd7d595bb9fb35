// Update buffers (header 102, replayed by message 90) and the key buffer (message 65), against
// a running parity bucket: the store afterwards holds the parity of what the entries say.
#include <string>
#include <vector>

#include "tests/runtime/server_fixture.h"

namespace {
class UpdateBuffer : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (HasFatalFailure()) return;
    StartServer();
    Enrol();
  }
  // One header 102 from data bucket db (position db mod 4) with its entries, cut into chunks of
  // at most `chunk` bytes (0: in the header's send).
  bool SendBuffer(int db, const std::string& entries, size_t chunk = 0) {
    std::string header = "102 " + std::to_string(db) + " " + std::to_string(entries.size()) + " 40";
    std::vector<std::string> chunks;
    if (chunk == 0) {
      chunks.push_back(header + entries);
    } else {
      chunks.push_back(header);
      for (size_t at = 0; at < entries.size(); at += chunk) chunks.push_back(entries.substr(at, chunk));
    }
    return TcpSendChunks(ip, Base(entity) + 2, chunks);
  }
  bool Replayed(int inserts, int deletes, size_t from) {
    return Expect("\n Performing " + std::to_string(inserts) + " Inserts and " + std::to_string(deletes) +
                      " Deletes in ",
                  from);
  }
};

TEST_F(UpdateBuffer, InsertsDeletesAndMovesInOneOrManySendsLeaveTheParityTheyDescribe) {
  ParityModel model;
  size_t from = Mark();
  ASSERT_TRUE(SendBuffer(5, "9 -1 2 xyz|11 -1 4 qq|"));
  ASSERT_TRUE(Replayed(2, 0, from)) << server->Output();
  model.Add(2, 5, Field("xyz"));
  model.Add(4, 5, Field("qq"));
  // An insert, a delete, a move, and an entry with both ranks -1 that counts in neither total;
  // the longer token comes first, so a reused field would leave its tail behind.
  from = Mark();
  ASSERT_TRUE(SendBuffer(5, "7 -1 3 abcdefgh|9 2 -1 xyz|11 4 5 qq|5 -1 -1 zz|8 -1 6 ab|", 7));
  ASSERT_TRUE(Replayed(3, 2, from)) << server->Output();
  model.Add(3, 5, Field("abcdefgh"));
  model.Add(2, 5, Field("xyz"));
  model.Add(4, 5, Field("qq"));
  model.Add(5, 5, Field("qq"));
  model.Add(6, 5, Field("ab"));
  std::string last;
  EXPECT_TRUE(WaitForParity(model, 7, &last));
}

TEST_F(UpdateBuffer, EntriesThatCannotBeTakenAreRefusedOneLineEachAndTheRestReplays) {
  ParityModel model;
  std::string token101(101, 't');
  size_t from = Mark();
  ASSERT_TRUE(SendBuffer(2, "3 -1 0 ok|x -1 1 bad|4 -1 2000000 far|5 -1 1 " + token101 + "|6 -1|7 -1 -2 neg|8 -1 1 fine"));
  ASSERT_TRUE(Replayed(2, 0, from)) << server->Output();
  EXPECT_EQ(server->Count("\n Update entry refused, "), 5) << server->Output();
  model.Add(0, 2, Field("ok"));
  model.Add(1, 2, Field("fine"));  // the last entry needs no bar
  std::string last;
  EXPECT_TRUE(WaitForParity(model, 2, &last));
}

TEST_F(UpdateBuffer, AnEmptyBufferQueuesNothingAndAReplayNobodyQueuedIsRefused) {
  size_t from = Mark();
  ASSERT_TRUE(SendBuffer(1, ""));
  EXPECT_TRUE(Expect("\n Update DB buffer from 1 is empty", from)) << server->Output();
  // Message 90 from the network names no buffer that waits.
  EXPECT_TRUE(SendAndWait("VEK 90 1 10", "\nMessage refused, no update buffer"));
  from = Mark();
  ASSERT_TRUE(SendBuffer(1, "3 -1 0 ok|"));
  EXPECT_TRUE(Replayed(1, 0, from)) << server->Output();
}

TEST_F(UpdateBuffer, ASecondBufferOfAPositionWaitsForTheReplayOfTheFirst) {
  // The first buffer's replay takes a while; the second comes meanwhile and must not be written
  // over it into the same file. (Small enough that the first replay ends within the second's
  // wait of 10 s also under the sanitizers.)
  constexpr int kEntries = 30000;
  std::string big;
  for (int r = 0; r < kEntries; ++r) big += std::to_string(r) + " -1 " + std::to_string(r) + " b" + std::to_string(r % 10) + "|";
  size_t from = Mark();
  ASSERT_TRUE(SendBuffer(1, big));
  ASSERT_TRUE(SendBuffer(1, "7 -1 " + std::to_string(kEntries) + " last|"));
  ASSERT_TRUE(Replayed(kEntries, 0, from)) << server->Output().substr(from);
  ASSERT_TRUE(Replayed(1, 0, from)) << server->Output().substr(from);
  EXPECT_EQ(server->Count("refused"), 0);
  ParityModel model;
  for (int r = 0; r < 3; ++r) model.Add(r, 1, Field("b" + std::to_string(r % 10)));
  std::string last;
  EXPECT_TRUE(WaitForParity(model, 3, &last));
  std::vector<std::string> header;
  ASSERT_TRUE(RequestRange(kEntries, kEntries, 0, &header, &last));
  EXPECT_EQ(last, Field("last"));
}

TEST_F(UpdateBuffer, KeyBufferOfAPositionIsMeasuredAndAnnounced) {
  FakePeer asker(kRequester);
  ASSERT_TRUE(asker.Ok());
  Send("VEK 65 x " + std::to_string(kRequester) + " 0 6");
  EXPECT_EQ(TextOf(asker.ReceiveStarting("VEK 66", 10000)), "VEK 66 fournis 0 1 0") << server->Output();
  size_t from = Mark();
  ASSERT_TRUE(SendBuffer(6, "12 -1 0 ab|13 -1 1 cde|"));
  ASSERT_TRUE(Replayed(2, 0, from));
  from = Mark();
  Send("VEK 65 x " + std::to_string(kRequester) + " 0 6");
  // Level 0 with one position filled: each parity field is that position's data.
  EXPECT_EQ(TextOf(asker.ReceiveStarting("VEK 66", 10000)), "VEK 66 fournis 2 1 " + std::to_string(std::string("12 ab |13 cde |").size()));
  EXPECT_TRUE(Expect("\nPrepare buffer to 30\n12\t13\t\nSend 15 bytes to 30", from)) << server->Output();
}
}  // namespace
