// Real data buckets with a real parity bucket's recoveries: the parity bucket, kept by the
// buckets' reports, rebuilds a record of a bucket marked unavailable for a client from the
// others' answers (16 -> 17), and rebuilds a lost bucket onto a spare from their ranks (73 ->
// 103, Reed-Solomon slices) or their records rank by rank (16 -> 17, then 50 to the spare, by
// XOR); the spare then serves the records at their ranks.
#include <signal.h>

#include <chrono>
#include <thread>

#include "tests/data_bucket/db_fixture.h"

namespace {
constexpr int kFirst = 10;  // buckets 0 to 3 of group 0 are entities 10 to 13
constexpr int kParityEntity = 7;

std::string Word(int key) { return "rec" + std::to_string(key) + "-data"; }
}  // namespace

class ParityPeers : public DataBucketTest {
 protected:
  // Four buckets of a file of level 2 reporting to the parity bucket; bucket 3 stays empty.
  void StartGroup() {
    StartParity(kParityEntity, 0, 0);
    std::string entities, addresses;
    for (int b = 0; b < 4; b++) {
      StartBucket(kFirst + b, {"--bucket", std::to_string(b), "--level", "2"});
      SendParityList(kFirst + b, {kParityEntity, kObserver});
      entities += std::to_string(kFirst + b) + "|";
      addresses += ip + "|";
    }
    size_t from = parity[kParityEntity]->Output().size();
    ASSERT_TRUE(Order(kParityEntity, "VEK 97 0 4 1 " + entities + " " + addresses + " 7| " + ip + "|"));
    parity[kParityEntity]->Drain(200);
    ASSERT_EQ(parity[kParityEntity]->Output().find("refused", from), std::string::npos) << parity[kParityEntity]->Output();
    for (int key = 0; key < 30; key++) {
      if (key % 4 == 3) continue;
      ASSERT_TRUE(Insert(kFirst + key % 4, key % 4, key, Word(key)));
      ASSERT_EQ(Reply("VEK 11 ").size(), 10u);
    }
  }
  std::map<int, std::string> GroupFields() {
    std::map<int, std::string> fields;
    std::vector<std::string> header;
    for (int b = 0; b < 4; b++) EXPECT_TRUE(BucketRanks(kFirst + b, 0, 99, &header, &fields[b]));
    return fields;
  }
};

TEST_F(ParityPeers, ARecordRecoveryAndABucketRecoveryFromRealDataBuckets) {
  StartGroup();
  std::map<int, std::string> fields = GroupFields();
  std::string last;
  ASSERT_TRUE(WaitForParity(kParityEntity, 0, fields, &last)) << parity[kParityEntity]->Output();

  // Record recovery: bucket 1 marked unavailable, key 9 rebuilt from buckets 0, 2, 3 (their 17
  // answers; bucket 3 has no record at that rank) and the parity.
  ASSERT_TRUE(Order(kParityEntity, "VEK 31 0 1 x 1011 x 1 1 9" + Tail()));
  EXPECT_EQ(TextOf(client->ReceiveStarting("VEK 52 ", 10000)), "VEK 52 9 " + Word(9))
      << (parity[kParityEntity]->Drain(200), parity[kParityEntity]->Output());

  // Bucket recovery: bucket 1 is lost; a spare with its entity number receives its records
  // (101) from the parity bucket, which asks the others for their ranks (73 -> 103).
  const std::string lost = fields[1];
  kill(Bucket(kFirst + 1).Pid(), SIGKILL);
  Bucket(kFirst + 1).WaitExit();
  buckets.erase(kFirst + 1);
  StartBucket(kFirst + 1, {});
  ASSERT_TRUE(Order(kParityEntity, "VEK 72 0 0 1 x 1011 x 1 x 1 4 " + ip + "|"));
  EXPECT_EQ(TextOf(coordinator->ReceiveStarting("VEK 98 ", 15000)), "VEK 98 0 8")
      << (parity[kParityEntity]->Drain(200), parity[kParityEntity]->Output());
  // Bucket 1 held keys 1, 5, ..., 29 at ranks 0 to 7: two slices of four.
  ASSERT_NE(Bucket(kFirst + 1).WaitFor("4 records placed from rank 4"), std::string::npos) << Bucket(kFirst + 1).Output();
  SendParityList(kFirst + 1, {kParityEntity, kObserver});
  ASSERT_TRUE(Order(kFirst + 1, "VEK 111 1 2"));
  std::vector<std::string> header;
  std::string rebuilt;
  ASSERT_TRUE(BucketRanks(kFirst + 1, 0, 99, &header, &rebuilt));
  EXPECT_EQ(rebuilt, lost) << Bucket(kFirst + 1).Output();
  ASSERT_TRUE(Search(kFirst + 1, 1, 13));
  std::vector<std::string> r = Reply("VEK 12 ");
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(r[2], Word(13));
  // The rebuilt bucket's changes keep the parity.
  ASSERT_TRUE(Insert(kFirst + 1, 1, 101, "new-after-recovery"));
  ASSERT_EQ(Reply("VEK 11 ").size(), 10u);
  EXPECT_TRUE(WaitForParity(kParityEntity, 0, GroupFields(), &last));
}

// XOR recovery rank by rank: the parity bucket asks the surviving buckets for each rank's record
// (16 naming it by its entity number, answered by 17) and sends each rebuilt record to the spare
// (50); the spare serves them once assigned.
TEST_F(ParityPeers, AnXorRecoveryRankByRankReachesASpareThroughItsRecordRequests) {
  StartGroup();
  std::map<int, std::string> fields = GroupFields();
  std::string last;
  ASSERT_TRUE(WaitForParity(kParityEntity, 0, fields, &last)) << parity[kParityEntity]->Output();
  kill(Bucket(kFirst + 2).Pid(), SIGKILL);
  Bucket(kFirst + 2).WaitExit();
  buckets.erase(kFirst + 2);
  constexpr int kSpare = 21;
  StartBucket(kSpare, {});
  size_t from = parity[kParityEntity]->Output().size();
  ASSERT_TRUE(Order(kParityEntity, "VEK 25 0 010011012013 1101 21"));
  ASSERT_NE(parity[kParityEntity]->WaitFor("\nEnd 1 DB recovery through XOR-decoding", 15000, from), std::string::npos)
      << parity[kParityEntity]->Output().substr(from);
  // Bucket 2 held keys 2, 6, ..., 26 at ranks 0 to 6; the last one's datagram may trail the end.
  ASSERT_NE(Bucket(kSpare).WaitFor("Rebuilt record key 26 at rank 6"), std::string::npos) << Bucket(kSpare).Output();
  SendParityList(kSpare, {kParityEntity, kObserver});
  ASSERT_TRUE(Order(kSpare, "VEK 111 2 2"));
  std::vector<std::string> header;
  std::string rebuilt;
  ASSERT_TRUE(BucketRanks(kSpare, 0, 99, &header, &rebuilt));
  EXPECT_EQ(rebuilt, fields[2]) << Bucket(kSpare).Output();
}

// A real creation from real data buckets, by whole buckets and by slices: the parity bucket
// confirmed with the group's lists asks each bucket (18 or 44), the empty bucket 3 too, and holds
// the parity of the four buckets' records; a change made right after reaches it as well.
class Creation : public ParityPeers, public ::testing::WithParamInterface<int> {};

TEST_P(Creation, ARealCreationFromTheGroupsBucketsHoldsTheirParityAndLaterChanges) {
  int slice = GetParam();
  std::string entities, addresses;
  for (int b = 0; b < 4; b++) {
    StartBucket(kFirst + b, {"--bucket", std::to_string(b), "--level", "2"});
    SendParityList(kFirst + b, {-1, kObserver});
    entities += std::to_string(kFirst + b) + "|";
    addresses += ip + "|";
  }
  for (int key = 0; key < 30; key++) {
    if (key % 4 == 3) continue;
    ASSERT_TRUE(Insert(kFirst + key % 4, key % 4, key, Word(key)));
    ASSERT_EQ(Reply("VEK 11 ").size(), 10u);
  }
  auto p = std::make_unique<Program>(PARITY_BUCKET_BIN);
  ASSERT_NE(p->WaitFor("Connected to Blank PBs Multicast Group"), std::string::npos);
  ASSERT_TRUE(MulticastSend("VEK 74 0 " + ip + " " + std::to_string(kParityEntity) + " 0"));
  ASSERT_NE(coordinator->ReceiveStarting("VEK 75 ", 10000), "");
  // A slice request (44) names the parity bucket by its level only: the buckets must list it.
  if (slice > 0) {
    for (int b = 0; b < 4; b++) SendParityList(kFirst + b, {kParityEntity, kObserver});
  }
  ASSERT_TRUE(Order(kParityEntity, "VEK 13 new 0 7 0 0 4 " + std::to_string(slice) + " " + entities + " " + addresses));
  ASSERT_EQ(TextOf(coordinator->ReceiveStarting("VEK 45 ", 30000)), "VEK 45 TCP 7 0 0 " + ip)
      << (p->Drain(200), p->Output());
  parity[kParityEntity] = std::move(p);
  std::string last;
  EXPECT_TRUE(WaitForParity(kParityEntity, 0, GroupFields(), &last))
      << (parity[kParityEntity]->Drain(200), parity[kParityEntity]->Output());

  ASSERT_TRUE(Update(kFirst + 1, 1, 5, "five-changed", 0));
  ASSERT_EQ(Reply("VEK 77 ").size(), 4u);
  ASSERT_TRUE(Insert(kFirst + 3, 3, 31, "thirty-one"));
  ASSERT_EQ(Reply("VEK 11 ").size(), 10u);
  EXPECT_TRUE(WaitForParity(kParityEntity, 0, GroupFields(), &last))
      << (parity[kParityEntity]->Drain(200), parity[kParityEntity]->Output());
}

INSTANTIATE_TEST_SUITE_P(WholeAndSliced, Creation, ::testing::Values(0, 3));

// Reports are datagrams: a parity bucket that falls behind (here stopped for a second while the
// client inserts far more records than its socket holds) must still end with every one, the
// data bucket waiting for it rather than letting its socket drop them.
TEST_F(ParityPeers, AParityBucketThatFallsBehindMissesNoReport) {
  StartParity(kParityEntity, 0, 0);
  StartBucket(kFirst, {"--bucket", "0", "--level", "2"});
  SendParityList(kFirst, {kParityEntity});
  ASSERT_TRUE(Order(kParityEntity, "VEK 97 0 1 1 " + std::to_string(kFirst) + "| " + ip + "| 7| " + ip + "|"));
  parity[kParityEntity]->Drain(200);

  const int records = 400;
  std::string fields;
  ASSERT_EQ(kill(parity[kParityEntity]->Pid(), SIGSTOP), 0);
  std::thread resume([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    kill(parity[kParityEntity]->Pid(), SIGCONT);
  });
  int acknowledged = 0;
  for (int i = 0; i < records; i++) {
    int key = 4 * i;
    if (Insert(kFirst, 0, key, Word(key)) && Reply("VEK 11 ").size() == 10u) acknowledged++;
    fields += Field(Word(key));
  }
  resume.join();
  EXPECT_EQ(acknowledged, records);
  std::string last;
  EXPECT_TRUE(WaitForParity(kParityEntity, 0, {{0, fields}}, &last))
      << (parity[kParityEntity]->Drain(200), Bucket(kFirst).Output());
}
