// The process: its command line, the operator's two characters, the end of standard input (no
// operator: the server goes on until a signal), the status probe and the capacity report to the
// coordinator.
#include <signal.h>

#include "tests/data_bucket/db_fixture.h"

namespace {
constexpr int kBucketEntity = 10;
}

class Console : public DataBucketTest {};

TEST_F(Console, ACommandLineItCannotUseIsRefusedWithWhatIsWrong) {
  const struct {
    std::vector<std::string> args;
    std::string why;
  } cases[] = {
      {{}, "--entity is required"},
      {{"--entity", "0"}, "--entity wants a number from 1 to 19844: 0"},
      {{"--entity", "10", "--bucket", "1"}, "--bucket and --level go together"},
      {{"--entity", "10", "--bucket", "2", "--level", "1"}, "--bucket wants a number below 2^level (2 at level 1): 2"},
      {{"--entity", "10", "--coordinator", "1.2.3"}, "--coordinator wants a dotted IPv4 address (or localhost): 1.2.3"},
      {{"--entity", "10", "--capacity", "0"}, "--capacity wants a number from 1 to 1000000000: 0"},
      {{"--entity", "x"}, "--entity wants a number from 1 to 19844: x"},
  };
  for (const auto& c : cases) {
    Program p(DATA_BUCKET_BIN, c.args);
    EXPECT_EQ(p.WaitExit(), 2) << p.Output();
    EXPECT_EQ(p.Output(), "data_bucket: " + c.why + " (data_bucket --help lists the options)\n");
  }
}

TEST_F(Console, TwoCharactersOrASignalStopItAndTheEndOfInputDoesNot) {
  StartBucket(kBucketEntity, {"--bucket", "0", "--level", "0", "--capacity", "2"});
  EXPECT_NE(Bucket(kBucketEntity).Output().find("\n\tEntity Number: 10\n\tPorts: UDP 6030 (receive), UDP 6031 (send), "
                                                "TCP 6032 (bulk)\n\tCoordinator: " + ip + ", port 6000\n\tCapacity: 2 Records"),
            std::string::npos);
  // Past its capacity the bucket tells the coordinator, once for its level.
  for (int key = 0; key < 4; key++) {
    ASSERT_TRUE(Insert(kBucketEntity, 0, key, "d" + std::to_string(key)));
    ASSERT_EQ(Reply("VEK 11 ").size(), 10u);
  }
  EXPECT_EQ(TextOf(coordinator->ReceiveStarting("VEK 116 ")), "VEK 116 0 3");
  EXPECT_EQ(coordinator->ReceiveStarting("VEK 116 ", 300), "");

  Bucket(kBucketEntity).CloseStdin();
  ASSERT_NE(Bucket(kBucketEntity).WaitFor("\n Console closed: the server runs until it is stopped"), std::string::npos);
  ASSERT_TRUE(Order(kBucketEntity, "VEK 117 5"));
  EXPECT_EQ(TextOf(coordinator->ReceiveStarting("VEK 118 ")), "VEK 118 5 10 0 0 4 3");
  // As a service it stops on a termination signal (under Wine SIGINT: Wine ends a Windows
  // program on SIGTERM uncaught, as Windows has no such signal).
  kill(Bucket(kBucketEntity).Pid(), ProgramsAreWindows() ? SIGINT : SIGTERM);
  EXPECT_NE(Bucket(kBucketEntity).WaitFor("\nServeur OFF"), std::string::npos);
  EXPECT_EQ(Bucket(kBucketEntity).WaitExit(), 0);

  StartBucket(11, {});
  Bucket(11).Type("x\n");
  EXPECT_NE(Bucket(11).WaitFor("\nServeur OFF"), std::string::npos);
  EXPECT_EQ(Bucket(11).WaitExit(), 0);
}
