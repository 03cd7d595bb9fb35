// The menu's administrative options and tests: each request field by field at its
// destination with its prompts, the timed recovery's replies, the update test with
// acknowledgements, and the options that do nothing or go back.
#include <gtest/gtest.h>

#include <algorithm>

#include "sdds_client/menu.h"
#include "tests/client/client_session.h"

// Types choices into the client's menu and checks both ends of each one: the message that reaches
// a fake peer and the text the client prints. The first two tests give the client its bucket
// entries beforehand, by registration or by an addressing table; the third needs no peer. Output
// is matched with Next, which moves forward, so the expectations follow the order in which the
// client prints.
class ClientMenu : public ProcessTest {};

TEST_F(ClientMenu, AdministrativeOptionsSendTheirRequestsFieldByField) {
  FakePeer coord(0);
  FakePeer parity(30);
  Session c;
  ASSERT_TRUE(Register(c, coord, 5));  // the coordinator is entry 0; the reply port is 6015
  std::string ip = HostAddress();
  struct Case {
    std::vector<std::string> typed;
    std::string prompts;
    FakePeer* to;
    std::string sent;
  } cases[] = {
      {{"3", "2"}, "\n Which Group?\t", &coord, "VEK 8 2"},
      {{"4", "6", "3"}, "\n Which Data Bucket?\t\n How Many Records?\t", &coord, "VEK 57 1 6 3 6015 " + ip},
      {{"5", "1", "50"}, "\n Which group?\t\n How many records per Iteration?\t", &coord, "VEK 70 1 50 6015 " + ip},
      {{"6", "0"}, "\n Which Data Bucket?\t", &coord, "VEK 1"},
      {{"7", "30", ip}, "\n Parity Bucket Entity Number?\t\n Parity Bucket IP Address?\t", &parity, "VEK 1"},
      {{"8", "2"}, "\n Availability Level?\t", &coord, "VEK 85 2"},
      // Asked again while no table comes, then given up with a line.
      {{"9"}, "\n No addressing table came from the coordinator", &coord, "VEK 91 6015 " + ip},
      {{"22", "2", "40"}, "\n Which group: \n How many records/ Iter:\t", &coord, "VEK 93 2 40"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("option " + k.typed[0]);
    ASSERT_TRUE(c.Menu(k.typed));
    std::string d = k.to->Receive();
    EXPECT_EQ(d.size(), 400u);
    EXPECT_EQ(TextOf(d), k.sent);
    if (!k.prompts.empty()) {
      EXPECT_TRUE(c.Next(k.prompts + "\n\n Please Choose one Option")) << c.Rest();
    }
    while (k.typed[0] == "9" && TextOf(coord.Receive(200)) == k.sent) {
    }
  }
  for (const char* bucket : {"1", "-1"}) {
    ASSERT_TRUE(c.Menu({"6", bucket}));
    EXPECT_TRUE(c.Next("\n Which Data Bucket?\t\n This bucket doesn't exist to my file image.")) << bucket;
  }

  // The timed recovery of option 4: one record per message 52, then the total at message 59.
  ASSERT_TRUE(c.Menu({"4", "2", "3"}));
  EXPECT_EQ(TextOf(coord.Receive()), "VEK 57 0 2 3 6015 " + ip);
  for (int key = 1; key <= 3; key++) {
    ASSERT_TRUE(parity.Send("VEK 52 " + std::to_string(key) + " rec" + std::to_string(key), 6015));
    EXPECT_TRUE(c.Next("\nReply: VEK 52 " + std::to_string(key) + " rec" + std::to_string(key) + "\nKey: " +
                       std::to_string(key) + "\nData: rec" + std::to_string(key)));
  }
  ASSERT_TRUE(parity.Send("VEK 59 1 3", 6015));
  EXPECT_TRUE(c.Next("\n 3 Data Records Recovered in ")) << c.Rest();
  EXPECT_TRUE(c.Next("(ms)."));
}

TEST_F(ClientMenu, TheUpdateTestWaitsForEachAcknowledgementOnlyWhenAskedTo) {
  Session c;
  FakePeer bucket(11);
  ASSERT_TRUE(c.Ready());
  // The table starts at bucket 1, so one entry makes the known count 2.
  ASSERT_TRUE(SendTable(bucket, kClientPort, 1, {11}));
  ASSERT_TRUE(c.Next("\n\n 2 Data Buckets Created."));

  ASSERT_TRUE(c.Menu({"16", "1", "4", "3", "0"}));
  for (int i = 1; i <= 3; i++) {
    std::vector<std::string> t = Tokens(TextOf(bucket.Receive()));
    ASSERT_EQ(t.size(), 12u);
    EXPECT_EQ(t[4], "1");
    // With 4 buckets, the keys 5, 9 and 13 all leave remainder 1 and so belong to bucket 1.
    EXPECT_EQ(t[6], std::to_string(1 + 4 * i));
    EXPECT_EQ(t[8], "0");  // no acknowledgement wanted
    EXPECT_EQ(t[9], "0");  // zone 0
  }
  EXPECT_TRUE(c.Next("\n Which Data Bucket ?\t\n How Many Data Buckets Exist ? \n How Many Update Queries ?  "
                     "\n Do I wait for Acks (No:0 | Yes:1) ?  \nTime to update 3 records from DB 1 is "));

  ASSERT_TRUE(c.Menu({"16", "1", "4", "2", "1"}));
  std::vector<std::string> first = Tokens(TextOf(bucket.Receive()));
  ASSERT_EQ(first.size(), 12u);
  EXPECT_EQ(first[8], "1");
  // Silence for 500 ms shows that the client is waiting for the acknowledgement.
  EXPECT_EQ(bucket.Receive(500), "") << "the second update left before the first was acknowledged";
  // This acknowledges key 5; the -1 in the place of the level asks for no image adjustment.
  ASSERT_TRUE(bucket.Send("VEK 11 0 -1 5 1 0 0 0 0.0.0.0", kClientPort));
  std::vector<std::string> second = Tokens(TextOf(bucket.Receive()));
  ASSERT_EQ(second.size(), 12u);
  EXPECT_EQ(second[6], "9");
  ASSERT_TRUE(bucket.Send("VEK 11 0 -1 9 1 0 0 0 0.0.0.0", kClientPort));
  EXPECT_TRUE(c.Next("\nTime to update 2 records from DB 1 is ")) << c.Rest();
}

TEST_F(ClientMenu, UnlistedAndUnimplementedOptionsAndTheWayBack) {
  Session c;
  for (const char* option : {"11", "12", "14", "17", "19", "21", "23", "-1"}) {
    ASSERT_TRUE(c.Menu({option}));
    EXPECT_TRUE(c.Next("\nUnimplemented Option\n\n Please Choose one Option")) << option << c.Rest();
  }
  // Option 15 does nothing at all.
  ASSERT_TRUE(c.Menu({"15"}));
  ASSERT_TRUE(c.Next("\n\n Please Choose one Option"));
  EXPECT_EQ(c.prog.Output().substr(c.answered, c.mark - c.answered), "\n\n Please Choose one Option");

  const std::string operations =
      "\nOperation?\n\t\t1.\tInsert \n\t\t2.\tLook-up & Recovery \n\t\t3.\tDelete\n\t\t4.\tUpdate \n\t\t5.\tBack: \n";
  // Back shows the main menu again in the same cycle, without the pause that ends a cycle. One
  // Back timed against one pause of a second would race the machine's load, so 60 Backs are
  // typed at once: all 60 menus must come within 30 s, where a pause after each would take 60 s.
  constexpr int kBacks = 60;
  ASSERT_TRUE(c.Menu({"1"}));
  ASSERT_TRUE(c.Next(operations));
  std::string backs = "5\n";
  for (int i = 1; i < kBacks; i++) backs += "1\n5\n";
  int64_t deadline = TestNowMs() + kBacks * kMenuPauseMs / 2;
  ASSERT_TRUE(c.prog.Type(backs));
  for (int i = 1; i <= kBacks; i++) {
    if (i > 1) {
      ASSERT_TRUE(c.Next(operations, (int)std::max<int64_t>(deadline - TestNowMs(), 0))) << i << c.Rest();
    }
    ASSERT_TRUE(c.Next("\n\n Please Choose one Option", (int)std::max<int64_t>(deadline - TestNowMs(), 0)))
        << "Back " << i << " of " << kBacks << " waited for the pause" << c.Rest();
  }
  c.answered = c.mark;  // the last of these menus is the next one answered
  // Another number ends the cycle after the pause, timed from before the number is typed so
  // that a test thread that runs late cannot make the pause look shorter than it was.
  ASSERT_TRUE(c.Menu({"1"}));
  ASSERT_TRUE(c.Next(operations));
  int64_t typed = TestNowMs();
  ASSERT_TRUE(c.prog.Type("7\n"));
  ASSERT_TRUE(c.Next("\n\n Please Choose one Option"));
  EXPECT_GE(TestNowMs() - typed, kMenuPauseMs - 100);
}
