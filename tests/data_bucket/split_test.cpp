// A split ordered by the coordinator: the records of the new bucket move to it, the parity of
// both buckets' group follows, and a client whose image lags is forwarded and adjusted, the
// real sdds_client as the client.
#include <set>

#include "tests/client/client_session.h"
#include "tests/data_bucket/db_fixture.h"

namespace {
constexpr int kOld = 10, kNew = 11, kParityEntity = 7;

std::string Word(int key) { return "rec" + std::to_string(key) + "-data"; }

// The words of a run of 100-byte fields.
std::set<std::string> Words(const std::string& fields) {
  std::set<std::string> w;
  for (size_t at = 0; at + 100 <= fields.size(); at += 100) w.insert(fields.substr(at, 100).c_str());
  return w;
}
}  // namespace

class Split : public DataBucketTest {};

TEST_F(Split, RecordsMoveTheParityFollowsAndAForwardedRequestAdjustsTheImage) {
  StartParity(kParityEntity, 0, 1);
  StartBucket(kOld, {"--bucket", "0", "--level", "0"});
  EXPECT_EQ(Tokens(StartBucket(kNew, {})), (std::vector<std::string>{"VEK", "110", "11", ip, "-1", "0"}));
  for (int e : {kOld, kNew}) SendParityList(e, {kParityEntity, -1, -1, kObserver});
  size_t from = Bucket(kNew).Output().size();
  ASSERT_TRUE(Order(kNew, "VEK 111 1 1"));
  ASSERT_NE(Bucket(kNew).WaitFor("\n Serving bucket 1 at level 1", 5000, from), std::string::npos);

  std::set<std::string> even, odd;
  for (int key = 0; key < 20; key++) {
    ASSERT_TRUE(Insert(kOld, 0, key, Word(key)));
    ASSERT_EQ(Reply("VEK 11 ").size(), 10u);
    (key % 2 ? odd : even).insert(Word(key));
  }
  ASSERT_TRUE(Order(kOld, "VEK 114 1 11 " + ip));
  EXPECT_EQ(TextOf(coordinator->ReceiveStarting("VEK 115 ")), "VEK 115 0 1 10 10") << Bucket(kOld).Output();

  std::vector<std::string> header;
  std::string kept, moved, last;
  ASSERT_TRUE(BucketRanks(kOld, 0, 19, &header, &kept));
  ASSERT_TRUE(BucketRanks(kNew, 0, 19, &header, &moved));
  EXPECT_EQ(Words(kept), even);
  EXPECT_EQ(Words(moved), odd);
  EXPECT_TRUE(WaitForParity(kParityEntity, 1, {{0, kept}, {1, moved}}, &last)) << parity[kParityEntity]->Output();

  // A request for a moved key at the old bucket is forwarded; the answer comes from the new one.
  ASSERT_TRUE(Search(kOld, 0, 9));
  std::vector<std::string> r = Reply("VEK 12 ");
  ASSERT_GE(r.size(), 6u);
  EXPECT_EQ(r[2], Word(9));
  EXPECT_EQ(r[5], "1");

  // The real client, whose image still says one bucket: its insert of key 7 reaches bucket 0,
  // goes on to bucket 1, and the acknowledgement adjusts the image to level 1 with the new
  // bucket's address; its next look-up goes to bucket 1 at once.
  ScratchDir dir;
  dir.Write("param.txt", ImageBytes("fournis", 0, 0));
  Session c(dir.Path());
  ASSERT_TRUE(c.Ready());
  ASSERT_TRUE(SendTable(*coordinator, kClientPort, 0, {kOld}) && c.Next("\n\n 1 Data Buckets Created."));
  ASSERT_TRUE(c.Menu({"1", "1", "7", "seven"}));
  EXPECT_TRUE(c.Next("\nImage Adjustement Message --> New Data Bucket { 1, 11, " + ip + " }")) << c.Rest();
  EXPECT_TRUE(c.FileBecomes("param.txt", ImageBytes("fournis", 1, 0)));
  ASSERT_TRUE(c.Menu({"1", "2", "7"}));
  EXPECT_TRUE(c.Next("\nKey: 7\nData: seven\nFrom Data Bucket: 1")) << c.Rest();
  Bucket(kOld).Drain(200);
  EXPECT_EQ(Bucket(kOld).Count("\n Forward key 7 "), 1) << Bucket(kOld).Output();
  EXPECT_TRUE(WaitForParity(kParityEntity, 1, {{0, kept}, {1, (BucketRanks(kNew, 0, 19, &header, &moved), moved)}}, &last));
}
