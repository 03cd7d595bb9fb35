// An authenticated coordinator: the storm of well-formed messages that an unauthenticated
// sender on the same network can make (an overflow report, availability levels, a spare's
// hello, a registration) changes nothing; the file's sealed members and clients are obeyed.
#include <unistd.h>

#include "tests/coordinator/coordinator_fixture.h"

class AuthenticatedCoordinator : public CoordinatorTest {
 protected:
  void SetUp() override {
    ASSERT_NE(UseFileSecret(keys.Path()), "");
    CoordinatorTest::SetUp();
  }
  void TearDown() override { unsetenv("SDDS_KEY_FILE"); }
  ScratchDir keys;
};

TEST_F(AuthenticatedCoordinator, AStormOfUnauthenticatedMessagesSplitsNothingRaisesNoLevelRegistersNobody) {
  MakeFile(1, 1, {"--thresholds", "2"});
  Hello(31);  // a spare of the file, sealed
  Serve(200);
  size_t from = coord->Output().size();
  const std::vector<std::string> storm = {
      "VEK 116 0 120",                    // overflow: would split bucket 0 onto the spare
      "VEK 85 0 3", "VEK 8 0",            // availability of group 0 raised
      "VEK 110 33 " + ip + " -1 0",       // a spare's hello
      "VEK 83 6135 " + ip,                // a registration at the sender's own port
  };
  FakePeer attacker(45);
  for (const std::string& text : storm) {
    std::string plain(400, '\0');
    plain.replace(0, text.size(), text);
    for (const std::string& bytes : {plain, SealedWithOtherKey(text), Sealed(text).substr(0, 420)})
      ASSERT_TRUE(attacker.SendRaw(bytes.data(), bytes.size(), 6000));
  }
  EXPECT_TRUE(Sees("unauthenticated messages refused from " + ip + " in the last 10 s")) << coord->Output().substr(from);
  Serve(500);
  std::string after = coord->Output().substr(from);
  EXPECT_EQ(after.find("Split of bucket"), std::string::npos) << after;
  EXPECT_EQ(after.find("Inviting"), std::string::npos) << after;
  EXPECT_EQ(after.find("Spare data bucket 33"), std::string::npos) << after;
  EXPECT_FALSE(Got(31, "VEK 111 "));
  EXPECT_EQ(attacker.Receive(100), "") << "nothing is sent to a made-up client";
  // A sealed registration is the file's first client.
  Peer(20);
  Tell(20, "VEK 83 6060 " + ip);
  EXPECT_EQ(Await(20, "VEK 84 "), "VEK 84 1");
  // And the sealed overflow report is obeyed.
  Tell(30, "VEK 116 0 120");
  EXPECT_EQ(Await(31, "VEK 111 "), "VEK 111 1 1");
}
