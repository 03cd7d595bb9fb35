// A whole file on this machine through the launcher: real coordinator, data buckets, parity
// buckets and client in the test's own network namespace. The launcher's demo checks every
// record of a rebuilt bucket byte for byte against what the client wrote, and ends with the
// launcher's verify (every parity bucket against its group's data buckets, rank by rank).
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "tests/harness/harness.h"

namespace {
// Runs sdds_cluster with args in a fresh directory; its exit status, its output in *out.
int RunCluster(const std::vector<std::string>& args, std::string* out, const std::string& dir) {
  Program p(SDDS_CLUSTER_BIN, args, dir);
  int status = p.WaitExit(200000);
  *out = p.Output();
  return status;
}

// The verify step that every demo scenario ends with, before the demo stops its file.
void ExpectVerified(const std::string& out) {
  EXPECT_NE(out.find("ok   verify: "), std::string::npos) << out;
  EXPECT_NE(out.find("0 mismatches, 0 members not read - the parity matches the data"), std::string::npos) << out;
  EXPECT_EQ(out.find("verify: MISMATCH"), std::string::npos) << out;
  EXPECT_EQ(out.find("verify: UNREAD"), std::string::npos) << out;
}

int Base(int entity) { return 6000 + 3 * entity; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits until the file at path holds text; false after ms.
bool WaitForText(const std::string& path, const std::string& text, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (ReadAll(path).find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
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
  ExpectVerified(out);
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
  ExpectVerified(out);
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
  ExpectVerified(out);
  EXPECT_NE(out.find("ok   the restarted parity bucket serves group 0"), std::string::npos) << out;
}

// The coordinator killed (SIGKILL) mid-life: records of every bucket, bucket 0's included, are
// read and written meanwhile; started again in its directory it takes the file back (no parity
// bucket invited again), rebuilds a data bucket lost afterwards, is killed again during a
// rebuild that then completes, and a new client registers with it.
TEST_F(ClusterTest, ACoordinatorStartedAgainInItsDirectoryTakesTheFileBackAndHealsIt) {
  std::string out;
  int status =
      RunCluster({"demo", "--dir", dir + "/file", "--records", "2000", "--restart-coordinator", "1"}, &out, dir);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find(" checks passed, 0 failed"), std::string::npos) << out;
  ExpectVerified(out);
  EXPECT_NE(out.find("ok   look-up of key 8"), std::string::npos) << out;
  EXPECT_NE(out.find("ok   no parity bucket invited again"), std::string::npos) << out;
  EXPECT_NE(out.find("ok   the rebuild completes: bucket 5 is served by a spare"), std::string::npos) << out;
}

// A share of every packet on lo is dropped once the file is up (the start itself is not under
// test here): reports to parity buckets, confirmations, client requests and answers, presence
// probes and rebuild traffic alike. The level-2 scenario then writes with acknowledgement,
// loses a data bucket under load (rebuilt by XOR), a parity bucket (made again from its
// group) and two data buckets at once (Reed-Solomon), and finds every acknowledged record
// byte for byte; an insert the client gave up on may be there or not.
class LossyClusterTest : public ClusterTest, public ::testing::WithParamInterface<double> {};

TEST_P(LossyClusterTest, EveryAcknowledgedRecordSurvivesEveryRebuild) {
  Program demo(SDDS_CLUSTER_BIN,
               {"demo", "--dir", dir + "/file", "--records", "200", "--under-load", "1", "--lossy", "1"}, dir);
  ASSERT_NE(demo.WaitFor("ok   the coordinator says the file is ready", 90000), std::string::npos) << demo.Output();
  std::string why;
  ASSERT_TRUE(DropShareOfLoopback(GetParam(), &why)) << why;
  int status = demo.WaitExit(220000);
  const std::string& out = demo.Output();
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find(" checks passed, 0 failed"), std::string::npos) << out;
  EXPECT_NE(out.find("acknowledged inserts all found"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(DroppedShare, LossyClusterTest, ::testing::Values(0.02),
                         [](const ::testing::TestParamInfo<double>& i) {
                           return std::to_string((int)(i.param * 100 + 0.5)) + "Percent";
                         });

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

// verify on a file of one group at level 0: 4040 records inserted by a test client (ranks 0 to
// 1009 of each bucket, past the 1000 ranks that a data bucket lists) match their parity. Then a
// test peer sends the parity bucket two insert reports (23) that no data bucket made: at rank 4
// of bucket 1, in the listing, and at rank 1005 of bucket 2, past it. Those two ranks are the
// only ones named, with their keys and parity field, and bucket 2's key that the parity bucket
// lost there shows in its record count. Last, a data bucket killed is a member verify cannot read.
TEST_F(ClusterTest, VerifyNamesTheRanksBogusReportsChangedAndAMemberItCannotRead) {
  std::string out;
  std::string f = dir + "/f";
  ASSERT_EQ(RunCluster({"up", "--buckets", "4", "--parity", "1", "--spares", "0", "--capacity", "100000", "--dir", f},
                       &out, dir),
            0)
      << out;
  std::map<int, int> entity;  // bucket -> entity
  int parity = -1;
  std::istringstream view(ReadAll(f + "/coordinator/fichier.txt"));
  for (std::string line; std::getline(view, line);) {
    std::istringstream t(line);
    std::string w, skip;
    int b = -1, e = -1;
    t >> w;
    if (w == "data" && t >> skip >> b >> skip >> e) entity[b] = e;
    if (w == "parity" && t >> skip >> b >> skip >> e) parity = e;
  }
  ASSERT_EQ(entity.size(), 4u) << out;
  ASSERT_GE(parity, 60) << out;
  std::string pb = "group 0 level 0 (entity " + std::to_string(parity) + ")";

  // Key k goes to bucket k mod 4 at rank k / 4.
  FakePeer client(17);
  ASSERT_TRUE(client.Ok());
  std::string ip = HostAddress();
  for (int key = 0; key < 4040; key++) {
    std::string text = "VEK 2 0 -1 " + std::to_string(key % 4) + " 20 " + std::to_string(key) + " data" +
                       std::to_string(key) + " T 0 " + std::to_string(Base(17)) + " " + ip;
    ASSERT_TRUE(client.Send(text, Base(entity[key % 4])));
    ASSERT_NE(client.ReceiveStarting("VEK 11 ", 5000), "") << "insert of key " << key;
  }
  ASSERT_EQ(RunCluster({"verify", "--dir", f}, &out, dir), 0) << out;
  EXPECT_NE(out.find("verify: " + pb + ": ranks 0 to 1009 checked, 0 mismatches"), std::string::npos) << out;
  EXPECT_NE(out.find("verify: 1010 ranks checked in 1 parity bucket of 1 group: 0 mismatches, 0 members not read"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("ranks 1000 to 1009 are past its listing (message 1 lists 1000 ranks): checked by key"),
            std::string::npos)
      << out;

  FakePeer peer(18);
  ASSERT_TRUE(peer.Ok());
  ASSERT_TRUE(peer.Send("VEK 23 1 4 99999 bogus 0 0", Base(parity)));
  ASSERT_TRUE(peer.Send("VEK 23 2 1005 99998 bogus 0 0", Base(parity)));
  ASSERT_TRUE(WaitForText(f + "/pb1/console.log", "Insert PR: VEK 23 2 1005 99998 bogus", 5000));
  ASSERT_TRUE(WaitForText(f + "/pb1/console.log", "Insert PR: VEK 23 1 4 99999 bogus", 5000));
  EXPECT_EQ(RunCluster({"verify", "--dir", f}, &out, dir), 1) << out;
  std::vector<std::string> lines = {
      "verify: MISMATCH " + pb +
          " rank 4: keys [16 99999 18 19] at the parity bucket, [16 17 18 19] in the data buckets; parity field "
          "differs in 3 of 50 symbols",
      "verify: MISMATCH " + pb +
          " rank 1005: key 99998 of position 2 is not found at data bucket 2 (search 4); parity field differs in 4 "
          "of 50 symbols",
      "verify: MISMATCH " + pb + " ranks 1000 to 1009: data bucket 2 (entity " + std::to_string(entity[2]) +
          ") holds 1010 records; its listing shows 1000 and the parity bucket names 9 more past it",
  };
  for (const std::string& line : lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  int named = 0;
  for (size_t at = out.find("verify: MISMATCH"); at != std::string::npos; at = out.find("verify: MISMATCH", at + 1))
    named++;
  EXPECT_EQ(named, 3) << out;
  EXPECT_NE(out.find("3 mismatches, 0 members not read - FAILED"), std::string::npos) << out;

  // A data bucket killed: the group's parity cannot be computed, and verify says which member.
  std::istringstream pids(ReadAll(f + "/pids.txt"));
  int victim = -1;
  for (std::string kind; pids >> kind;) {
    int tag = 0, pid = 0;
    pids >> tag >> pid;
    if (kind == "data" && tag == entity[3]) victim = pid;
  }
  ASSERT_GT(victim, 0);
  ASSERT_EQ(kill(victim, SIGKILL), 0);
  EXPECT_EQ(RunCluster({"verify", "--dir", f}, &out, dir), 1) << out;
  EXPECT_NE(out.find("verify: UNREAD group 0 data bucket 3 (entity " + std::to_string(entity[3]) + ")"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("1 member not read - FAILED"), std::string::npos) << out;
}
