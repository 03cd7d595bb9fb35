// The client's requests at a data bucket with a real parity bucket of its group: inserts,
// look-ups, updates with and without acknowledgement, deletes, the real client's bulk insert,
// and after each kind of change the parity bucket's store equals the parity of the bucket's
// records at its level.
#include "tests/client/client_session.h"
#include "tests/data_bucket/db_fixture.h"

namespace {
constexpr int kBucketEntity = 10;
constexpr int kParityEntity = 7;
constexpr int kBucket = 1;  // position 1: its coefficient is not 1 at the Reed-Solomon levels

std::string Word(int key) { return "rec" + std::to_string(key) + "-data"; }
}  // namespace

class ClientRequests : public DataBucketTest, public ::testing::WithParamInterface<int> {
 protected:
  // The bucket's fields, rank by rank, read back through the observer.
  std::string Fields(int ranks) {
    std::vector<std::string> header;
    std::string data;
    EXPECT_TRUE(BucketRanks(kBucketEntity, 0, ranks - 1, &header, &data)) << Bucket(kBucketEntity).Output();
    EXPECT_EQ(header.size(), 6u);
    if (header.size() == 6) {
      EXPECT_EQ(header[5], std::to_string(ranks));  // the bucket's rank count
    }
    return data;
  }
  void ExpectParity(int ranks) {
    std::string last;
    EXPECT_TRUE(WaitForParity(kParityEntity, GetParam(), {{kBucket, Fields(ranks)}}, &last))
        << Bucket(kBucketEntity).Output() << parity[kParityEntity]->Output();
  }
};

TEST_P(ClientRequests, EveryKindOfChangeKeepsTheParityOfTheLevel) {
  StartParity(kParityEntity, 0, GetParam());
  StartBucket(kBucketEntity, {"--bucket", "1", "--level", "1"});
  SendParityList(kBucketEntity, {kParityEntity, -1, -1, kObserver});

  // Inserts: 11 echoes the key and the zone, with no image adjustment.
  for (int key = 1; key <= 11; key += 2) {
    ASSERT_TRUE(Insert(kBucketEntity, kBucket, key, Word(key), key % 5));
    std::vector<std::string> r = Reply("VEK 11 ");
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[3], "-1");
    EXPECT_EQ(r[4], std::to_string(key));
    EXPECT_EQ(r[6], std::to_string(key % 5));
  }
  ExpectParity(6);

  // Look-ups: the data word, or NotFound.
  ASSERT_TRUE(Search(kBucketEntity, kBucket, 7));
  std::vector<std::string> r = Reply("VEK 12 ");
  ASSERT_GE(r.size(), 6u);
  EXPECT_EQ(r[2], Word(7));
  EXPECT_EQ(r[4], "7");
  EXPECT_EQ(r[5], std::to_string(kBucket));
  ASSERT_TRUE(Search(kBucketEntity, kBucket, 13));
  r = Reply("VEK 12 ");
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(r[2], "NotFound");

  // An update asked to be acknowledged: the client's 11 leaves once every parity bucket has
  // confirmed the delta, so the parity holds the new data at once (no waiting).
  ASSERT_TRUE(Update(kBucketEntity, kBucket, 5, "changed-five-with-a-longer-word", 1, 3));
  ASSERT_NE(observer->ReceiveStarting("VEK 24 2 5 "), "");
  r = Reply("VEK 11 ");
  ASSERT_EQ(r.size(), 10u) << Bucket(kBucketEntity).Output();
  EXPECT_EQ(r[4], "5");
  EXPECT_EQ(r[6], "3");
  std::string fields = Fields(6);
  EXPECT_EQ(fields.substr(2 * 100, 100), Field("changed-five-with-a-longer-word"));
  std::vector<std::string> header;
  std::string got;
  ASSERT_TRUE(WaitForParity(kParityEntity, GetParam(), {{kBucket, fields}}, &got));

  // Without acknowledgement the zone is released by 77; an insert of a present key replaces
  // its data (one record per key).
  ASSERT_TRUE(Update(kBucketEntity, kBucket, 9, "nine", 0, 4));
  r = Reply("VEK 77 ");
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[3], "4");
  ASSERT_TRUE(Insert(kBucketEntity, kBucket, 3, "three-again"));
  ASSERT_EQ(Reply("VEK 11 ").size(), 10u);
  ExpectParity(6);

  // Deletes: the record of the highest rank fills the freed rank; the parity follows both.
  ASSERT_TRUE(Delete(kBucketEntity, kBucket, 1));  // rank 0
  ASSERT_TRUE(Delete(kBucketEntity, kBucket, 11));  // now the highest rank
  ASSERT_TRUE(Search(kBucketEntity, kBucket, 1));
  r = Reply("VEK 12 ");
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(r[2], "NotFound");
  fields = Fields(4);
  // Key 11 (rank 5) filled rank 0, then key 9 (rank 4) filled it again.
  EXPECT_EQ(fields.substr(0, 100), Field("nine"));
  EXPECT_EQ(fields.substr(300, 100), Field(Word(7)));
  ExpectParity(4);
  // The data bucket lists its records.
  size_t from = Bucket(kBucketEntity).Output().size();
  ASSERT_TRUE(client->Send("VEK 1", Base(kBucketEntity)));
  EXPECT_NE(Bucket(kBucketEntity).WaitFor("\n\n Bucket 1, level 1: 4 Records, highest rank 3", 5000, from),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Levels, ClientRequests, ::testing::Values(0, 1));

class Acknowledgements : public DataBucketTest {};

// The client's acknowledgement waits for every parity bucket to confirm the change: here the
// observer, which confirms when the test says so, or never.
TEST_F(Acknowledgements, AChangeIsAcknowledgedOnceEveryParityBucketConfirmedIt) {
  StartBucket(kBucketEntity, {"--bucket", "0", "--level", "0"});
  SendParityList(kBucketEntity, {kObserver});
  observer->Confirming(false);
  ASSERT_TRUE(Insert(kBucketEntity, 0, 42, "old"));
  std::string insert = observer->ReceiveStarting("VEK 23 ");
  EXPECT_EQ(Tokens(TextOf(insert)), (std::vector<std::string>{"VEK", "23", "0", "0", "42", "old", "0", "0"}));
  EXPECT_TRUE(Reply("VEK 11 ", 700).empty()) << "acknowledged before the parity bucket confirmed";
  ASSERT_TRUE(observer->Confirm(insert));
  ASSERT_EQ(Reply("VEK 11 ").size(), 10u);

  ASSERT_TRUE(Update(kBucketEntity, 0, 42, "new", 1, 2));
  std::string delta = observer->ReceiveStarting("VEK 24 ");
  std::vector<std::string> t = Tokens(TextOf(delta).substr(0, 60));
  ASSERT_GE(t.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 8),
            (std::vector<std::string>{"VEK", "24", "0", "42", "0", "0", std::to_string(kBucketEntity), ip}));
  int offset = std::stoi(t[8]);
  std::string want = Field("old");
  for (int i = 0; i < 100; i++) want[i] ^= Field("new")[i];
  EXPECT_EQ(delta.substr(offset + 4, 100), want);
  EXPECT_TRUE(Reply("VEK 11 ", 700).empty()) << "acknowledged before the parity bucket confirmed";
  ASSERT_TRUE(observer->Confirm(delta));
  t = Reply("VEK 11 ");
  ASSERT_EQ(t.size(), 10u);
  EXPECT_EQ(t[6], "2");

  // A parity bucket that never confirms: the client is never told the change is safe.
  size_t from = Bucket(kBucketEntity).Output().size();
  ASSERT_TRUE(Update(kBucketEntity, 0, 42, "newer", 1, 1));
  EXPECT_NE(Bucket(kBucketEntity).WaitFor("not confirmed by every parity bucket", 10000, from), std::string::npos);
  EXPECT_TRUE(Reply("VEK 11 ", 300).empty());
}

// A rebuild's slice (73) shows the records as every parity bucket holds them: it leaves once the
// reports made so far are confirmed (not at all when they stay unconfirmed: the rebuild asks
// again), and a change made after it waits until the rebuild says it read the slice's parity
// as well (124), or asks for its next slice.
TEST_F(Acknowledgements, ASliceLeavesOnceItsReportsAreConfirmedAndChangesWaitUntilItsParityIsRead) {
  StartBucket(kBucketEntity, {"--bucket", "0", "--level", "0"});
  SendParityList(kBucketEntity, {kObserver});
  observer->Confirming(false);
  // The report of key's insert reaching the observer within ms (copies of others sent again are
  // skipped).
  auto reported = [&](const std::string& key, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
      int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
      std::string r = observer->ReceiveStarting("VEK 23 ", left);
      std::vector<std::string> t = Tokens(TextOf(r));
      if (t.size() > 4 && t[4] == key) return r;
    }
    return std::string();
  };
  ASSERT_TRUE(Insert(kBucketEntity, 0, 42, "old"));
  std::string insert = reported("42", 5000);
  ASSERT_NE(insert, "");
  const std::string ask = "VEK 73 0 0 " + std::to_string(kObserver) + " 2";
  size_t from = Bucket(kBucketEntity).Output().size();
  ASSERT_TRUE(Order(kBucketEntity, ask));
  EXPECT_NE(Bucket(kBucketEntity).WaitFor("\n Ranks [0, 0] not sent to PB ", 10000, from), std::string::npos);
  std::string bytes;
  EXPECT_FALSE(observerBulk->Receive(&bytes, 100)) << "a slice sent while its report was not confirmed";
  ASSERT_TRUE(Order(kBucketEntity, ask));  // asked again, as a rebuild does
  EXPECT_FALSE(observerBulk->Receive(&bytes, 500)) << "a slice sent while its report was not confirmed";
  ASSERT_TRUE(observer->Confirm(insert));
  ASSERT_TRUE(observerBulk->Receive(&bytes, 5000));
  std::vector<std::string> header;
  std::string data;
  ASSERT_TRUE(SplitTransfer(bytes, &header, &data));
  EXPECT_EQ(data, Field("old"));
  observer->Confirming(true);
  ASSERT_TRUE(Insert(kBucketEntity, 0, 43, "next"));
  EXPECT_EQ(reported("43", 400), "") << "a change reported before the slice's parity was read";
  ASSERT_TRUE(Order(kBucketEntity, "VEK 124 0"));
  EXPECT_NE(reported("43", 5000), "");
  // The next slice's request ends the hold as well: the rebuild asks it only once it has read
  // the parity of the slice before. A late copy of an earlier request does not.
  ASSERT_TRUE(Order(kBucketEntity, ask));
  ASSERT_TRUE(observerBulk->Receive(&bytes, 5000));
  ASSERT_TRUE(Insert(kBucketEntity, 0, 44, "later"));
  EXPECT_EQ(reported("44", 400), "") << "a change reported before the slice's parity was read";
  ASSERT_TRUE(Order(kBucketEntity, "VEK 73 1 1 " + std::to_string(kObserver) + " 2"));
  EXPECT_NE(reported("44", 5000), "");
}

class RealClient : public DataBucketTest {};

// The real client's bulk insert: five zones in flight, each freed by the bucket's 11, and every
// insert reported to the parity bucket.
TEST_F(RealClient, ABulkInsertIsAcknowledgedZoneByZoneAndReachesTheParity) {
  StartParity(kParityEntity, 0, 0);
  StartBucket(kBucketEntity, {"--bucket", "0", "--level", "0"});
  SendParityList(kBucketEntity, {kParityEntity, kObserver});
  ScratchDir dir;
  Session c(dir.Path());
  ASSERT_TRUE(c.Ready());
  ASSERT_TRUE(SendTable(*coordinator, kClientPort, 0, {kBucketEntity}) && c.Next("\n\n 1 Data Buckets Created."));
  ASSERT_TRUE(c.Menu({"2", "30", "100", "7"}));
  ASSERT_TRUE(c.Next("\n 0 Not Sent Messages")) << c.Rest();
  ASSERT_NE(c.prog.WaitFor("\nAck key 303 (->free pos "), std::string::npos) << c.Rest();
  EXPECT_EQ(c.prog.Count("\nAck key "), 30);
  EXPECT_EQ(c.prog.Count("\nRe-sending insert"), 0);
  std::vector<std::string> header;
  std::string fields, last;
  ASSERT_TRUE(BucketRanks(kBucketEntity, 0, 99, &header, &fields));
  EXPECT_EQ(fields.size(), 3000u);
  EXPECT_TRUE(WaitForParity(kParityEntity, 0, {{0, fields}}, &last));
}
