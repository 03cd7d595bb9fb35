// Creation by whole buckets: the data buckets asked, their transfers merged in any order, the
// reports to the coordinator and the data buckets, the time-out, the re-creation (96), and
// transfers that must not be merged.
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/creation/creation_fixture.h"

namespace {
typedef std::vector<std::pair<int, std::string>> Records;

// Four buckets of different lengths, with empty ranks (key -1) and a key 0.
const std::vector<Records> kFourBuckets = {
    {{100, "alpha"}, {-1, ""}, {102, "gamma"}, {103, std::string(99, 'z')}},
    {{0, "zero-key"}, {201, "b1"}, {-1, ""}, {203, "b3"}, {204, "b4"}, {205, "b5"}},
    {{-1, ""}, {301, "c1"}},
    {{400, "d0"}, {401, "d1"}, {402, "d2"}, {-1, ""}, {-1, ""}},
};

class WholeCreation : public CreationTest, public ::testing::WithParamInterface<int> {};

TEST_P(WholeCreation, FourTransfersInAnyOrderGiveTheParityOfEveryRankAndTheReports) {
  MakeBuckets(1, 8, kFourBuckets);
  StartAndConfirm(1, GetParam(), 8, 0);
  std::string ask = "VEK 18 7 " + std::to_string(GetParam()) + " " + ip;
  for (int i = 0; i < 4; i++) EXPECT_EQ(TextOf(buckets[i].peer->ReceiveStarting("VEK 18")), ask);
  EXPECT_TRUE(Expect("\n Asking DB 7 -[43, " + ip + "] to Send its Contents\n\n\t* Encoding Phase", 0));
  for (int i : {2, 0, 3}) ASSERT_TRUE(SendWhole(buckets[i], i == 3));
  EXPECT_EQ(coordinator->ReceiveStarting("VEK 45", 500), "") << "reported before the last transfer";
  ASSERT_TRUE(SendWhole(buckets[1]));
  EXPECT_EQ(TextOf(coordinator->ReceiveStarting("VEK 45")), "VEK 45 TCP 7 1 " + std::to_string(GetParam()) + " " + ip);
  // Data bucket numbers 1 to 7 tell positions 1, 2, 3, 0, 1, 2, 3.
  std::string inPlace = "VEK 48 7 " + ip + " " + std::to_string(GetParam()) + " 0";
  const size_t told[4] = {1, 2, 2, 2};
  for (int i = 0; i < 4; i++) EXPECT_EQ(Received(buckets[i], "VEK 48", 300), std::vector<std::string>(told[i], inPlace));
  EXPECT_TRUE(Expect(std::string("\n\n\t* Performance Results") + (GetParam() == 0 ? "\n XOR Encoding" : "\n RS Encoding") +
                         "\n Total Time:         ",
                     0));
  EXPECT_EQ(server->Output().find("didn't replied"), std::string::npos);
  ExpectStore(6);
}

INSTANTIATE_TEST_SUITE_P(Levels, WholeCreation, ::testing::Values(0, 2),
                         [](const auto& p) { return "Level" + std::to_string(p.param); });

class WholeCreationCases : public CreationTest {};

TEST_F(WholeCreationCases, SixDataBucketsInGroupOneAskTwoAndTellOnlyThePresentPositions) {
  FakePeer absent(HostAddress(), 6000 - 3);  // where entity -1 would be told
  MakeBuckets(1, 6, kFourBuckets);
  StartAndConfirm(1, 1, 6, 0);
  for (int i : {0, 1}) ASSERT_NE(buckets[i].peer->ReceiveStarting("VEK 18"), "");
  // Bucket 4's contents hold its first twelve reports; a mark from bucket 6, not asked, is refused.
  ASSERT_TRUE(buckets[0].peer->Send("VEK 125 4 77 12", Base(entity)));
  ASSERT_TRUE(buckets[0].peer->Send("VEK 125 6 77 12", Base(entity)));
  ASSERT_TRUE(Expect("no creation asked that data bucket for its contents", 0)) << server->Output();
  ASSERT_TRUE(SendWhole(buckets[1], true));
  ASSERT_TRUE(SendWhole(buckets[0]));
  ASSERT_NE(coordinator->ReceiveStarting("VEK 45"), "");
  // Numbers 1 to 5: positions 1, 2, 3, 0, 1; the absent 2 and 3 are skipped.
  EXPECT_EQ(Received(buckets[0], "VEK 48", 300).size(), 1u);
  EXPECT_EQ(Received(buckets[1], "VEK 48", 300).size(), 2u);
  EXPECT_EQ(absent.Receive(100), "");
  // Both asked, in order; another thread's line (a request sent again) may come between them.
  const std::string four = "\n Asking DB 4 -[40, " + ip + "] to Send its Contents";
  const std::string five = "\n Asking DB 5 -[41, " + ip + "] to Send its Contents";
  EXPECT_TRUE(Expect(four, 0) && Expect(five, 0)) << server->Output();
  EXPECT_LT(server->Output().find(four), server->Output().find(five)) << server->Output();
  EXPECT_EQ(server->Count("\n Asking DB "), 2);
  ExpectStore(6);
  // Its run of reports starts after the mark: a peer that asks learns that twelve are applied.
  ASSERT_TRUE(buckets[0].peer->Send("VEK 121 4 40 " + ip, Base(entity)));
  std::vector<std::string> state = Tokens(TextOf(buckets[0].peer->ReceiveStarting("VEK 122 ")));
  ASSERT_EQ(state.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(state.begin() + 2, state.begin() + 6), (std::vector<std::string>{"4", "77", "12", "13"}));
}

TEST_F(WholeCreationCases, ATimeOutAfterThreeTransfersNamesTheSilentBucketAndClearsTheStore) {
  MakeBuckets(0, 4, kFourBuckets);
  StartAndConfirm(0, 1, 4, 0);
  for (int i : {0, 1, 3}) ASSERT_TRUE(SendWhole(buckets[i]));
  size_t from = Mark();
  ASSERT_TRUE(Expect("\n Auto-Creation Failed\n Data Bucket 2 didn't replied", from, 15000)) << server->Output();
  EXPECT_EQ(server->Count("didn't replied"), 1);
  std::vector<std::string> header;
  std::string data;
  ASSERT_TRUE(RequestRange(0, 5, 0, &header, &data));
  EXPECT_EQ(data, "") << "the store is cleared";
  // The silent bucket's transfer comes late: it is not merged into the cleared store.
  from = Mark();
  ASSERT_TRUE(SendWhole(buckets[2]));
  EXPECT_TRUE(Expect("\nTransfer from Data Bucket 2 refused, no creation awaits it", from));
  ASSERT_TRUE(RequestRange(0, 5, 0, &header, &data));
  EXPECT_EQ(data, "");
  EXPECT_EQ(coordinator->ReceiveStarting("VEK 45", 100), "");
  for (int i = 0; i < 4; i++) EXPECT_EQ(Received(buckets[i], "VEK 48", 100).size(), 0u);
}

// Built twice, the parity is the same: the second re-creation starts from an empty store
// rather than adding every record a second time (which, in GF(2^16), would cancel it).
TEST_F(WholeCreationCases, NinetySixBuildsTheParityAgainWithoutTellingTheCoordinator) {
  MakeBuckets(0, 3, kFourBuckets);
  StartServer();
  Enrol(kOffered, 0, 3);
  level = 3;
  std::string text = "VEK 96 3 " + EntityList() + " " + AddressList();
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    size_t from = Mark();
    ASSERT_TRUE(coordinator->Send(text, Base(entity)));
    EXPECT_TRUE(Expect("\n\n Auto-Recovery is in Process...\n " + text + " \n\n\t* Query Phase\n The store is cleared: "
                       "the parity is built again from the data buckets",
                       from));
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(TextOf(buckets[i].peer->ReceiveStarting("VEK 18")), "VEK 18 7 3 " + ip);
      ASSERT_TRUE(SendWhole(buckets[i]));
    }
    ASSERT_TRUE(Expect("\n\n\t* Performance Results\n RS Encoding", from));
    EXPECT_EQ(Received(buckets[1], "VEK 48", 300), std::vector<std::string>{"VEK 48 7 " + ip + " 3 1"});
    EXPECT_EQ(coordinator->ReceiveStarting("VEK 45", 300), "");
    ExpectStore(6);
  }
}

// A server killed while it served group 0 comes back blank with that store. Placed in the group
// again by a creation, it builds the group's parity from the buckets alone: the old records
// (one at a rank the buckets no longer use) are gone.
TEST_F(WholeCreationCases, ACreationClearsTheStoreThatAKilledRunLeft) {
  ScratchDir scratch;
  const std::string& dir = scratch.Path();
  ASSERT_NE(dir, "");
  StartServer(dir);
  Enrol(kOffered, 0, 1);
  for (int r : {0, 2, 7}) {
    std::string insert = "VEK 23 1 " + std::to_string(r) + " 77700" + std::to_string(r) + " stale 0 0";
    ASSERT_TRUE(SendAndWait(insert, "\n Insert PR: " + insert.substr(0, 15)));
  }
  kill(server->Pid(), SIGKILL);
  server->WaitExit(10000);
  ASSERT_TRUE(WaitUntilLockable(dir + "/Serveurs.txt"));
  MakeBuckets(0, 4, kFourBuckets);
  StartAndConfirm(0, 1, 4, 0, dir);
  EXPECT_TRUE(Expect("\n The store is cleared: it held the parity of an earlier run, not of this creation", 0))
      << server->Output();
  for (int i = 0; i < 4; i++) ASSERT_TRUE(SendWhole(buckets[i]));
  ASSERT_NE(coordinator->ReceiveStarting("VEK 45"), "") << server->Output();
  ExpectStore(6);
  size_t from = Mark();
  ASSERT_TRUE(SendAndWait("VEK 1", "Parity Field"));
  server->Drain(300);
  EXPECT_EQ(server->Output().find("77700", from), std::string::npos) << server->Output().substr(from);
  server.reset();  // before its directory goes
}

TEST_F(WholeCreationCases, TransfersThatDoNotHoldTogetherOrWereNotAskedAreRefusedWhole) {
  MakeBuckets(1, 6, {{{10, "a"}, {11, "b"}}, {{20, "c"}}});
  StartAndConfirm(1, 1, 6, 0);
  struct Bad {
    int dbNumber;
    std::string data;
    std::string line;
  };
  const Bad bad[] = {
      {2, "1 ab|", "\nTransfer from Data Bucket 2 refused, this creation did not ask it"},
      {6, "1 ab|", "\nTransfer from Data Bucket 6 refused, this creation did not ask it"},
      {4, "10 a|x1 b|", "\nTransfer from Data Bucket 4 refused, rank 1: a key that is not a number"},
      {4, "10 " + std::string(100, 'w') + "|", "\nTransfer from Data Bucket 4 refused, rank 0: a data token longer than 99 characters"},
      {4, "10 a|11 b", "\nTransfer from Data Bucket 4 refused, its last entry has no '|'"},
      {4, "10 a b|11 b|", "\nTransfer from Data Bucket 4 refused, rank 0: more than one data token"},
      {4, "", "\nData Bucket Buffer From 4 is Empty"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.line);
    size_t from = Mark();
    std::string header = "104 " + std::to_string(b.dbNumber) + " " + std::to_string(b.data.size()) + " 1";
    ASSERT_TRUE(TcpSendChunks(ip, Base(entity) + 2, {header + b.data}));
    EXPECT_TRUE(Expect(b.line, from));
  }
  ASSERT_TRUE(SendWhole(buckets[0]));
  size_t from = Mark();
  ASSERT_TRUE(SendWhole(buckets[0]));
  EXPECT_TRUE(Expect("\nTransfer from Data Bucket 4 refused, its contents are merged already", from));
  from = Mark();
  ASSERT_TRUE(coordinator->Send("VEK 89 1 5", Base(entity)));
  EXPECT_TRUE(Expect("\nMessage refused, no transfer file of that position is open: VEK 89 1 5", from));
  ASSERT_TRUE(SendWhole(buckets[1]));
  ASSERT_NE(coordinator->ReceiveStarting("VEK 45"), "");
  ExpectStore(2);
}
}  // namespace
