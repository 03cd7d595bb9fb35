// A data bucket of an authenticated file: its members and clients seal what they send, and
// whatever does not authenticate (forged, cut, plain, played again, or sealed with another
// file's key) changes no record.
#include "tests/data_bucket/db_fixture.h"

namespace {
constexpr int kBucketEntity = 10;
constexpr int kParityEntity = 7;
constexpr int kBucket = 1;
}  // namespace

class AuthenticatedBucket : public DataBucketTest {
 protected:
  void SetUp() override {
    ASSERT_NE(UseFileSecret(keys.Path()), "");
    DataBucketTest::SetUp();
  }
  void TearDown() override { unsetenv("SDDS_KEY_FILE"); }
  // The data word of key, or "NotFound".
  std::string Read(int key) {
    EXPECT_TRUE(Search(kBucketEntity, kBucket, key));
    std::vector<std::string> r = Reply("VEK 12 ");
    return r.size() >= 3 ? r[2] : "";
  }
  std::string Request(const std::string& head, int key, const std::string& rest) {
    return head + " 0 -1 " + std::to_string(kBucket) + " 20 " + std::to_string(key) + rest + Tail();
  }
  ScratchDir keys;
};

TEST_F(AuthenticatedBucket, SealedRequestsAreServedAndTheParityBucketFollows) {
  StartParity(kParityEntity, 0, 0);
  StartBucket(kBucketEntity, {"--bucket", "1", "--level", "1"});
  SendParityList(kBucketEntity, {kParityEntity, -1, -1, kObserver});
  EXPECT_NE(Bucket(kBucketEntity).Output().find("every message authenticated"), std::string::npos);
  for (int key : {1, 3, 5}) {
    ASSERT_TRUE(Insert(kBucketEntity, kBucket, key, "rec" + std::to_string(key)));
    ASSERT_EQ(Reply("VEK 11 ").size(), 10u) << Bucket(kBucketEntity).Output();
  }
  EXPECT_EQ(Read(3), "rec3");
  // The bucket's ranks come back in a sealed transfer (73), and the real parity bucket took
  // the sealed reports: its parity is that of the data.
  std::vector<std::string> header;
  std::string data;
  ASSERT_TRUE(BucketRanks(kBucketEntity, 0, 2, &header, &data)) << Bucket(kBucketEntity).Output();
  std::string last;
  EXPECT_TRUE(WaitForParity(kParityEntity, 0, {{kBucket, data}}, &last)) << parity[kParityEntity]->Output();
  EXPECT_EQ(Bucket(kBucketEntity).Output().find("unauthenticated"), std::string::npos);
}

TEST_F(AuthenticatedBucket, ForgedCutPlainReplayedAndWronglyKeyedRequestsChangeNoRecord) {
  StartBucket(kBucketEntity, {"--bucket", "1", "--level", "1"});
  SendParityList(kBucketEntity, {kObserver});
  for (int key : {3, 5, 7}) {
    ASSERT_TRUE(Insert(kBucketEntity, kBucket, key, "rec" + std::to_string(key)));
    ASSERT_EQ(Reply("VEK 11 ").size(), 10u) << Bucket(kBucketEntity).Output();
  }
  // Recorded on the wire: a delete of key 7, taken once, and key 7 inserted again after it.
  std::string deleteSeven = Sealed(Request("VEK 5", 7, " T"));
  ASSERT_TRUE(client->SendRaw(deleteSeven.data(), deleteSeven.size(), Base(kBucketEntity)));
  EXPECT_EQ(Read(7), "NotFound");
  ASSERT_TRUE(Insert(kBucketEntity, kBucket, 7, "rec7-again"));
  ASSERT_EQ(Reply("VEK 11 ").size(), 10u);

  std::string del = Request("VEK 5", 3, " T"), ins = Request("VEK 2", 5, " forged T 0");
  std::string forged = Sealed(del);
  forged[12] = '5';  // bucket 1 -> a changed field under the same seal
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"plain delete", Sealed(del).substr(0, 400)},
      {"plain insert", Sealed(ins).substr(0, 400)},
      {"changed under its seal", forged},
      {"cut seal", Sealed(ins).substr(0, 430)},
      {"another file's key", SealedWithOtherKey(del)},
      {"played again", deleteSeven},
  };
  size_t from = Bucket(kBucketEntity).Output().size();
  for (const Case& c : cases) ASSERT_TRUE(client->SendRaw(c.bytes.data(), c.bytes.size(), Base(kBucketEntity))) << c.what;
  EXPECT_NE(Bucket(kBucketEntity).WaitFor("unauthenticated messages refused from " + ip + " in the last 10 s", 5000, from),
            std::string::npos)
      << Bucket(kBucketEntity).Output().substr(from);
  // Sealed requests sent after them are answered in turn: each refused one changed nothing.
  EXPECT_EQ(Read(3), "rec3");
  EXPECT_EQ(Read(5), "rec5");
  EXPECT_EQ(Read(7), "rec7-again");
  EXPECT_EQ(Bucket(kBucketEntity).Count("unauthenticated messages refused"), 1) << "one line per 10 s";
  // No report of a change reached the group's parity (the observer).
  for (std::string d; !(d = observer->Receive(200)).empty();)
    EXPECT_EQ(TextOf(d).find("VEK 24 "), std::string::npos) << TextOf(d);
}

TEST_F(AuthenticatedBucket, ABucketWithAnotherFilesKeyIsNotHeard) {
  std::string other = WriteOtherKeyFile(keys.Path());
  ASSERT_NE(other, "");
  setenv("SDDS_KEY_FILE", other.c_str(), 1);
  Program p(DATA_BUCKET_BIN, {"--entity", std::to_string(kBucketEntity), "--bucket", "1", "--level", "1"});
  ASSERT_NE(p.WaitFor("\n Data bucket ready"), std::string::npos) << p.Output();
  // Its hello never reaches the coordinator, and what the file's members send it is refused.
  EXPECT_EQ(coordinator->ReceiveStarting("VEK 110 ", 2000), "");
  ASSERT_TRUE(Insert(kBucketEntity, kBucket, 3, "rec3"));
  EXPECT_NE(p.WaitFor("unauthenticated messages refused from " + ip), std::string::npos) << p.Output();
  EXPECT_EQ(client->ReceiveStarting("VEK 11 ", 1000), "");
}

TEST_F(AuthenticatedBucket, AKeyFileThatHoldsNoKeyStopsTheStart) {
  keys.Write("bad.key", "not a key\n");
  setenv("SDDS_KEY_FILE", (keys.Path() + "/bad.key").c_str(), 1);
  Program p(DATA_BUCKET_BIN, {"--entity", std::to_string(kBucketEntity)});
  EXPECT_NE(p.WaitExit(), 0);
  EXPECT_NE(p.Output().find("bad.key holds no key"), std::string::npos) << p.Output();
  EXPECT_EQ(p.Output().find("not a key"), std::string::npos) << "the key file's contents are never printed";
}
