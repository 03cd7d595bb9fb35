// Registration with the coordinator: message 83, the ports granted by message 84, the lost
// subscription, and a grant that comes too late.
#include <gtest/gtest.h>

#include "tests/client/client_session.h"

class ClientRegistration : public ProcessTest {};

TEST_F(ClientRegistration, GrantInTimeMovesTheClientToItsOwnPortsAndWritesTheCoordinatorEntry) {
  FakePeer coord(0);
  Session c;
  ASSERT_TRUE(c.Menu({"0", HostAddress()}));
  std::vector<std::string> reg = Tokens(TextOf(coord.ReceiveStarting("VEK 83 ")));
  EXPECT_EQ(reg, (std::vector<std::string>{"VEK", "83", "6060", HostAddress()}));
  ASSERT_TRUE(c.Next("\n IP Address of the Coordinator?\t\n*---------------- Client Initialization ---------------------*"));
  ASSERT_TRUE(coord.Send("VEK 84 5", kClientPort));
  ASSERT_TRUE(c.Next("\n Socket Initialized with local IP address " + HostAddress() + "\n Entity Number 5" +
                     "\n Listening at UDP Port 6015" +
                     "\n*------------------------------------------------------------*"))
      << c.Rest();

  EXPECT_TRUE(UdpPortBound(6015));
  EXPECT_TRUE(UdpPortBound(6016));
  EXPECT_FALSE(UdpPortBound(6060));
  EXPECT_FALSE(UdpPortBound(6061));
  // Only the new port is served.
  ASSERT_TRUE(coord.Send("VEK 99 old", kClientPort));
  ASSERT_TRUE(coord.Send("VEK 99 new", 6015));
  ASSERT_TRUE(c.Next("\nUnimplemented Option.\n VEK 99 new"));
  EXPECT_EQ(c.prog.Output().find("VEK 99 old"), std::string::npos);

  // The coordinator is entry 0: the content request for bucket 0 reaches it, and the
  // requests carry the new reply port.
  ASSERT_TRUE(c.Menu({"6", "0"}));
  EXPECT_EQ(TextOf(coord.ReceiveStarting("VEK 1")), "VEK 1");
  ASSERT_TRUE(c.Menu({"9"}));
  EXPECT_EQ(Tokens(TextOf(coord.ReceiveStarting("VEK 91 "))),
            (std::vector<std::string>{"VEK", "91", "6015", HostAddress()}));
  // Registering again appends the coordinator at the next entry.
  ASSERT_TRUE(c.Menu({"0", HostAddress()}));
  EXPECT_EQ(Tokens(TextOf(coord.ReceiveStarting("VEK 83 "))),
            (std::vector<std::string>{"VEK", "83", "6015", HostAddress()}));
  ASSERT_TRUE(coord.Send("VEK 84 6", 6015));
  ASSERT_TRUE(c.Next("\n Entity Number 6\n Listening at UDP Port 6018"));
  ASSERT_TRUE(c.Menu({"6", "1"}));
  EXPECT_EQ(TextOf(coord.ReceiveStarting("VEK 1")), "VEK 1");
  ASSERT_TRUE(c.Menu({"6", "2"}));
  EXPECT_TRUE(c.Next("\n Which Data Bucket?\t\n This bucket doesn't exist to my file image."));
}

TEST_F(ClientRegistration, WithoutAnswerTheSubscriptionIsLostAndALateGrantStillMovesThePorts) {
  FakePeer coord(0);
  Session c;
  ASSERT_TRUE(c.Menu({"0", HostAddress()}));
  ASSERT_FALSE(coord.ReceiveStarting("VEK 83 ").empty());
  ASSERT_TRUE(c.Next("\n*---------------- Client Initialization ---------------------*"));
  int64_t sent = TestNowMs();
  ASSERT_TRUE(c.Next("\nSubscription Message Lost (Possible false coordinator address)"
                     "\n*------------------------------------------------------------*"))
      << c.Rest();
  EXPECT_GE(TestNowMs() - sent, 1900) << "the client waits 2000 ms for the grant";

  ASSERT_TRUE(coord.Send("VEK 84 9", kClientPort));
  ASSERT_TRUE(c.Next("\n Socket Initialized with local IP address " + HostAddress()));
  ASSERT_TRUE(WaitUdpPortBound(6028));  // the sending socket is bound after the listening one
  ASSERT_TRUE(coord.Send("VEK 99 probe", 6027));
  ASSERT_TRUE(c.Next("\nUnimplemented Option.\n VEK 99 probe"));
  EXPECT_FALSE(UdpPortBound(6060));
  EXPECT_EQ(c.prog.Output().find("Entity Number"), std::string::npos);
  // No entry was written: bucket 0 is still unknown.
  ASSERT_TRUE(c.Menu({"6", "0"}));
  EXPECT_TRUE(c.Next("\n This bucket doesn't exist to my file image."));
}
