// One lost data bucket rebuilt by XOR at level 0: slice by slice over TCP (message 71) and rank
// by rank over UDP (message 25).
#include <string>
#include <vector>

#include "tests/recovery/bucket_fixture.h"

namespace {
class BucketXor : public BucketTest {
 protected:
  // Ranks from..to inclusive. The run of y's changes the length from rank to rank: position 1
  // gives "x1yy7" at rank 7 and "x15" at rank 5.
  void Fill(int position, int from, int to) {
    for (int r = from; r <= to; ++r) data.words[position][r] = "x" + std::to_string(position) + std::string(r % 5, 'y') + std::to_string(r);
  }
  // `position` repeats what the flags already say, so the two can disagree; `spare` is the address
  // text with its closing bar.
  std::string Order71(const std::string& dbFlags, int position, int slice, const std::string& spare) const {
    return "VEK 71 9 x " + dbFlags + " " + std::to_string(position) + " " + std::to_string(slice) + " " + spare;
  }
  // No lost position is passed here: the single 0 in the flags has to name it, so "1011" means
  // position 1.
  std::string Order25(const std::string& dbFlags, int spare) const {
    return "VEK 25 0 040041042043 " + dbFlags + " " + std::to_string(spare);
  }
};

TEST_F(BucketXor, SlicesOfTenRebuildTheLostBucketUpToItsHighestRank) {
  for (int p = 0; p < 4; ++p) Fill(p, 0, p == 1 ? 35 : 39);
  StartGroup(1);
  for (int p : {0, 2, 3}) {
    sources.push_back(std::make_unique<SliceSource>(data, kFirstDataEntity + p, false, p, 40, ip, entity));
  }
  BulkListener spare(Base(kFirstDataEntity + 1) + 2);
  size_t from = Mark();
  Send(Order71("1011", 1, 10, ip + "|"));
  std::string joined;
  std::vector<int> firsts;
  ASSERT_TRUE(SpareTexts(&spare, 4, &joined, &firsts)) << server->Output();
  EXPECT_EQ(joined, data.RebuiltText(1, 35));
  EXPECT_EQ(firsts, (std::vector<int>{0, 10, 20, 30}));
  EXPECT_EQ(TextOf(coordinator->ReceiveStarting("VEK 98", 10000)), "VEK 98 9 36");
  EXPECT_TRUE(Expect("\nMax Rank 35", from));
  EXPECT_TRUE(Expect("\n\n XOR Decoding\n Slice: 10\n 36 Data Records Recovered", from)) << server->Output();
}

TEST_F(BucketXor, RankByRankGoesPastAGapAndEndsAfterTheLastRecordOfTheLostPosition) {
  // Position 1 holds no record at rank 0 nor at 5, its last at 8; the others go on to 12, and at
  // rank 7 only position 1 holds one: it is the local parity alone, and nobody is asked.
  for (int p : {0, 2, 3}) {
    Fill(p, 0, 12);
    data.words[p].erase(7);
  }
  Fill(1, 1, 8);
  data.words[1].erase(5);
  StartGroup(1);
  std::vector<std::unique_ptr<RankSource>> peers;
  for (int p : {0, 2, 3}) peers.push_back(std::make_unique<RankSource>(data, kFirstDataEntity + p, false, p, entity));
  peers[1]->IgnoreFirstAsksOf(2, 1);  // a lost query: asked again of that data bucket alone
  FakePeer spare(45);
  ASSERT_TRUE(spare.Ok());
  size_t from = Mark();
  Send(Order25("1011", 45));
  ASSERT_TRUE(Expect("\nEnd 1 DB recovery through XOR-decoding", from, 20000)) << server->Output();
  std::map<int, std::pair<int, std::string>> got = RebuiltRecords(&spare, 500);
  ASSERT_EQ(got.size(), 9u) << server->Output();
  for (int r = 0; r <= 8; ++r) {
    bool held = data.words[1].count(r) > 0;
    EXPECT_EQ(got[r].first, held ? GroupData::Key(1, r) : -1) << r;
    EXPECT_EQ(got[r].second, held ? data.words[1][r] : "") << r;
  }
  EXPECT_TRUE(Expect("\nNumber of data records recovered 9", from));
  int asked = 0;
  for (auto& p : peers) asked += p->Asked();
  EXPECT_EQ(asked, 3 * 8 + 1);  // ranks 0 to 8 but 7, three data buckets each, and rank 2 again
}

// In turn: no position lost, two lost, a position the flags mark as present, a malformed address,
// then the same flag errors and an unusable spare number for message 25.
TEST_F(BucketXor, OrdersXorCannotAnswerAreRefusedAndSendNothing) {
  Fill(0, 0, 3);
  StartGroup(1);
  FakePeer spare(45);
  std::string spareIp = ip + "|";
  for (std::string order : {Order71("1111", 1, 10, spareIp), Order71("1001", 1, 10, spareIp),
                            Order71("1011", 2, 10, spareIp), Order71("1011", 1, 10, "1.2.3|"),
                            Order25("1111", 45), Order25("0011", 45), Order25("1011", 99999)}) {
    EXPECT_TRUE(SendAndWait(order, "\nMessage refused, ")) << order;
  }
  EXPECT_EQ(TextOf(spare.Receive(300)), "");
  EXPECT_EQ(TextOf(coordinator->Receive(300)), "");
}

// Both orders are well formed and name one lost position, so the level alone causes the refusal.
TEST_F(BucketXor, ParityBucketsOfOtherLevelsRefuseBothOrders) {
  StartServer();
  Enrol(kOffered, kGroup, 1);
  EXPECT_TRUE(SendAndWait(Order71("1011", 1, 10, ip + "|"), "\nMessage refused, XOR recovery is for the parity bucket of level 0"));
  EXPECT_TRUE(SendAndWait(Order25("1011", 45), "\nMessage refused, XOR recovery is for the parity bucket of level 0"));
}
}  // namespace
