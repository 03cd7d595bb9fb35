// Lost parity buckets, and lost data buckets with them, rebuilt rank by rank (message 32): the
// spare data bucket receives the lost records (message 50), and a real spare parity bucket
// stores the lost parity (message 35), which its own range listing then shows.
#include <string>
#include <vector>

#include "tests/recovery/bucket_fixture.h"

namespace {
constexpr int kSpareParity = 8;
constexpr int kSpareData = 46;

class BucketParity : public BucketTest {
 protected:
  void Fill(int position, int from, int to) {
    for (int r = from; r <= to; ++r) data.words[position][r] = "q" + std::to_string(position) + std::string(r % 3, 'z') + std::to_string(r);
  }
  // Message 32 for group 2 with two parity levels: data buckets 40..43, parity buckets 7 and 50.
  std::string Order32(const std::string& dbFlags, const std::string& pbFlags, const std::string& spareDb,
                      const std::string& sparePb) const {
    return "VEK 32 x 0 0 x 5 2 040041042043 " + dbFlags + " 007050 " + pbFlags + " " + spareDb + " " + sparePb;
  }
  // A second parity bucket, enrolled at level 1 of group 2 under entity 8.
  void StartSpareParity() {
    spareParity = std::make_unique<Program>(PARITY_BUCKET_BIN);
    ASSERT_NE(spareParity->WaitFor("\n*-- Connected to Blank PBs Multicast Group  --*"), std::string::npos);
    ASSERT_TRUE(MulticastSend("VEK 74 0 " + ip + " " + std::to_string(kSpareParity) + " " + std::to_string(kGroup)));
    ASSERT_NE(TextOf(coordinator->ReceiveStarting("VEK 75", 10000)), "");
    ASSERT_TRUE(coordinator->Send("VEK 13 new 0 8 2 1 12 0 NULL NULL", Base(kSpareParity)));
    ASSERT_NE(spareParity->WaitFor("\n Terminating Multicast Working Thread"), std::string::npos) << spareParity->Output();
  }
  // The spare parity bucket's parity fields of ranks 0..last, read with its own message 73.
  std::string SpareParityFields(int last) {
    dataBucket->Send("VEK 73 0 " + std::to_string(last) + " 0 " + std::to_string(kRequester) + " " + ip,
                     Base(kSpareParity));
    std::string bytes;
    if (!requester->Receive(&bytes, 10000)) return "";
    size_t n = size_t(last + 1) * 100;
    return bytes.size() < n ? "" : bytes.substr(bytes.size() - n);
  }
  std::string TrueParity(int level, int last) const {
    std::string p;
    for (int r = 0; r <= last; ++r) p += data.ParityField(level, r);
    return p;
  }
  std::unique_ptr<Program> spareParity;
};

// A rank whose source never answers is asked again of that source alone, then left out, and the
// rebuild is not reported as done: a spare short of a record must not be taken for whole.
TEST_F(BucketParity, ADataPositionAloneIsRebuiltUpToItsLastRecordAndARankNeverAnsweredIsNotReportedDone) {
  for (int p : {0, 1, 3}) Fill(p, 0, 12);
  Fill(2, 0, 7);
  data.words[2].erase(4);
  StartGroup(2);
  std::vector<std::unique_ptr<RankSource>> peers;
  peers.push_back(std::make_unique<RankSource>(data, kFirstDataEntity + 0, false, 0, entity));
  peers.push_back(std::make_unique<RankSource>(data, kFirstDataEntity + 1, false, 1, entity));
  peers.push_back(std::make_unique<RankSource>(data, kLevelOneEntity, true, 1, entity));
  peers[1]->IgnoreRank(3);
  FakePeer spare(kSpareData);
  size_t from = Mark();
  // Levels 0 and 1 serve first, then positions 0 and 1: position 3 is not asked.
  Send(Order32("1101", "11", "046", "000"));
  ASSERT_TRUE(Expect("\nTime ", from, 20000)) << server->Output();
  std::map<int, std::pair<int, std::string>> got = RebuiltRecords(&spare, 500);
  EXPECT_TRUE(Expect("record(s) of rank 3  were not recovered\n", from));
  EXPECT_GE(server->Count("\n Rank 3 asked again of 1 source(s)"), 5) << server->Output();
  EXPECT_EQ(server->Count(" asked again of 1 source(s)"), server->Count(" asked again of "));
  std::map<int, std::pair<int, std::string>> want;
  for (auto& [rank, word] : data.words[2]) {
    if (rank != 3) want[rank] = {GroupData::Key(2, rank), word};
  }
  EXPECT_EQ(got, want);
  EXPECT_TRUE(Expect("\nNumber of data records recovered 6\nNumber of parity records recovered 0", from));
  EXPECT_TRUE(Expect("\n Rebuild not reported: 1 rank(s) not recovered, every spare holds what it was sent", from));
  EXPECT_EQ(TextOf(coordinator->ReceiveStarting("VEK 51", 2000)), "");
}

// Lost queries or answers cost a short ask again of the sources that did not answer; a late
// answer of the rank before does not fill the current rank's slot. Every record is right and the
// rebuild is reported.
TEST_F(BucketParity, LostAnswersAreAskedAgainAndTheRebuildCompletesAndIsReported) {
  for (int p = 0; p < 4; ++p) Fill(p, 0, 9);
  StartGroup(2);
  std::vector<std::unique_ptr<RankSource>> peers;
  peers.push_back(std::make_unique<RankSource>(data, kFirstDataEntity + 0, false, 0, entity));
  peers.push_back(std::make_unique<RankSource>(data, kFirstDataEntity + 1, false, 1, entity));
  peers.push_back(std::make_unique<RankSource>(data, kLevelOneEntity, true, 1, entity));
  peers[1]->IgnoreFirstAsksOf(3, 2);
  peers[1]->RepeatBefore(5);  // the record of rank 5 comes again before that of rank 6
  peers[2]->IgnoreFirstAsksOf(6, 1);
  peers[2]->RepeatBefore(7);  // the parity of rank 7 comes again before that of rank 8
  FakePeer spare(kSpareData);
  size_t from = Mark();
  Send(Order32("1101", "11", "046", "000"));
  ASSERT_TRUE(Expect("\nTime ", from, 20000)) << server->Output();
  std::map<int, std::pair<int, std::string>> got = RebuiltRecords(&spare, 500);
  std::map<int, std::pair<int, std::string>> want;
  for (auto& [rank, word] : data.words[2]) want[rank] = {GroupData::Key(2, rank), word};
  EXPECT_EQ(got, want);
  EXPECT_EQ(server->Count("\n Rank 3 asked again of 1 source(s)"), 2);
  EXPECT_EQ(server->Count("\n Rank 6 asked again of 1 source(s)"), 1);
  EXPECT_EQ(server->Count(" asked again of "), 3) << server->Output();
  EXPECT_NE(TextOf(coordinator->ReceiveStarting("VEK 51", 5000)), "") << server->Output();
}

TEST_F(BucketParity, LostParityIsEncodedFromFourTrueRecordsAndStoredByTheSpareParityBucket) {
  for (int p = 0; p < 4; ++p) Fill(p, 0, 9);
  data.words[3].erase(9);
  data.words[0].erase(2);
  StartGroup(2);
  StartSpareParity();
  std::vector<std::unique_ptr<RankSource>> peers;
  for (int p = 0; p < 4; ++p) peers.push_back(std::make_unique<RankSource>(data, kFirstDataEntity + p, false, p, entity));
  FakePeer spare(kSpareData);
  // Level 1 lost, every data bucket there: level 0 and positions 0 to 2 serve, and position 3
  // comes from decoding, so that the parity of level 1 is right.
  size_t from = Mark();
  Send(Order32("1111", "10", "000", "008"));
  ASSERT_TRUE(Expect("\nNumber of data records recovered 0\nNumber of parity records recovered 10", from, 20000))
      << server->Output();
  EXPECT_EQ(SpareParityFields(9), TrueParity(1, 9)) << spareParity->Output();
  EXPECT_NE(TextOf(coordinator->ReceiveStarting("VEK 51", 5000)), "");
  // Position 2 and level 1 lost together: one message 50 and one message 35 per slot.
  from = Mark();
  size_t spareFrom = spareParity->Output().size();
  Send(Order32("1101", "10", "046", "008"));
  ASSERT_TRUE(Expect("\nNumber of data records recovered 10\nNumber of parity records recovered 10", from, 20000))
      << server->Output();
  std::map<int, std::pair<int, std::string>> got = RebuiltRecords(&spare, 500);
  ASSERT_EQ(got.size(), 10u);
  for (auto& [rank, word] : data.words[2]) EXPECT_EQ(got[rank], std::make_pair(GroupData::Key(2, rank), word));
  ASSERT_NE(spareParity->WaitFor("\nInsert of rank 9", 10000, spareFrom), std::string::npos);
  EXPECT_EQ(SpareParityFields(9), TrueParity(1, 9)) << spareParity->Output();
}

TEST_F(BucketParity, PositionsListedWithoutADataBucketServeZeros) {
  // A file of one data bucket: the coordinator lists the other positions as "---".
  Fill(0, 0, 4);
  StartGroup(2);
  StartSpareParity();
  RankSource db(data, kFirstDataEntity, false, 0, entity);
  size_t from = Mark();
  Send("VEK 32 x 0 0 x 3 2 040--------- 1111 007050 10 - 008");
  ASSERT_TRUE(Expect("\nNumber of parity records recovered 5", from, 20000)) << server->Output();
  EXPECT_EQ(SpareParityFields(4), TrueParity(1, 4)) << spareParity->Output();
  EXPECT_EQ(TextOf(coordinator->ReceiveStarting("VEK 51", 5000)), "VEK 51 3 040--------- 1111 007050 10 - 008");
}

TEST_F(BucketParity, OrdersThatCannotBeCarriedOutAreRefused) {
  Fill(0, 0, 3);
  StartGroup(2);
  for (std::string order : {Order32("1111", "11", "000", "000"), Order32("0011", "10", "046046", "008"),
                            Order32("1101", "11", "x", "000"), Order32("1111", "10", "000", "x")}) {
    EXPECT_TRUE(SendAndWait(order, "\nMessage refused, ")) << order;
  }
  EXPECT_EQ(TextOf(coordinator->Receive(300)), "");
}
}  // namespace
