// Degraded reads with real programs: the coordinator, two data buckets and a parity bucket.
// Alerts whose bucket is not the one that holds the key: a client with a stale image names the
// bucket it addressed, while the key lives at the bucket that linear hashing gives now (the
// harness is the client). A lost bucket that the client has been told of (the real client).
#include "tests/client/client_session.h"
#include "tests/coordinator/coordinator_fixture.h"

namespace {
constexpr int kReplyPort = 7000;  // the harness client's reply socket, no entity's port
}  // namespace

TEST_F(CoordinatorTest, AlertsReadTheKeyFromTheBucketThatHoldsItNow) {
  blank.reset();  // the parity bucket binds the blank parity buckets' group port itself
  Start({"--buckets", "2", "--level", "1", "--probe-ms", "100", "--fail-ms", "1500", "--check-ms", "400"});
  Program pb(PARITY_BUCKET_BIN);
  ASSERT_NE(pb.WaitFor("Connected to Blank PBs Multicast Group"), std::string::npos) << pb.Output();
  // The first blank data bucket to say hello is bucket 0.
  auto db0 = std::make_unique<Program>(DATA_BUCKET_BIN, std::vector<std::string>{"--entity", "30", "--coordinator", ip});
  ASSERT_TRUE(Sees("Data bucket 0 is entity 30")) << coord->Output();
  auto db1 = std::make_unique<Program>(DATA_BUCKET_BIN, std::vector<std::string>{"--entity", "31", "--coordinator", ip});
  ASSERT_TRUE(Sees("File ready: 2 data buckets in 1 groups", 20000)) << coord->Output() << pb.Output();

  // File level 1: even keys at bucket 0 (entity 30), odd keys at bucket 1 (entity 31). Each
  // insert is acknowledged once the parity bucket holds it.
  FakePeer client(ip, kReplyPort);
  const std::string reply = " " + std::to_string(kReplyPort) + " " + ip;
  for (auto [key, entity] : {std::pair{4, 30}, std::pair{5, 31}}) {
    std::string k = std::to_string(key);
    ASSERT_TRUE(Peer(40).Send("VEK 2 0 -1 " + std::to_string(entity - 30) + " 20 " + k + " data" + k + " T 0" + reply,
                              6000 + 3 * entity, ip));
    EXPECT_NE(client.ReceiveStarting("VEK 11 0 -1 " + k + " ", 8000), "") << coord->Output();
  }

  db1.reset();  // bucket 1 dies; the coordinator has not noticed yet
  // The client's image had one bucket: it sent key 5 to bucket 0, which forwarded it to the dead
  // bucket 1, and the alert names bucket 0. The record comes back through the parity.
  Tell(40, "VEK 6 0 0 5" + reply);
  std::string record = TextOf(client.ReceiveStarting("VEK 52 ", 8000));
  EXPECT_EQ(Tokens(record), (std::vector<std::string>{"VEK", "52", "5", "data5"})) << coord->Output() << pb.Output();

  // An alert naming the dead bucket 1 for key 4, which bucket 0 holds: bucket 0 answers (12).
  Tell(40, "VEK 6 0 1 4" + reply);
  std::vector<std::string> t = Tokens(TextOf(client.ReceiveStarting("VEK 12 ", 8000)));
  ASSERT_GE(t.size(), 6u) << coord->Output();
  EXPECT_EQ(t[2], "data4");
  EXPECT_EQ(t[5], "0") << "answered by bucket " << t[5];
  // A key that no bucket holds is NotFound, from the bucket it belongs to.
  Tell(40, "VEK 6 0 1 6" + reply);
  t = Tokens(TextOf(client.ReceiveStarting("VEK 12 ", 8000)));
  ASSERT_GE(t.size(), 6u) << coord->Output();
  EXPECT_EQ(t[2], "NotFound");
  EXPECT_EQ(t[5], "0");
}

// A client that the coordinator has told of a loss reads the lost bucket's key without a search
// (the silent peer now at the dead bucket's ports receives none) and without its time-out; told
// of the rebuild, it reads from the bucket again. Real programs: the coordinator, two data
// buckets, a parity bucket, the client at its menu, and a spare started once the loss is known.
TEST_F(CoordinatorTest, AClientToldOfALossReadsThroughTheParityAtOnceAndGoesDirectOnceRebuilt) {
  blank.reset();
  Start({"--buckets", "2", "--level", "1", "--probe-ms", "100", "--fail-ms", "1000", "--check-ms", "400"});
  Program pb(PARITY_BUCKET_BIN);
  ASSERT_NE(pb.WaitFor("Connected to Blank PBs Multicast Group"), std::string::npos) << pb.Output();
  Program db0(DATA_BUCKET_BIN, {"--entity", "30", "--coordinator", ip});
  ASSERT_TRUE(Sees("Data bucket 0 is entity 30")) << coord->Output();
  auto db1 = std::make_unique<Program>(DATA_BUCKET_BIN, std::vector<std::string>{"--entity", "31", "--coordinator", ip});
  ASSERT_TRUE(Sees("File ready: 2 data buckets in 1 groups", 20000)) << coord->Output() << pb.Output();

  ScratchDir dir;
  dir.Write("param.txt", ImageBytes("fournis", 1, 0));  // odd keys at bucket 1
  Session c(dir.Path());
  ASSERT_TRUE(c.Menu({"0", ip}));
  ASSERT_TRUE(c.Next("\n Entity Number 1")) << c.Rest();
  ASSERT_TRUE(c.Menu({"9"}));
  ASSERT_TRUE(c.Next("\n\t1\t\t31\t" + ip + "\n*---")) << c.Rest();
  ASSERT_TRUE(c.Menu({"1", "1", "5", "five"}));
  ASSERT_TRUE(c.Next("key 5 inserted at bucket 1")) << c.Rest() << coord->Output();

  db1.reset();  // SIGKILL
  FakePeer dead(31);  // what is still sent to the dead bucket's ports
  ASSERT_TRUE(dead.Ok());
  ASSERT_TRUE(c.Next("\n\t1\t\t31\t" + ip + "\tlost: read through its parity")) << c.Rest() << coord->Output();
  ASSERT_TRUE(c.Menu({"1", "2", "5"}));
  ASSERT_TRUE(c.Next("\n Data Bucket 1 is lost: the record is read through its parity")) << c.Rest();
  ASSERT_TRUE(c.Next("\nKey: 5\nData: five\n Time to Recover Record = ")) << c.Rest() << pb.Output();
  EXPECT_EQ(c.prog.Count("Search Time-out Elapsed"), 0);
  for (std::string d = dead.Receive(100); !d.empty(); d = dead.Receive(100))
    EXPECT_NE(TextOf(d).rfind("VEK 4 ", 0), 0u) << "a search reached the dead bucket";

  Program spare(DATA_BUCKET_BIN, {"--entity", "32", "--coordinator", ip});
  ASSERT_TRUE(c.Next("\n\t1\t\t32\t" + ip + "\n*---", 20000)) << c.Rest() << coord->Output();
  ASSERT_TRUE(c.Menu({"1", "2", "5"}));
  ASSERT_TRUE(c.Next("\nKey: 5\nData: five\nFrom Data Bucket: 1\n\n Please Choose one Option")) << c.Rest();
  EXPECT_EQ(c.prog.Count("is lost"), 1);
}
