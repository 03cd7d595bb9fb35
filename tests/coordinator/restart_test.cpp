// A coordinator killed and started again in its directory takes the file back from its state
// file: the members that answer stay as they are (nothing is invited or created again), a
// member lost meanwhile is rebuilt, a recovery under way goes on, clients register on; a state
// file that does not read is kept and no file is started over it.
#include "tests/coordinator/coordinator_fixture.h"

#define EXPECT_AWAIT(entity, text) EXPECT_EQ(Await(entity, text, 6000), text) << coord->Output()

class CoordinatorRestart : public CoordinatorTest {
 protected:
  void SetUp() override {
    CoordinatorTest::SetUp();
    home = std::make_unique<ScratchDir>();
  }
  // The invitations multicast since the last look: none when the members were taken back.
  int Invitations(int ms) {
    int n = 0;
    for (int waited = 0; waited < ms; waited += 20) {
      n += !blank->Receive(10).empty();
      Serve(10);
    }
    return n;
  }
};

TEST_F(CoordinatorRestart, TakesTheFileBackAndRebuildsABucketLostWhileItWasDown) {
  MakeFile(2, 1);
  Hello(32);  // a spare
  Tell(20, "VEK 83 6060 " + ip);
  ASSERT_EQ(Await(20, "VEK 84 "), "VEK 84 1");
  Serve(300);

  alive.erase(31);  // bucket 1 dies with the coordinator down
  got.clear();
  KillAndRestart();
  EXPECT_TRUE(Sees("The file is taken back from coordinator.state: 2 data buckets in 1 groups"));
  // The check that the restart starts finds bucket 1 silent; the spare, listed by the last run,
  // takes its place once it has answered.
  EXPECT_AWAIT(60, "VEK 71 0 032 1011 1 10000 " + ip + "|");
  alive.insert(32);
  bucketOf[32] = 1;
  Tell(60, "VEK 98 0");
  EXPECT_AWAIT(32, "VEK 111 1 1");
  EXPECT_TRUE(Sees("Group 0 rebuilt"));
  // An assignment that never left (a coordinator ended right after its decision) is made again
  // once the bucket answers as a spare.
  bucketOf[32] = -1;
  EXPECT_AWAIT(32, "VEK 111 1 1");
  EXPECT_TRUE(Sees("Data bucket 1 (entity 32) answers as a spare: its assignment is sent again"));
  bucketOf[32] = 1;
  // Bucket 0 and the parity bucket were taken back as they were: no invitation, no creation.
  EXPECT_EQ(Invitations(300), 0);
  EXPECT_FALSE(Got(60, "VEK 13 "));
  EXPECT_FALSE(Got(30, "VEK 111 "));
  EXPECT_EQ(coord->Count("does not answer: lost"), 1) << coord->Output();

  // Clients: the next one gets the next number, the table names both buckets.
  Tell(21, "VEK 83 6063 " + ip);
  EXPECT_AWAIT(21, "VEK 84 2");
  Tell(21, "VEK 91 6063 " + ip);
  EXPECT_AWAIT(21, "VEK 92 2 0 0 " + ip + "|32 " + ip + "|bucket-0 30 " + ip + "|");
}

// Killed during a rebuild: an order its parity bucket had not confirmed is made again; one it
// had confirmed is awaited (its end is a numbered report), never sent twice.
TEST_F(CoordinatorRestart, KilledDuringARebuildItOrdersItAgainOrAwaitsItsEnd) {
  MakeFile(2, 1);
  records[31] = 5;
  Hello(32);
  Serve(300);
  alive.erase(31);
  const std::string order = "VEK 71 0 032 1011 1 10000 " + ip + "|";
  Peer(60).Confirming(false);
  EXPECT_AWAIT(60, order);

  KillAndRestart();
  Peer(60).Confirming(true);
  EXPECT_AWAIT(60, order);
  bool confirmed = false;
  for (int i = 0; i < 300 && !confirmed; i++) {
    Serve(20);
    confirmed = home->Read("coordinator.state").find("phase recovering order 71 confirmed 1") != std::string::npos;
  }
  ASSERT_TRUE(confirmed) << home->Read("coordinator.state");

  KillAndRestart();
  EXPECT_TRUE(Sees("every member is probed"));
  // The parity bucket reports the rebuild it ran meanwhile; the spare holds the 5 records.
  alive.insert(32);
  bucketOf[32] = 1;
  records[32] = 5;
  Tell(60, "VEK 98 0");
  EXPECT_AWAIT(32, "VEK 111 1 1");
  EXPECT_AWAIT(30, "VEK 113 1 32 " + ip);
  EXPECT_TRUE(Sees("Group 0 rebuilt"));
  EXPECT_FALSE(Got(60, "VEK 71 ")) << "a confirmed order is not sent twice";
}

TEST_F(CoordinatorRestart, AStateThatDoesNotReadIsRefusedAndKept) {
  MakeFile(1, 1);
  Serve(300);
  coord.reset();  // killed
  std::string state = home->Read("coordinator.state");
  ASSERT_NE(state.find("\nend\n"), std::string::npos) << state;
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = state;
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut", state.substr(0, state.size() / 2)},
      {"no end line", replace("end\n", "")},
      {"a bucket at a client's entity", replace("entity 30", "entity 5")},
      {"an address that is none", replace("entity 30 " + ip, "entity 30 300.1.1.1")},
      {"a level that does not fit the count", replace("level 0 split 0 buckets 1", "level 3 split 0 buckets 1")},
      {"bytes that are no text", replace("bucket 0", std::string("bucket \x01", 8))},
  };
  for (const Case& c : cases) {
    home->Write("coordinator.state", c.bytes);
    Program again(COORDINATOR_BIN, coordArgs, home->Path());
    ASSERT_TRUE(again.Started());
    EXPECT_EQ(again.WaitExit(), 1) << c.name << "\n" << again.Output();
    EXPECT_EQ(again.Count("The state file coordinator.state is refused"), 1) << c.name << "\n" << again.Output();
    EXPECT_EQ(home->Read("coordinator.state"), c.bytes) << c.name;
  }
}
