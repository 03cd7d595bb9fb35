// A whole file on this machine through the launcher: real coordinator, data buckets, parity
// buckets and client in the test's own network namespace. The launcher's demo checks every
// record of a rebuilt bucket byte for byte against what the client wrote.
#include <string>

#include "tests/harness/harness.h"

namespace {
// Runs sdds_cluster with args in a fresh directory; its exit status, its output in *out.
int RunCluster(const std::vector<std::string>& args, std::string* out, const std::string& dir) {
  Program p(SDDS_CLUSTER_BIN, args, dir);
  int status = p.WaitExit(200000);
  *out = p.Output();
  return status;
}

class ClusterTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    char tmpl[] = "/tmp/sdds-cluster-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // Whatever a failed check left running is stopped.
    std::string out;
    RunCluster({"down", "--dir", dir + "/f"}, &out, dir);
    std::system(("rm -rf " + dir).c_str());
  }
  std::string dir;
};
}  // namespace

// The demo's scenario with fewer records: two groups at level 1; a data bucket killed and one
// of its records read through the parity (52), then rebuilt onto a spare; the only parity
// bucket of a group killed and made again from the data buckets, then a data bucket of that
// group rebuilt from it; a group raised to level 2 while the client inserts, then two of its
// data buckets killed at once and rebuilt. Every rebuilt bucket is checked record by record.
TEST_F(ClusterTest, DemoScenarioHealsEveryLossRecordByRecord) {
  std::string out;
  int status = RunCluster({"demo", "--dir", dir + "/file", "--records", "2000"}, &out, dir);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find(" checks passed, 0 failed"), std::string::npos) << out;
  EXPECT_NE(out.find("key 13 read through its group's parity (message 52)"), std::string::npos) << out;
}

// At level 2: a data bucket killed while the client inserts (no acknowledged record lost), a
// parity bucket killed and rebuilt from the other, then two data buckets of its group killed at
// once and rebuilt with the rebuilt parity.
TEST_F(ClusterTest, LossesUnderLoadAtLevelTwoLoseNoAcknowledgedRecord) {
  std::string out;
  int status = RunCluster({"demo", "--dir", dir + "/file", "--records", "2000", "--under-load", "1"}, &out, dir);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find(" checks passed, 0 failed"), std::string::npos) << out;
  EXPECT_NE(out.find("acknowledged inserts all found"), std::string::npos) << out;
}

// A parity bucket killed and started again in its directory keeps the killed run's store; once
// records have been deleted, it is taken as the spare of its group, and a data bucket is then
// rebuilt from it: the rebuilt bucket holds exactly its records.
TEST_F(ClusterTest, ARestartedParityBucketServesOnlyParityBuiltAfterItsRestart) {
  std::string out;
  int status = RunCluster({"demo", "--dir", dir + "/file", "--records", "2000", "--restart", "1"}, &out, dir);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find(" checks passed, 0 failed"), std::string::npos) << out;
  EXPECT_NE(out.find("ok   the restarted parity bucket serves group 0"), std::string::npos) << out;
}

TEST_F(ClusterTest, UpStatusDownAndASecondUpFindsThePortsTaken) {
  std::string out;
  ASSERT_EQ(RunCluster({"up", "--buckets", "4", "--parity", "1", "--spares", "1", "--dir", dir + "/f"}, &out, dir), 0)
      << out;
  EXPECT_NE(out.find("file fournis level 2 split 0 buckets 4 groups 1 records 0 ready 1"), std::string::npos) << out;
  EXPECT_NE(RunCluster({"up", "--dir", dir + "/g"}, &out, dir), 0);
  EXPECT_NE(out.find("is taken: a file (or another coordinator) already runs on this host"), std::string::npos) << out;
  ASSERT_EQ(RunCluster({"status", "--dir", dir + "/f"}, &out, dir), 0);
  EXPECT_NE(out.find("8 of 8 processes running"), std::string::npos) << out;
  EXPECT_NE(out.find("parity level 0 entity 60"), std::string::npos) << out;
  ASSERT_EQ(RunCluster({"down", "--dir", dir + "/f"}, &out, dir), 0) << out;
  EXPECT_NE(out.find("8 processes stopped"), std::string::npos) << out;
  EXPECT_EQ(out.find("did not stop"), std::string::npos) << out;
}
