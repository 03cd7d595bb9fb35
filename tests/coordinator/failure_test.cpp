// Failures: a lost data bucket, a lost parity bucket, two losses at level 2. Each is checked
// once, the client's alerts get degraded reads, the rebuild goes to a spare and the file then
// points at it.
#include "tests/coordinator/coordinator_fixture.h"

// The member receives exactly this message (earlier ones of the same kind are passed over).
#define EXPECT_AWAIT(entity, text) EXPECT_EQ(Await(entity, text, 6000), text) << coord->Output()

TEST_F(CoordinatorTest, LostDataBucketIsRebuiltOnceOntoASpareAndTheFilePointsAtIt) {
  MakeFile(2, 1);
  records[31] = 7;
  Hello(32);  // a spare
  Peer(20);
  Tell(20, "VEK 83 6060 " + ip);
  ASSERT_EQ(Await(20, "VEK 84 "), "VEK 84 1");
  FakePeer client(ip, 6003);  // entity 1's port, where the coordinator reaches the client now
  Serve(300);

  alive.erase(31);  // bucket 1 dies
  std::string alert = "VEK 6 0 1 41 6003 " + ip;
  Tell(40, alert);
  // The level-0 parity bucket rebuilds the record by XOR, position 1 unavailable.
  EXPECT_AWAIT(60, "VEK 61 0 x 1011 1 41 6003 " + ip);
  EXPECT_AWAIT(60, "VEK 97 0 2 1 30|32| " + ip + "|" + ip + "| 60| " + ip + "|");
  // The order names the spare (032) beside its address.
  EXPECT_AWAIT(60, "VEK 71 0 032 1011 1 10000 " + ip + "|");
  // More alerts while the rebuild runs: no second rebuild, and the degraded read waits for the
  // parity bucket's collection to be free.
  Tell(40, "VEK 6 0 1 43 6003 " + ip);
  Serve(1000);
  EXPECT_FALSE(Got(60, "VEK 71 "));
  EXPECT_FALSE(Got(60, "VEK 61 "));
  coord->Drain(100);
  EXPECT_EQ(coord->Count("rebuild of 1 data buckets ordered"), 1);

  // The spare takes the rebuilt records as a spare; it is assigned the bucket once it holds as
  // many records as the report says were rebuilt for it (9), not before, even when it holds as
  // many as the lost bucket last said it had (7).
  EXPECT_FALSE(Got(32, "VEK 111 "));
  alive.insert(32);
  bucketOf[32] = 1;
  records[32] = 7;
  Tell(60, "VEK 98 0 9");
  Serve(1500);
  EXPECT_FALSE(Got(32, "VEK 111 "));
  records[32] = 9;
  EXPECT_AWAIT(32, "VEK 111 1 1");
  EXPECT_AWAIT(60, "VEK 61 0 x 1011 1 43 6003 " + ip);
  EXPECT_AWAIT(30, "VEK 113 1 32 " + ip);
  EXPECT_AWAIT(32, "VEK 113 0 30 " + ip);
  EXPECT_AWAIT(32, "VEK 112 1 60| " + ip + "|");
  EXPECT_AWAIT(60, "VEK 40 1 031 032");
  // The client: its availability report, the move, and the table that names the spare.
  // Whatever else reaches the client meanwhile, within 15 s; what came is printed if one is missing.
  std::string seen, all;
  bool report = false, moved = false, table = false;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!(report && moved && table) && std::chrono::steady_clock::now() < end) {
    seen = TextOf(client.Receive(1000));
    if (!seen.empty()) all += "\n  " + seen;
    report |= seen == "VEK 44 0 1 0 1";
    moved |= seen == "VEK 10 31 32";
    table |= seen == "VEK 92 2 0 0 " + ip + "|32 " + ip + "|bucket-0 30 " + ip + "|";
  }
  EXPECT_TRUE(report && moved && table) << "the client received:" << all << "\n" << coord->Output();
  coord->Drain(200);
  EXPECT_NE(coord->ReadFile("fichier.txt").find("bucket 1 entity 32"), std::string::npos);
}

// A lost parity bucket is made again by a new member creating its parity from the data buckets,
// which report their changes to it from their contents on: nothing is rebuilt rank by rank.
TEST_F(CoordinatorTest, SilentParityBucketIsMadeAgainByANewMemberCreatingItsParity) {
  MakeFile(1, 2);
  Serve(300);
  alive.erase(61);  // the level-1 parity bucket stops answering its presence probes
  levelOf[62] = 1;
  EXPECT_EQ(Accept(62, 0), "VEK 13 PB 0 62 0 1 1 0 30| " + ip + "|");
  alive.insert(62);
  Serve(300);
  EXPECT_FALSE(Got(60, "VEK 32 ")) << coord->Output();
  Tell(62, "VEK 45 TCP 62 0 1 " + ip);
  EXPECT_AWAIT(30, "VEK 48 62 " + ip + " 1 0");
  EXPECT_AWAIT(30, "VEK 112 2 60|62| " + ip + "|" + ip + "|");
  EXPECT_AWAIT(60, "VEK 97 0 1 2 30| " + ip + "| 60|62| " + ip + "|" + ip + "|");
  EXPECT_TRUE(Sees("1 lost parity bucket(s) made again from its data buckets"));
}

// A new member that never reports its creation (a data bucket's contents did not reach it, say)
// is replaced once the creation's wait is over: its level is offered again, not left empty.
TEST_F(CoordinatorTest, ACreationThatNeverReportsIsReplacedByAnotherNewMember) {
  MakeFile(1, 2);
  Serve(300);
  alive.erase(61);
  levelOf[62] = 1;
  EXPECT_EQ(Accept(62, 0), "VEK 13 PB 0 62 0 1 1 0 30| " + ip + "|");
  alive.insert(62);  // it answers its probes, and never sends 45
  EXPECT_TRUE(Sees("Parity bucket 62 of group 0 did not report its creation: counted as lost, level 1 made again",
                   40000))
      << coord->Output();
  levelOf[63] = 1;
  EXPECT_EQ(Accept(63, 0), "VEK 13 PB 0 63 0 1 1 0 30| " + ip + "|") << coord->Output();
}

// A parity bucket lost with a data bucket is made again once the data bucket is rebuilt.
TEST_F(CoordinatorTest, ParityBucketLostWithADataBucketIsMadeAgainAfterTheRebuild) {
  MakeFile(2, 2);
  Hello(32);
  Serve(300);
  alive.erase(31);
  alive.erase(61);
  EXPECT_AWAIT(60, "VEK 71 0 032 1011 1 10000 " + ip + "|");
  Serve(300);
  coord->Drain(100);
  EXPECT_EQ(coord->Count("Inviting a new parity bucket for group 0, level 1 (entity 62)"), 0)
      << "invited before the data bucket is rebuilt";
  Tell(60, "VEK 98 0 0");
  bucketOf[32] = 1;
  records[32] = 0;
  alive.insert(32);
  EXPECT_TRUE(Sees("Group 0 rebuilt"));
  levelOf[62] = 1;
  EXPECT_EQ(Accept(62, 0), "VEK 13 PB 0 62 0 1 2 0 30|32| " + ip + "|" + ip + "|");
}

TEST_F(CoordinatorTest, TwoDataBucketsLostAtLevelTwoAreRebuiltTogether) {
  MakeFile(2, 2);
  Hello(32);
  Hello(33);
  Serve(300);
  alive.erase(30);
  alive.erase(31);  // both at once: one check finds both
  EXPECT_AWAIT(60, "VEK 72 0 0 2 x 0011 x 11 032033 2 10000 " + ip + "|" + ip + "|");
  // A degraded read meanwhile goes to the parity bucket that is not rebuilding, by RS.
  Tell(40, "VEK 6 0 0 8 6003 " + ip);
  EXPECT_AWAIT(61, "VEK 31 0 2 x 0011 x 11 0 8 6003 " + ip);
  Tell(60, "VEK 98 0");
  EXPECT_TRUE(Sees("Group 0 rebuilt"));
  EXPECT_AWAIT(32, "VEK 111 0 1");
  EXPECT_AWAIT(33, "VEK 111 1 1");
  EXPECT_AWAIT(60, "VEK 40 1 030 032");
  EXPECT_AWAIT(60, "VEK 40 1 031 033");
}

TEST_F(CoordinatorTest, DataBucketLostWithoutSpareWaitsAndServesDegradedReads) {
  MakeFile(1, 1);
  Serve(200);
  alive.erase(30);
  EXPECT_TRUE(Sees("No spare data bucket for bucket 0")) << coord->Output();
  Tell(40, "VEK 6 0 0 5 6003 " + ip);
  EXPECT_AWAIT(60, "VEK 61 0 x 0111 0 5 6003 " + ip);
  // A spare arrives: the rebuild goes on.
  Hello(31);
  EXPECT_AWAIT(60, "VEK 71 0 031 0111 0 10000 " + ip + "|");
  Tell(60, "VEK 98 0");
  EXPECT_AWAIT(31, "VEK 111 0 0");
}

// A spare that stays short of the records rebuilt for it has the rebuild ordered again, three
// times, and is never assigned: a short bucket would answer NotFound for records that exist.
TEST_F(CoordinatorTest, ASpareShortOfTheRebuiltRecordsIsOrderedAgainAndNeverAssigned) {
  MakeFile(1, 1);
  Hello(31);
  records[31] = 4;
  Serve(200);
  alive.erase(30);
  const std::string order = "VEK 71 0 031 0111 0 10000 " + ip + "|";
  EXPECT_AWAIT(60, order);
  for (int i = 0; i < 3; i++) {
    Tell(60, "VEK 98 0 5");
    EXPECT_EQ(Await(60, order, 10000), order) << i << coord->Output();
  }
  Tell(60, "VEK 98 0 5");
  EXPECT_TRUE(Sees("\n Group 0: spare 31 holds 4 of the 5 records of bucket 0: not assigned, the rebuild is given up",
                   10000))
      << coord->Output();
  EXPECT_FALSE(Got(31, "VEK 111 "));
  EXPECT_EQ(coord->Count("the rebuild is ordered again"), 3);
}

// A bucket found lost is marked in the table that every registered client gets, and unmarked
// once rebuilt. The table goes again to a client whose alert shows that it did not have the
// last one: a search it waited out for a bucket found lost, or the mark on an alert for a
// bucket rebuilt since, whose search is then passed on to the bucket.
TEST_F(CoordinatorTest, ClientsAreToldOfALostBucketAndOfItsRebuildAndAStaleTableIsSentAgain) {
  MakeFile(2, 1);
  Peer(20);
  Tell(20, "VEK 83 6060 " + ip);
  ASSERT_EQ(Await(20, "VEK 84 "), "VEK 84 1");
  FakePeer client(ip, 6003);
  FakePeer other(ip, 7000);  // a client that did not register: only its alerts reach it
  const std::string marked = "VEK 92 2 0 0 " + ip + "|31 " + ip + " L|bucket-0 30 " + ip + "|";
  const std::string healed = "VEK 92 2 0 0 " + ip + "|32 " + ip + "|bucket-0 30 " + ip + "|";
  Serve(300);

  alive.erase(31);  // found by the probes alone: no alert
  ASSERT_TRUE(Sees("No spare data bucket for bucket 1")) << coord->Output();
  EXPECT_EQ(TextOf(client.ReceiveStarting("VEK 92 ")), marked) << coord->Output();
  Tell(40, "VEK 6 0 1 41 6003 " + ip + " L");
  EXPECT_AWAIT(60, "VEK 61 0 x 1011 1 41 6003 " + ip);
  Tell(40, "VEK 6 0 1 43 7000 " + ip);  // its search waited out: it did not know
  EXPECT_EQ(TextOf(other.ReceiveStarting("VEK 92 ")), marked) << coord->Output();
  EXPECT_AWAIT(60, "VEK 61 0 x 1011 1 43 7000 " + ip);

  Hello(32);  // a spare: the rebuild goes on
  EXPECT_AWAIT(60, "VEK 71 0 032 1011 1 10000 " + ip + "|");
  bucketOf[32] = 1;
  Tell(60, "VEK 98 0 0");
  EXPECT_AWAIT(32, "VEK 111 1 1");
  EXPECT_EQ(TextOf(client.ReceiveStarting("VEK 92 ")), healed) << coord->Output();

  // The other client never got that table: its marked alert is answered by the bucket.
  Tell(40, "VEK 6 0 1 45 7000 " + ip + " L");
  EXPECT_AWAIT(32, "VEK 4 0 -1 1 20 45 7000 " + ip);
  EXPECT_EQ(TextOf(other.ReceiveStarting("VEK 92 ")), healed) << coord->Output();
  Serve(300);
  EXPECT_FALSE(Got(60, "VEK 61 ")) << "no degraded read of a bucket that serves";
  EXPECT_FALSE(Got(60, "VEK 31 "));
}

// A parity bucket that refuses an order (120) has it ordered again: the rebuild from the other
// parity bucket of the group, the read once the refusing one has had its pause (the other is
// rebuilding); a refusal from a parity bucket that was not given the order changes nothing.
TEST_F(CoordinatorTest, RefusedOrdersAreOrderedAgainFromAnotherParityBucket) {
  MakeFile(2, 2);
  Hello(32);
  Serve(300);
  alive.erase(31);
  EXPECT_AWAIT(60, "VEK 71 0 032 1011 1 10000 " + ip + "|");
  Tell(61, "VEK 120 61 71 0 -1 -1 0 -");
  EXPECT_TRUE(Sees("Refusal of order 71 by parity bucket 61 ignored")) << coord->Output();
  Tell(60, "VEK 120 60 71 0 -1 -1 0 -");
  EXPECT_AWAIT(61, "VEK 72 0 0 2 x 1011 x 11 032 1 10000 " + ip + "|");
  EXPECT_TRUE(Sees("parity bucket refused the order: the rebuild is ordered again (1 of 3)")) << coord->Output();
  Tell(60, "VEK 120 60 61 0 1 41 6003 " + ip);
  EXPECT_AWAIT(60, "VEK 61 0 x 1011 1 41 6003 " + ip);
  Tell(61, "VEK 98 0");
  EXPECT_TRUE(Sees("Group 0 rebuilt"));
}
