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

// Ten idle TCP connections held on every spare's bulk port (each one a spare closes is opened
// again) while a data bucket is killed and rebuilt, then two at once: every rebuilt bucket
// holds all its records, byte for byte.
TEST_F(ClusterTest, IdleConnectionsOnTheSparesBulkPortsCostNoRebuiltRecord) {
  std::string out;
  int status = RunCluster({"demo", "--dir", dir + "/file", "--records", "2000", "--idle-spares", "10"}, &out, dir);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find(" checks passed, 0 failed"), std::string::npos) << out;
  EXPECT_NE(out.find("ok   40 idle connections held on the bulk ports of 4 spares"), std::string::npos) << out;
  EXPECT_NE(out.find("ok   20 idle connections held on the bulk ports of 2 spares"), std::string::npos) << out;
  EXPECT_NE(out.find("ok   after the rebuild: bucket 5"), std::string::npos) << out;
  ExpectVerified(out);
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

// A file of one bucket grows split after split while the client inserts; then a split is cut
// by a kill of its new bucket, another by a kill of the bucket that splits. Every acknowledged
// record is found in the bucket that holds its key, and verify finds every group's parity equal
// to its data.
TEST_F(ClusterTest, AFileGrownSplitAfterSplitKeepsEveryRecordThroughCutSplits) {
  std::string out;
  int status = RunCluster({"demo", "--dir", dir + "/file", "--records", "600", "--grow", "1"}, &out, dir);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find(" checks passed, 0 failed"), std::string::npos) << out;
  ExpectVerified(out);
  EXPECT_NE(out.find("ok   SIGKILL to data bucket"), std::string::npos) << out;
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

INSTANTIATE_TEST_SUITE_P(DroppedShare, LossyClusterTest, ::testing::Values(0.02, 0.05),
                         [](const ::testing::TestParamInfo<double>& i) {
                           return std::to_string((int)(i.param * 100 + 0.5)) + "Percent";
                         });

TEST_F(ClusterTest, UpStatusDownAndASecondUpFindsThePortsTaken) {
  std::string out;
  ASSERT_EQ(RunCluster({"up", "--buckets", "4", "--parity", "1", "--spares", "1", "--dir", dir + "/f"}, &out, dir), 0)
      << out;
  EXPECT_NE(out.find("file: level 2, split 0, 4 data buckets in 1 group, 0 records, ready"), std::string::npos) << out;
  EXPECT_NE(RunCluster({"up", "--dir", dir + "/g"}, &out, dir), 0);
  EXPECT_NE(out.find("is taken: a file (or another coordinator) already runs on this host"), std::string::npos) << out;
  ASSERT_EQ(RunCluster({"status", "--dir", dir + "/f"}, &out, dir), 0);
  EXPECT_NE(out.find("8 of 8 processes running"), std::string::npos) << out;
  EXPECT_NE(out.find("health: healthy (exit 0)"), std::string::npos) << out;
  ASSERT_EQ(RunCluster({"down", "--dir", dir + "/f"}, &out, dir), 0) << out;
  EXPECT_NE(out.find("8 processes stopped, 0 had ended already"), std::string::npos) << out;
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
  ASSERT_EQ(RunCluster({"up", "--buckets", "4", "--parity", "1", "--spares", "0", "--capacity", "100000", "--dir", f,
                         "--request-trace", "1"},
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

  // The test's peers are the file's own: they hold its secret.
  ASSERT_TRUE(UseKeyFile(f + "/file.key"));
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
  ASSERT_EQ(RunCluster({"kill", "--dir", f, "data", std::to_string(entity[3])}, &out, dir), 0) << out;
  EXPECT_EQ(RunCluster({"verify", "--dir", f}, &out, dir), 1) << out;
  EXPECT_NE(out.find("verify: UNREAD group 0 data bucket 3 (entity " + std::to_string(entity[3]) + ")"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("1 member not read - FAILED"), std::string::npos) << out;
}

namespace {
// A process's start time (field 22 of /proc/PID/stat), or -1 when it has ended (a zombie too).
long long StartTimeOf(int pid) {
  std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') return -1;
  std::istringstream t(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i < 22; i++) t >> field;
  long long started = -1;
  t >> started;
  return started;
}

struct Listed {
  std::string kind;
  int tag = 0, pid = 0;
  long long started = 0;
};

std::vector<Listed> ReadPids(const std::string& fileDir) {
  std::vector<Listed> out;
  std::istringstream in(ReadAll(fileDir + "/pids.txt"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream t(line);
    Listed p;
    if (t >> p.kind >> p.tag >> p.pid >> p.started) out.push_back(p);
  }
  return out;
}

// Runs status until its exit code is want; the last output in *out; false after ms.
bool WaitStatus(const std::string& f, int want, std::string* out, const std::string& dir, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (RunCluster({"status", "--dir", f}, out, dir) == want) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

int CoordinatorPid(const std::string& f) {
  for (const Listed& p : ReadPids(f))
    if (p.kind == "coordinator") return p.pid;
  return -1;
}
}  // namespace

// The member line of status's output that holds text: its name (the first two words) and its
// directory (the last); empty when there is none.
struct MemberLine {
  std::string name, dir;
};
MemberLine LineWith(const std::string& out, const std::string& text) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("  ", 0) != 0 || line.find(text) == std::string::npos) continue;
    std::istringstream t(line);
    std::string kind, number, last;
    t >> kind >> number;
    for (std::string w; t >> w;) last = w;
    return MemberLine{kind + " " + number, last};
  }
  return MemberLine();
}

// status as a health check on one group at level 1 with a spare data bucket and a blank parity
// spare. The coordinator is held (SIGSTOP) while a data bucket is killed by its bucket number:
// status says the member is down at once, before the coordinator can notice. Let go, the
// coordinator rebuilds it onto the spare and status is healthy again; the killed bucket started
// again by name comes back as the new spare. The parity bucket killed by its entity is replaced
// by the blank spare, and started again in its directory it is the blank spare in turn.
TEST_F(ClusterTest, StatusTellsALossAtOnceAndHealthAfterTheHealAndMembersRestartByName) {
  std::string out, f = dir + "/f";
  ASSERT_EQ(RunCluster({"up", "--buckets", "4", "--parity", "1", "--spares", "1", "--dir", f}, &out, dir), 0) << out;
  ASSERT_EQ(RunCluster({"status", "--dir", f}, &out, dir), 0) << out;
  MemberLine blank = LineWith(out, " live      blank parity spare ");
  EXPECT_EQ(blank.name.rfind("pb ", 0), 0u) << out;
  EXPECT_EQ(LineWith(out, " live      spare data bucket ").name.rfind("data ", 0), 0u) << out;
  MemberLine bucket1 = LineWith(out, " live      bucket 1, level 2, 0 records ");
  MemberLine parity = LineWith(out, " live      level 0 ");
  ASSERT_EQ(bucket1.name.rfind("data ", 0), 0u) << out;
  ASSERT_EQ(parity.name.rfind("parity ", 0), 0u) << out;
  ASSERT_EQ(RunCluster({"status", "--dir", f, "--json"}, &out, dir), 0) << out;
  EXPECT_EQ(out.rfind("{\"dir\":", 0), 0u) << out;
  EXPECT_NE(out.find("\"health\":\"healthy\",\"code\":0,\"processes\":8,\"running\":8"), std::string::npos) << out;
  std::string entity = bucket1.name.substr(5);
  EXPECT_NE(out.find("{\"name\":\"" + bucket1.name + "\",\"kind\":\"data\",\"entity\":" + entity +
                     ",\"pid\":"),
            std::string::npos)
      << out;

  int coordinator = CoordinatorPid(f);
  ASSERT_GT(coordinator, 0);
  ASSERT_EQ(kill(coordinator, SIGSTOP), 0);
  EXPECT_EQ(RunCluster({"kill", "--dir", f, "bucket", "1"}, &out, dir), 0) << out;
  EXPECT_NE(out.find("sdds_cluster: " + bucket1.name + " (pid "), std::string::npos) << out;
  EXPECT_EQ(RunCluster({"status", "--dir", f}, &out, dir), 1) << out;
  EXPECT_NE(out.find("problem: " + bucket1.name +
                     " (bucket 1) is down: its process has ended; the coordinator has not noticed yet"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("health: degraded (exit 1)"), std::string::npos) << out;
  EXPECT_EQ(RunCluster({"start", "--dir", f, "data", entity}, &out, dir), 1) << out;
  EXPECT_NE(out.find(bucket1.name + " still stands for bucket 1 in the coordinator's view"), std::string::npos) << out;
  ASSERT_EQ(kill(coordinator, SIGCONT), 0);

  ASSERT_TRUE(WaitStatus(f, 0, &out, dir, 60000)) << out;
  EXPECT_NE(LineWith(out, " live      bucket 1, level 2, 0 records ").name, bucket1.name) << out;
  EXPECT_EQ(LineWith(out, " ended     replaced ").name, bucket1.name) << out;
  ASSERT_EQ(RunCluster({"start", "--dir", f, "data", entity}, &out, dir), 0) << out;
  ASSERT_TRUE(WaitForText(f + "/coordinator/fichier.txt", "spares 1: " + entity, 20000))
      << ReadAll(f + "/coordinator/fichier.txt");

  EXPECT_EQ(RunCluster({"kill", "--dir", f, parity.name.substr(0, 6), parity.name.substr(7)}, &out, dir), 0) << out;
  ASSERT_TRUE(WaitStatus(f, 0, &out, dir, 60000)) << out;
  EXPECT_EQ(LineWith(out, " ended     replaced ").name, parity.name) << out;
  EXPECT_EQ(LineWith(out, "blank parity spare").name, "") << out;  // the spare serves the group now
  EXPECT_EQ(LineWith(out, " live      level 0 ").dir, blank.dir) << out;
  EXPECT_EQ(RunCluster({"start", "--dir", f, parity.name.substr(0, 6), parity.name.substr(7)}, &out, dir), 0) << out;
  EXPECT_NE(out.find("it comes back blank"), std::string::npos) << out;
  ASSERT_EQ(RunCluster({"status", "--dir", f}, &out, dir), 0) << out;
  EXPECT_EQ(LineWith(out, " live      blank parity spare ").dir, parity.dir) << out;
  EXPECT_EQ(RunCluster({"kill", "--dir", f, "data", "99"}, &out, dir), 2) << out;
  EXPECT_NE(out.find("no member \"data 99\""), std::string::npos) << out;
}

// Two data buckets of a group at level 1 lost while the coordinator is held: its records cannot
// be rebuilt, and status says so on the group's line and in its exit code; once the coordinator
// has stopped, nothing answers for the file.
TEST_F(ClusterTest, StatusSaysWhenAGroupCannotBeRebuiltAndWhenTheCoordinatorIsGone) {
  std::string out, f = dir + "/f";
  ASSERT_EQ(RunCluster({"up", "--buckets", "4", "--parity", "1", "--spares", "2", "--dir", f}, &out, dir), 0) << out;
  int coordinator = CoordinatorPid(f);
  ASSERT_GT(coordinator, 0);
  ASSERT_EQ(kill(coordinator, SIGSTOP), 0);
  ASSERT_EQ(RunCluster({"kill", "--dir", f, "bucket", "0"}, &out, dir), 0) << out;
  ASSERT_EQ(RunCluster({"kill", "--dir", f, "bucket", "3"}, &out, dir), 0) << out;
  EXPECT_EQ(RunCluster({"status", "--dir", f}, &out, dir), 4) << out;
  EXPECT_NE(out.find("group 0: 1 of 1 parity buckets live, quiet, its records cannot be rebuilt"), std::string::npos)
      << out;
  EXPECT_NE(out.find("problem: group 0: 2 data buckets lost and 1 parity bucket live: its records cannot be rebuilt"),
            std::string::npos)
      << out;
  EXPECT_EQ(RunCluster({"status", "--dir", f, "--json"}, &out, dir), 4) << out;
  EXPECT_NE(out.find("\"dataLost\":2,\"rebuildable\":false"), std::string::npos) << out;
  ASSERT_EQ(kill(coordinator, SIGCONT), 0);
  EXPECT_EQ(RunCluster({"stop", "--dir", f, "coordinator"}, &out, dir), 0) << out;
  EXPECT_EQ(RunCluster({"status", "--dir", f}, &out, dir), 2) << out;
  EXPECT_NE(out.find("problem: the coordinator is not running"), std::string::npos) << out;
  EXPECT_EQ(RunCluster({"start", "--dir", f, "coordinator"}, &out, dir), 1) << out;
  EXPECT_EQ(RunCluster({"status", "--dir", dir + "/none"}, &out, dir), 2) << out;
}

// down with a pid that the system has given to another process since the member ended (a
// stranger's pid written over a killed data bucket's entry): the stranger is left running, the
// entry counts as ended, every real member stops. Before that, a demo asked to run in the
// directory refuses to remove a file whose members run.
TEST_F(ClusterTest, DownSignalsOnlyItsOwnMembersAndTheDemoKeepsARunningFile) {
  std::string out, f = dir + "/f";
  ASSERT_EQ(RunCluster({"up", "--buckets", "4", "--parity", "1", "--spares", "1", "--dir", f}, &out, dir), 0) << out;
  EXPECT_EQ(RunCluster({"demo", "--dir", f, "--records", "100"}, &out, dir), 1) << out;
  EXPECT_NE(out.find("holds a running file (8 members live"), std::string::npos) << out;
  EXPECT_EQ(out.find("demo: ["), std::string::npos) << out;
  ASSERT_EQ(RunCluster({"status", "--dir", f}, &out, dir), 0) << out;

  Program stranger("/bin/sleep", {"300"}, dir);
  ASSERT_TRUE(stranger.Started());
  ASSERT_EQ(RunCluster({"kill", "--dir", f, "data", "25"}, &out, dir), 0) << out;
  std::string pids = ReadAll(f + "/pids.txt");
  std::vector<Listed> listed = ReadPids(f);
  int victim = -1;
  for (const Listed& p : listed)
    if (p.kind == "data" && p.tag == 25) victim = p.pid;
  ASSERT_GT(victim, 0);
  std::string from = "data 25 " + std::to_string(victim) + " ";
  size_t at = pids.find(from);
  ASSERT_NE(at, std::string::npos) << pids;
  pids.replace(at, from.size(), "data 25 " + std::to_string(stranger.Pid()) + " ");
  std::ofstream(f + "/pids.txt", std::ios::binary) << pids;

  ASSERT_EQ(RunCluster({"down", "--dir", f}, &out, dir), 0) << out;
  EXPECT_NE(out.find("pid " + std::to_string(stranger.Pid()) + " of data 25 now belongs to another process: left alone"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("7 processes stopped, 1 had ended already"), std::string::npos) << out;
  EXPECT_TRUE(stranger.Running());
  for (const Listed& p : listed)
    if (p.pid != victim) {
      EXPECT_NE(StartTimeOf(p.pid), p.started) << p.kind << " " << p.tag << " still runs";
    }
}

// Ctrl-C on the demo while its client inserts: every server and the client it started end, and
// it says it was stopped.
TEST_F(ClusterTest, CtrlCOnTheDemoStopsEveryProcessItStarted) {
  std::string f = dir + "/file";
  Program demo(SDDS_CLUSTER_BIN, {"demo", "--dir", f, "--records", "2000"}, dir);
  ASSERT_NE(demo.WaitFor("demo: [", 30000), std::string::npos) << demo.Output();
  ASSERT_NE(demo.WaitFor("bulk insert of 2000 records", 90000), std::string::npos) << demo.Output();
  std::vector<Listed> listed = ReadPids(f);
  bool client = false;
  for (const Listed& p : listed) client = client || p.kind == "client";
  ASSERT_TRUE(client) << ReadAll(f + "/pids.txt");
  ASSERT_EQ(listed.size(), 20u) << ReadAll(f + "/pids.txt");
  ASSERT_EQ(kill(demo.Pid(), SIGINT), 0);
  EXPECT_EQ(demo.WaitExit(60000), 1) << demo.Output();
  EXPECT_NE(demo.Output().find("demo: stopped by a signal: stopping the file"), std::string::npos) << demo.Output();
  EXPECT_NE(demo.Output().find("20 processes stopped, 0 had ended already"), std::string::npos) << demo.Output();
  EXPECT_EQ(demo.Output().find("FAIL"), std::string::npos) << demo.Output();
  for (const Listed& p : listed) EXPECT_NE(StartTimeOf(p.pid), p.started) << p.kind << " " << p.tag << " still runs";
}

// At level 2, two data buckets of one group killed together while a client looks up their keys.
// The first look-up's degraded read is ordered while one loss is known (by XOR) and waits for
// the other dead bucket; the rebuild of both, ordered meanwhile, waits its turn at the parity
// bucket and runs after it. Both buckets are rebuilt, and every record reads back as written.
TEST_F(ClusterTest, TwoDataBucketsKilledWhileAClientLooksUpTheirKeysAreBothRebuilt) {
  std::string out, f = dir + "/f", c = dir + "/c";
  ASSERT_EQ(RunCluster({"up", "--buckets", "4", "--parity", "2", "--spares", "2", "--dir", f}, &out, dir), 0) << out;
  // The client finds the file's secret in its own directory.
  ASSERT_EQ(std::system(("mkdir -p " + c + " && cp " + f + "/file.key " + c + "/").c_str()), 0);
  constexpr int kRecords = 40;  // key k is held by bucket k mod 4
  auto word = [](int key) { return "rec" + std::to_string(key) + "-of-bucket-" + std::to_string(key % 4); };
  {
    std::ofstream recs(c + "/recs.txt");
    for (int key = 0; key < kRecords; key++) recs << key << " " << word(key) << "\n";
  }
  {
    Program load(SDDS_CLIENT_BIN, {"load", "recs.txt"}, c);
    ASSERT_EQ(load.WaitExit(60000), 0) << load.Output();
  }
  for (const char* bucket : {"1", "2"}) {
    std::string said;
    ASSERT_EQ(RunCluster({"kill", "--dir", f, "bucket", bucket}, &said, dir), 0) << said;
  }
  // Look-ups of the lost buckets' keys while the loss is found and rebuilt: each is answered
  // from the parity or not at all (a read whose sources include a dead bucket times out), but
  // none is answered wrong.
  for (int key : {1, 2, 5, 6}) {
    Program get(SDDS_CLIENT_BIN, {"--json", "get", std::to_string(key)}, c);
    get.WaitExit(30000);
    const std::string& said = get.Output();
    EXPECT_EQ(said.find("not_found"), std::string::npos) << said;
    if (said.find("\"outcome\":\"found\"") != std::string::npos) {
      EXPECT_NE(said.find("\"data\":\"" + word(key) + "\""), std::string::npos) << said;
    }
  }
  ASSERT_TRUE(WaitForText(f + "/coordinator/console.log", "Group 0 rebuilt in", 60000))
      << ReadAll(f + "/coordinator/console.log");
  std::string coordinator = ReadAll(f + "/coordinator/console.log");
  EXPECT_EQ(coordinator.find("given up"), std::string::npos) << coordinator;
  for (int key = 0; key < kRecords; key++) {
    Program get(SDDS_CLIENT_BIN, {"get", std::to_string(key)}, c);
    EXPECT_EQ(get.WaitExit(30000), 0) << get.Output();
    EXPECT_EQ(get.Output(), std::to_string(key) + " " + word(key) + "\n");
  }
}

