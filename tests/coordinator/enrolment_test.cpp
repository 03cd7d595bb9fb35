// A group's parity buckets are invited, confirmed and made known to every member; the client's
// registration, addressing table and relay; a split onto a spare.
#include "tests/coordinator/coordinator_fixture.h"

// Its buckets are empty, but the parity bucket still creates its parity: a blank one may hold
// an earlier run's parity, which only a creation clears.
TEST_F(CoordinatorTest, EmptyGroupIsEnrolledWithACreationAndEveryMemberLearnsItOnceMade) {
  Start({"--buckets", "2", "--level", "1", "--probe-ms", "100"});
  Hello(30);
  EXPECT_EQ(Await(30, "VEK 111 "), "VEK 111 0 1");
  // No invitation before the group's buckets are all there.
  EXPECT_EQ(blank->Receive(300), "");
  Hello(31);
  EXPECT_EQ(Await(31, "VEK 111 "), "VEK 111 1 1");
  EXPECT_EQ(Await(31, "VEK 113 "), "VEK 113 0 30 " + ip);
  EXPECT_EQ(Await(30, "VEK 113 "), "VEK 113 1 31 " + ip);

  EXPECT_EQ(Accept(60, 0), "VEK 13 PB 0 60 0 0 2 0 30|31| " + ip + "|" + ip + "|");
  alive.insert(60);
  Serve(300);
  EXPECT_FALSE(Got(60, "VEK 97 ")) << "listed before its parity is made";
  Tell(60, "VEK 45 TCP 60 0 0 " + ip);
  for (int e : {30, 31}) EXPECT_EQ(Await(e, "VEK 48 "), "VEK 48 60 " + ip + " 0 0");
  EXPECT_EQ(Await(60, "VEK 97 "), "VEK 97 0 2 1 30|31| " + ip + "|" + ip + "| 60| " + ip + "|");
  for (int e : {30, 31}) EXPECT_EQ(Await(e, "VEK 112 1 "), "VEK 112 1 60| " + ip + "|");
  EXPECT_NE(coord->WaitFor("File ready: 2 data buckets in 1 groups"), std::string::npos);

  // A second blank parity bucket answering the same invitation late is not confirmed.
  Tell(61, "VEK 75 " + ip + " 60 0");
  EXPECT_NE(coord->WaitFor("Acceptance 75 of entity 60 for group 0 ignored"), std::string::npos);
  Serve(300);
  EXPECT_FALSE(Got(61, "VEK 13 "));
  coord->Drain(200);
  EXPECT_NE(coord->ReadFile("fichier.txt").find("file fournis level 1 split 0 buckets 2 groups 1 records 0 ready 1"), std::string::npos)
      << coord->ReadFile("fichier.txt");
}

TEST_F(CoordinatorTest, RaisedLevelCreatesParityFromLiveBucketsAndSpareIsNotAssigned) {
  MakeFile(2, 1);
  records[30] = 7;
  Serve(300);  // the status answers carry the records
  Hello(32);   // past the initial buckets: a spare
  Serve(300);
  EXPECT_FALSE(Got(32, "VEK 111 "));

  Tell(40, "VEK 8 0");  // one more parity bucket for group 0
  levelOf[61] = 1;
  EXPECT_EQ(Accept(61, 0), "VEK 13 PB 0 61 0 1 2 0 30|31| " + ip + "|" + ip + "|");
  alive.insert(61);
  Serve(300);
  // The data buckets list it once its parity is made.
  EXPECT_FALSE(Got(30, "VEK 112 2 60|61| "));
  Tell(61, "VEK 45 TCP 61 0 1 " + ip);
  // Every data bucket hears that it is in place, bucket 0 too (the parity bucket's own 48 skips
  // bucket 0 in group 0), then lists it.
  for (int e : {30, 31}) EXPECT_EQ(Await(e, "VEK 48 61 "), "VEK 48 61 " + ip + " 1 0");
  EXPECT_EQ(Await(30, "VEK 112 2 60|61|"), "VEK 112 2 60|61| " + ip + "|" + ip + "|");
  EXPECT_EQ(Await(60, "VEK 97 0 2 2 "), "VEK 97 0 2 2 30|31| " + ip + "|" + ip + "| 60|61| " + ip + "|" + ip + "|");
  EXPECT_NE(Await(61, "VEK 97 "), "");
}

TEST_F(CoordinatorTest, ClientRegistersGetsTableAndBucketZeroRequestsAreRelayed) {
  MakeFile(2, 1);
  Peer(20);  // an unregistered client listens at 6060
  Tell(20, "VEK 83 6060 " + ip);
  EXPECT_EQ(Await(20, "VEK 84 "), "VEK 84 1");
  // Sent again, as a client does whose answer was lost: the same entity, no second client.
  Tell(20, "VEK 83 6060 " + ip);
  EXPECT_EQ(Await(20, "VEK 84 "), "VEK 84 1");
  coord->Drain(100);
  EXPECT_NE(coord->ReadFile("fichier.txt").find("\nclients 1\n"), std::string::npos) << coord->ReadFile("fichier.txt");
  Tell(20, "VEK 91 6060 " + ip);
  std::string table = Await(20, "VEK 92 ");
  // Entry 0 is the coordinator; the entries start at byte 11; bucket 0's own server follows them.
  EXPECT_EQ(table, "VEK 92 2 0 0 " + ip + "|31 " + ip + "|bucket-0 30 " + ip + "|");
  EXPECT_EQ(table.substr(11, 2), "0 ");

  std::string search = "VEK 4 0 -1 0 20 42 6060 " + ip;
  Tell(20, search);
  EXPECT_EQ(Await(30, "VEK 4 "), search);
  // Seconds later the same address and port are another client: it gets an entity of its own.
  Serve(4500);
  Tell(20, "VEK 83 6060 " + ip);
  EXPECT_EQ(Await(20, "VEK 84 "), "VEK 84 2");
}

TEST_F(CoordinatorTest, OverflowSplitsTheSplitPointerBucketOntoASpare) {
  MakeFile(1, 1, {"--thresholds", "2"});
  Hello(31);
  Serve(200);
  Tell(30, "VEK 116 0 120");
  EXPECT_EQ(Await(31, "VEK 111 "), "VEK 111 1 1");
  EXPECT_EQ(Await(31, "VEK 112 "), "VEK 112 1 60| " + ip + "|");
  EXPECT_EQ(Await(30, "VEK 114 "), "VEK 114 1 31 " + ip);
  // A second report while the split runs orders nothing more.
  Tell(30, "VEK 116 0 121");
  Serve(300);
  EXPECT_FALSE(Got(30, "VEK 114 "));
  bucketOf[31] = 1;
  Tell(30, "VEK 115 0 1 60 60");
  EXPECT_EQ(Await(30, "VEK 113 "), "VEK 113 1 31 " + ip);
  EXPECT_EQ(Await(60, "VEK 97 0 2 "), "VEK 97 0 2 1 30|31| " + ip + "|" + ip + "| 60| " + ip + "|");
  // Two buckets pass the threshold: the group gets a second parity bucket.
  levelOf[61] = 1;
  EXPECT_NE(Accept(61, 0), "");
  coord->Drain(200);
  EXPECT_NE(coord->ReadFile("fichier.txt").find("file fournis level 1 split 0 buckets 2"), std::string::npos)
      << coord->ReadFile("fichier.txt");
}

TEST_F(CoordinatorTest, MalformedOrUnexpectedMessagesChangeNothing) {
  MakeFile(2, 1);
  coord->Drain(300);
  std::string before = coord->ReadFile("fichier.txt");
  struct Case {
    std::string text;
    std::string line;
  } cases[] = {
      {"VEK 110 abc", "Message 110 ignored"},
      {"VEK 110 5 " + ip + " -1 0", "entity 5 is not one of a server"},
      {"VEK 6 0 9 42 6060 " + ip, "Message 6 ignored: bucket 9 of group 0 is not in the file"},
      {"VEK 6 1 1 42 6060 " + ip, "Message 6 ignored: bucket 1 of group 1"},
      {"VEK 75 " + ip + " 99 0", "Acceptance 75 of entity 99 for group 0 ignored"},
      {"VEK 98 0", "End of recovery of group 0 ignored"},
      {"VEK 51 7 a b c d e f", "Message 51 is not one the coordinator serves"},
      {"VEK 45 TCP 99 0 0 " + ip, "Message 45 of entity 99 ignored"},
      {"VEK 115 0 1 5 5", "Split report of bucket 0 ignored"},
      {"VEK 85 9", "Message 85 ignored"},
      {"VEK 8 4", "Message 8 ignored"},
      {"VEK 83 " + std::string(40, '1'), "Message 83 ignored"},
      {"VEK 999 1", "Message 999 is not one the coordinator serves"},
      {"HELLO 1", "Datagram without a message ignored"},
      // Extreme numbers and addresses that are no dotted IPv4 address, handler by handler.
      {"VEK 76 2147483647", "Acknowledgement of key 2147483647 ignored"},
      {"VEK 76 -2147483648", "Acknowledgement of key -2147483648 ignored"},
      {"VEK 83 6060 300.1.1.1", "Registration of client 300.1.1.1:6060 refused: the reply address"},
      {"VEK 83 6060 abc", "Registration of client abc:6060 refused: the reply address"},
      {"VEK 83 6060 %s%n%x%s", "Registration of client %s%n%x%s:6060 refused: the reply address"},
      {"VEK 83 6060 1.2.3.4.5", "Registration of client 1.2.3.4.5:6060 refused: the reply address"},
      {"VEK 83 -2147483648 " + ip, "Registration of client " + ip + ":-2147483648 refused: the reply port"},
      {"VEK 83 65536 " + ip, "Registration of client " + ip + ":65536 refused: the reply port"},
      {"VEK 91 0 " + ip, "Table refresh for " + ip + ":0 refused: the reply port"},
      {"VEK 91 6060 1.2.3", "Table refresh for 1.2.3:6060 refused: the reply address"},
      {"VEK 110 33 0x1f -1 0", "Data bucket hello of entity 33 ignored: its address 0x1f"},
      {"VEK 110 31 1..2.3 1 1", "Data bucket hello of entity 31 ignored: its address 1..2.3"},
      {"VEK 110 2147483647 " + ip + " -1 0", "entity 2147483647 is not one of a server"},
      {"VEK 110 34 " + ip + " 2147483647 -2147483648", "hello ignored: bucket 2147483647, level -2147483648"},
      {"VEK 75 256.0.0.1 60 0", "Acceptance 75 of entity 60 ignored: its address 256.0.0.1"},
      {"VEK 6 0 0 -1 6060 " + ip, "Message 6 ignored: no record has key -1"},
      {"VEK 6 0 0 42 2147483647 " + ip, "Message 6 ignored: the reply port"},
      {"VEK 6 0 0 42 6060 127.0.0.256", "Message 6 ignored: the reply address"},
      {"VEK 6 -2147483648 2147483647 42 6060 " + ip, "bucket 2147483647 of group -2147483648 is not in the file"},
      {"VEK 57 0 1 2147483647 6060 " + ip, "Timed recovery of bucket 1 refused: 2147483647 records"},
      {"VEK 57 0 1 -2147483648 6060 " + ip, "Timed recovery of bucket 1 refused: -2147483648 records"},
      {"VEK 57 0 1 5 -2147483648 " + ip, "Message 57 ignored: the reply port"},
      {"VEK 70 0 2147483647 6060 " + ip, "Message 70 ignored: 2147483647 records per iteration"},
      {"VEK 70 0 10 6060 abc", "Message 70 ignored: the reply address"},
      {"VEK 70 -2147483648 10 6060 " + ip, "Message 70 ignored: group -2147483648"},
      {"VEK 93 2147483647 10", "Message 93 ignored"},
      {"VEK 93 0 -2147483648", "Message 93 ignored"},
      {"VEK 85 -2147483648", "Message 85 ignored"},
      {"VEK 8 2147483647", "Message 8 ignored"},
      {"VEK 116 0 -2147483648", "Overflow of bucket 0 ignored: -2147483648 records"},
      {"VEK 116 2147483647 5", "Overflow of bucket 2147483647 ignored"},
      {"VEK 118 1 30 0 1 -2147483648 0", "Status of entity 30 ignored: -2147483648 records"},
      {"VEK 98 -2147483648", "End of recovery of group -2147483648 ignored"},
      {"VEK 33 2147483647 0 p", "Presence answer of unknown entity 2147483647 ignored"},
  };
  for (const Case& c : cases) {
    size_t from = coord->Output().size();
    Tell(40, c.text);
    EXPECT_NE(coord->WaitFor(c.line, 3000, from), std::string::npos) << c.text;
  }
  Serve(300);
  coord->Drain(200);
  EXPECT_EQ(coord->ReadFile("fichier.txt"), before);
  EXPECT_FALSE(Got(40, "VEK"));
  // Still serving, and no refused registration took an entity number.
  Tell(20, "VEK 83 6060 " + ip);
  EXPECT_EQ(Await(20, "VEK 84 "), "VEK 84 1") << coord->Output();
}

TEST_F(CoordinatorTest, SecondCoordinatorOnTheHostSaysThePortIsTaken) {
  Start({});
  Program second(COORDINATOR_BIN);
  EXPECT_EQ(second.WaitExit(), 1);
  EXPECT_NE(second.Output().find("Port 6000 of " + ip + " is taken"), std::string::npos) << second.Output();
}

// The real parity bucket speaks the layouts the coordinator writes: it is invited, confirmed
// into group 0 at level 0, creates its parity from the (empty) bucket, reports it, takes the
// group's lists and answers the presence probe.
TEST_F(CoordinatorTest, RealBlankParityBucketIsInvitedAndConfirmed) {
  blank.reset();  // the parity bucket binds the group port itself
  Start({"--buckets", "1", "--probe-ms", "100"});
  Program pb(PARITY_BUCKET_BIN);
  ASSERT_NE(pb.WaitFor("Connected to Blank PBs Multicast Group"), std::string::npos) << pb.Output();
  Hello(30);
  EXPECT_NE(pb.WaitFor("My Parity Level: 0"), std::string::npos) << pb.Output() << coord->Output();
  EXPECT_NE(pb.WaitFor("Leaving Blank PBs Multicast Group"), std::string::npos);
  // Data bucket 0, empty, answers the request for its contents as the real one does.
  EXPECT_NE(Await(30, "VEK 18 60 0 "), "") << pb.Output();
  EXPECT_TRUE(TcpSendChunks(ip, 6000 + 3 * 60 + 2, {"104 0 5 0-1 -|"}));
  EXPECT_TRUE(Sees("File ready: 1 data buckets in 1 groups")) << coord->Output() << pb.Output();
  EXPECT_EQ(Await(30, "VEK 112 1 "), "VEK 112 1 60| " + ip + "|");
}

// The client's requests that a group's parity buckets serve become orders for them.
TEST_F(CoordinatorTest, ClientTimingAndRecoveryRequestsBecomeOrdersForTheGroup) {
  MakeFile(2, 2);
  FakePeer client(ip, 6003);
  // A timed run of 20 recoveries of bucket 1: XOR at the level-0 parity bucket.
  Tell(40, "VEK 57 0 1 20 6003 " + ip);
  EXPECT_EQ(Await(60, "VEK 62 "), "VEK 62 0 x 1011 1 20 6003 " + ip);
  // It keeps that parity bucket's collection: a degraded read meanwhile goes to level 1, by RS.
  Tell(40, "VEK 6 0 0 8 6003 " + ip);
  EXPECT_EQ(Await(61, "VEK 31 "), "VEK 31 0 2 x 0111 x 11 0 8 6003 " + ip);
  // Bucket recovery for a group whose members all answer: the client hears that all is well.
  Tell(40, "VEK 70 0 50 6003 " + ip);
  std::string report;
  for (int i = 0; i < 20 && report.rfind("VEK 44 ", 0) != 0; i++) {
    Serve(100);
    report = TextOf(client.Receive(10));
  }
  EXPECT_EQ(report, "VEK 44 0 0 0 2");
  EXPECT_FALSE(Got(60, "VEK 72 ") || Got(60, "VEK 71 "));
}
