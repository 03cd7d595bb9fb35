// The single record operations: each message field by field at the bucket that the image
// gives, the image kept in param.txt and its adjustments, and the look-up with its answer,
// its time-out, its alert and the recovered record.
#include <gtest/gtest.h>

#include <memory>

#include "tests/client/client_session.h"

namespace {
std::vector<std::string> WithReplyAddress(std::vector<std::string> t) {
  t.push_back("6060");
  t.push_back(HostAddress());
  return t;
}

// Data buckets 0 to 4 of the table, entities 10 to 14.
struct FiveBuckets {
  FiveBuckets() {
    for (int b = 0; b < 5; b++) peer[b] = std::make_unique<FakePeer>(10 + b);
  }
  bool Announce(Session& c) {
    return c.Ready() && SendTable(coord, kClientPort, 0, {10, 11, 12, 13, 14}) && c.Next("\n\n 5 Data Buckets Created.");
  }
  std::unique_ptr<FakePeer> peer[5];
  FakePeer coord{0};
};
}  // namespace

class ClientRecords : public ProcessTest {};

TEST_F(ClientRecords, EachOperationReachesTheBucketOfTheImageFieldByFieldAndSaysHowItWent) {
  ScratchDir dir;
  dir.Write("param.txt", ImageBytes("fournis", 2, 1));  // left by an earlier run
  Session c(dir.Path());
  FiveBuckets buckets;
  ASSERT_TRUE(buckets.Announce(c));

  // What the bucket receives, and its answer: "ack" for an 11 that echoes key and zone.
  struct Exchange {
    int bucket;
    std::vector<std::string> sent;
    std::string reply;
  };
  struct Case {
    std::vector<std::string> typed;
    std::vector<Exchange> exchanges;
    std::string printed;  // what the client then prints
  } cases[] = {
      // 12 AND 3 = 0 lies below the split pointer 1: 12 AND 7 = 4. Inserts and updates travel
      // in send zones (the first free one; a released zone goes to the back of the queue).
      {{"1", "1", "12", "alpha"},
       {{4, WithReplyAddress({"VEK", "2", "0", "-1", "4", "20", "12", "alpha", "T", "0"}), "ack"}},
       "\n Data (< 100 char)?\t\nAck key 12 (->free pos 0)\n key 12 inserted at bucket 4"},
      // An update asks for the acknowledgement: 11 says updated, 77 says the key is missing.
      {{"1", "4", "13", "beta"},
       {{1, WithReplyAddress({"VEK", "3", "0", "-1", "1", "20", "13", "beta", "1", "1"}), "ack"}},
       "\n key 13 updated at bucket 1"},
      {{"1", "4", "17", "gone"},
       {{1, WithReplyAddress({"VEK", "3", "0", "-1", "1", "20", "17", "gone", "1", "2"}), "VEK 77 17 2"}},
       "\n key 17 not found at bucket 1: nothing updated"},
      {{"1", "2", "6"}, {{2, WithReplyAddress({"VEK", "4", "0", "-1", "2", "20", "6"}), "VEK 12 gamma 2 6 2 0 0 1.2.3.4"}},
       "\n Key?\t\nKey: 6\nData: gamma\nFrom Data Bucket: 2\n\n Please Choose one Option"},
      {{"1", "2", "7"},
       {{3, WithReplyAddress({"VEK", "4", "0", "-1", "3", "20", "7"}), "VEK 12 NotFound 2 7 3 0 0 1.2.3.4"}},
       "\n Key?\t\nRecord with Key-field 7 is Not Found.\n\n Please Choose one Option"},
      // A delete gets no answer: a look-up before it and one after it say how it went.
      {{"1", "3", "6"},
       {{2, WithReplyAddress({"VEK", "4", "0", "-1", "2", "20", "6"}), "VEK 12 gamma 2 6 2 0 0 1.2.3.4"},
        {2, WithReplyAddress({"VEK", "5", "0", "-1", "2", "20", "6", "T"}), ""},
        {2, WithReplyAddress({"VEK", "4", "0", "-1", "2", "20", "6"}), "VEK 12 NotFound 2 6 2 0 0 1.2.3.4"}},
       "\nRecord with Key-field 6 is Not Found.\n key 6 deleted at bucket 2"},
      {{"1", "3", "7"},
       {{3, WithReplyAddress({"VEK", "4", "0", "-1", "3", "20", "7"}), "VEK 12 NotFound 2 7 3 0 0 1.2.3.4"}},
       "\nRecord with Key-field 7 is Not Found.\n key 7 not found at bucket 3: nothing deleted"},
      // Key -1 marks an empty rank: refused at the prompt, which asks again. A negative key is
      // addressed by its low bits.
      {{"1", "3", "-1", "-5"},
       {{3, WithReplyAddress({"VEK", "4", "0", "-1", "3", "20", "-5"}), "VEK 12 NotFound 2 -5 3 0 0 1.2.3.4"}},
       "\n Key?\t\n key -1 is refused: it marks an empty rank (type another key)\n Key?\t"
       "\nRecord with Key-field -5 is Not Found.\n key -5 not found at bucket 3: nothing deleted"},
      // Another number at the operation's prompt goes back to the menu, and says so.
      {{"1", "9"}, {}, "\tBack: \n\n Operation 9 is not one of 1 to 5: back to the menu\n\n Please Choose one Option"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("operation " + k.typed[1] + (k.typed.size() > 2 ? ", key " + k.typed[2] : ""));
    ASSERT_TRUE(c.Menu(k.typed));
    for (const Exchange& x : k.exchanges) {
      std::string got = buckets.peer[x.bucket]->Receive();
      ASSERT_EQ(got.size(), 400u);
      std::vector<std::string> t = Tokens(TextOf(got));
      ASSERT_EQ(t, x.sent);
      if (x.reply == "ack") {
        ASSERT_TRUE(Acknowledge(*buckets.peer[x.bucket], t));
      } else if (!x.reply.empty()) {
        ASSERT_TRUE(buckets.peer[x.bucket]->Send(x.reply, kClientPort));
      }
    }
    EXPECT_TRUE(c.Next(k.printed)) << c.Rest();
  }
  EXPECT_EQ(c.prog.Output().find("Time-out"), std::string::npos);
  EXPECT_EQ(c.prog.Output().find("Re-sending"), std::string::npos);
  EXPECT_EQ(c.prog.ReadFile("param.txt"), ImageBytes("fournis", 2, 1));
}

TEST_F(ClientRecords, TheFirstAddressComputationResetsAnImageOfAnotherFileOrOfAnImpossibleLevel) {
  struct Case {
    const char* name;
    std::string param;  // "" for none
    const char* key;
    std::string printed;
    int bucket;  // -1: no send
  } cases[] = {
      {"fresh directory", "", "12345", "", 0},
      {"image of another file", ImageBytes("autre", 3, 2), "13", "", 0},
      {"level beyond 30", ImageBytes("fournis", 40, 0), "13",
       "\n Image level 40 refused (levels are 0 to 30): image reset to level 0", 0},
      // Level 30 is accepted; its buckets lie beyond the addressing table.
      {"level 30", ImageBytes("fournis", 30, 5), "1073741823",
       "\n No address for Data Bucket 1073741823: the addressing table holds buckets 0 to 99", -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ScratchDir dir;
    if (!k.param.empty()) dir.Write("param.txt", k.param);
    Session c(dir.Path());
    FiveBuckets buckets;
    ASSERT_TRUE(buckets.Announce(c));
    ASSERT_TRUE(c.Menu({"1", "1", k.key, "data"}));
    if (!k.printed.empty()) {
      EXPECT_TRUE(c.Next(k.printed)) << c.Rest();
    }
    if (k.bucket < 0) continue;
    std::vector<std::string> sent = Tokens(TextOf(buckets.peer[k.bucket]->Receive()));
    ASSERT_GT(sent.size(), 6u);
    EXPECT_EQ(sent[4], std::to_string(k.bucket));
    EXPECT_EQ(sent[6], k.key);
    EXPECT_EQ(c.prog.ReadFile("param.txt"), ImageBytes("fournis", 0, 0));
  }
}

TEST_F(ClientRecords, AcknowledgementsAdjustTheImageInParamTxt) {
  Session c;
  FakePeer bucket(10);
  ASSERT_TRUE(c.Ready());
  ASSERT_TRUE(SendTable(bucket, kClientPort, 0, {10}));
  ASSERT_TRUE(c.Next("\n\n 1 Data Buckets Created."));
  ASSERT_TRUE(c.Menu({"1", "1", "1", "one"}));  // writes the name of the file
  ASSERT_FALSE(bucket.Receive().empty());
  ASSERT_TRUE(c.FileBecomes("param.txt", ImageBytes("fournis", 0, 0)));

  struct Case {
    std::string ack;       // message 11
    std::string printed;   // "" when the entry stays as it was
    int level, split;
  } cases[] = {
      {"VEK 11 0 3 1 2 0 10 30 10.0.0.1", "\nImage Adjustement Message --> New Data Bucket { 10, 30, 10.0.0.1 }", 2, 3},
      {"VEK 11 0 3 1 3 0 11 31 10.0.0.2", "\nImage Adjustement Message --> New Data Bucket { 11, 31, 10.0.0.2 }", 3, 0},
      {"VEK 11 0 1 1 0 0 12 32 10.0.0.3", "\nImage Adjustement Message --> New Data Bucket { 12, 32, 10.0.0.3 }", 1, 0},
      // Entry 10 keeps its address: only the level and the split pointer change.
      {"VEK 11 0 4 1 5 0 10 40 10.0.0.1", "", 3, 6},
      // Entry 10 keeps its entity number.
      {"VEK 11 0 2 1 0 0 10 30 10.0.0.9", "", 1, 1},
      // A new entity and a new address replace the entry again.
      {"VEK 11 0 3 1 3 0 10 41 10.0.0.4", "\nImage Adjustement Message --> New Data Bucket { 10, 41, 10.0.0.4 }", 3, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.ack);
    ASSERT_TRUE(bucket.Send(k.ack, kClientPort));
    ASSERT_TRUE(c.Next("\nAck key 1 (->free pos 0)")) << c.Rest();
    if (!k.printed.empty()) {
      EXPECT_TRUE(c.Next(k.printed)) << c.Rest();
    }
    EXPECT_TRUE(c.FileBecomes("param.txt", ImageBytes("fournis", k.level, k.split)));
  }
  EXPECT_EQ(c.prog.Count("Image Adjustement Message"), 4);
  // Known buckets: entry 0 from the table, then four replacements. Bucket 4 is known though
  // its entry is empty: the content request fails at the send.
  ASSERT_TRUE(c.Menu({"6", "4"}));
  EXPECT_TRUE(c.Next("\nError sending data to socket - " + std::to_string(ProgramInvalidArgumentError()) +
                     "\nMsge VEK 1 to DB 4 [port 6000, IPadr ]")) << c.Rest();
  ASSERT_TRUE(c.Menu({"6", "5"}));
  EXPECT_TRUE(c.Next("\n This bucket doesn't exist to my file image.")) << c.Rest();
}

// Entry 0 is the coordinator; the table names bucket 0's own server behind its entries. Bucket
// 0's requests go there (no coordinator needed to reach it); the alert still goes to entry 0.
TEST_F(ClientRecords, BucketZeroIsReachedAtItsOwnServerOnceTheTableNamesIt) {
  ScratchDir dir;
  dir.Write("param.txt", ImageBytes("fournis", 1, 0));
  Session c(dir.Path());
  FakePeer coord(0);
  FakePeer zero(10);
  ASSERT_TRUE(c.Ready());
  ASSERT_TRUE(coord.Send("VEK 92 2 0 0 " + HostAddress() + "|11 " + HostAddress() + "|bucket-0 10 " + HostAddress() +
                             "|",
                         kClientPort));
  ASSERT_TRUE(c.Next("\n\n 2 Data Buckets Created."));

  ASSERT_TRUE(c.Menu({"1", "2", "8"}));
  EXPECT_EQ(Tokens(TextOf(zero.Receive())), WithReplyAddress({"VEK", "4", "0", "-1", "0", "20", "8"}));
  ASSERT_TRUE(c.Next("\n Alerting the Coordinator, possible failure of Data Bucket 0")) << c.Rest();
  EXPECT_EQ(Tokens(TextOf(coord.ReceiveStarting("VEK 6 "))), WithReplyAddress({"VEK", "6", "0", "0", "8"}));
  EXPECT_EQ(TextOf(zero.Receive(200)), "") << "the alert is the coordinator's";
}

TEST_F(ClientRecords, ALookUpWithoutAnswerAlertsEntryZeroAndPrintsTheTimingsOfTheRecoveredRecord) {
  ScratchDir dir;
  dir.Write("param.txt", ImageBytes("fournis", 3, 0));
  Session c(dir.Path());
  FakePeer coord(0);
  FakePeer silent(15);
  ASSERT_TRUE(c.Ready());
  FakePeer silentThree(13);
  ASSERT_TRUE(coord.Send("VEK 92 6 0 0 " + HostAddress() + "|11 1.1.1.1|12 1.1.1.1|13 " + HostAddress() +
                             "|14 1.1.1.1|15 " + HostAddress() + "|",
                         kClientPort));
  ASSERT_TRUE(c.Next("\n\n 6 Data Buckets Created."));

  ASSERT_TRUE(c.Menu({"1", "2", "5"}));
  EXPECT_EQ(Tokens(TextOf(silent.Receive())), WithReplyAddress({"VEK", "4", "0", "-1", "5", "20", "5"}));
  int64_t searched = TestNowMs();
  ASSERT_TRUE(c.Next("\n Key?\t\n Search Time-out Elapsed, \n Alerting the Coordinator, possible failure of Data Bucket 5"))
      << c.Rest();
  EXPECT_GE(TestNowMs() - searched, 1900);
  // Bucket 5 is in group 1.
  EXPECT_EQ(Tokens(TextOf(coord.ReceiveStarting("VEK 6 "))), WithReplyAddress({"VEK", "6", "1", "5", "5"}));

  FakePeer parity(40);
  ASSERT_TRUE(parity.Send("VEK 52 5 recovered", kClientPort));
  ASSERT_TRUE(c.Next("\nReply: VEK 52 5 recovered\nKey: 5\nData: recovered\n Time to Recover Record = ")) << c.Rest();
  ASSERT_TRUE(c.Next(" sec\n Time to Get Reply = "));
  int recover = std::stoi(c.prog.Output().substr(c.prog.Output().rfind("Record = ") + 9));
  int reply = std::stoi(c.Rest());
  EXPECT_GE(recover, 0);
  EXPECT_LT(recover, 4000);
  EXPECT_GE(reply, 2000);
  EXPECT_GE(reply, recover);

  // No record comes back: the look-up ends 4000 ms after its alert without a further line.
  ASSERT_TRUE(c.Menu({"1", "2", "3"}));
  EXPECT_EQ(Tokens(TextOf(silentThree.Receive())), WithReplyAddress({"VEK", "4", "0", "-1", "3", "20", "3"}));
  ASSERT_TRUE(c.Next("\n Search Time-out Elapsed, \n Alerting the Coordinator, possible failure of Data Bucket 3"))
      << c.Rest();
  int64_t alerted = TestNowMs();
  // Bucket 3 is in group 0.
  EXPECT_EQ(Tokens(TextOf(coord.ReceiveStarting("VEK 6 "))), WithReplyAddress({"VEK", "6", "0", "3", "3"}));
  // A late record of the earlier look-up is printed but does not end this one's wait.
  ASSERT_TRUE(parity.Send("VEK 52 5 late", kClientPort));
  ASSERT_TRUE(c.Next("\nReply: VEK 52 5 late\nKey: 5\nData: late")) << c.Rest();
  ASSERT_TRUE(c.Next("\n\n Please Choose one Option"));
  EXPECT_GE(TestNowMs() - alerted, 4800) << "the 4000 ms wait for the record, then the menu's pause";
  EXPECT_EQ(c.prog.Count("\n Time to Recover Record"), 1);
}

// The coordinator's table marks bucket 1 lost: a look-up of its key alerts entry 0 at once (the
// alert carries the mark) and sends the bucket no search; whoever answers the alert ends the
// wait, the parity (52) or a bucket that the coordinator passed the search on to (12). A table
// without the mark sends the look-ups straight to the bucket again.
TEST_F(ClientRecords, ABucketMarkedLostIsReadThroughTheAlertWithoutASearch) {
  ScratchDir dir;
  dir.Write("param.txt", ImageBytes("fournis", 1, 0));  // odd keys at bucket 1
  Session c(dir.Path());
  FakePeer coord(0);
  FakePeer bucket(11);
  FakePeer parity(40);
  ASSERT_TRUE(c.Ready());
  const std::string host = HostAddress();
  ASSERT_TRUE(coord.Send("VEK 92 2 0 0 " + host + "|11 " + host + " L|", kClientPort));
  ASSERT_TRUE(c.Next("\n\t1\t\t11\t" + host + "\tlost: read through its parity")) << c.Rest();

  struct Case {
    std::string key;
    std::string answer;   // the alert's answer, from the parity (52) or from a bucket (12)
    std::string printed;  // after the look-up's own line
  } cases[] = {
      {"5", "VEK 52 5 rebuilt", "\nReply: VEK 52 5 rebuilt\nKey: 5\nData: rebuilt\n Time to Recover Record = "},
      // The bucket was rebuilt and the table that says so was lost: the search is passed on.
      {"7", "VEK 12 seven 2 7 1 0 0 " + host, "\nKey: 7\nData: seven\nFrom Data Bucket: 1\n Time to Recover Record = "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("key " + k.key);
    ASSERT_TRUE(c.Menu({"1", "2", k.key}));
    ASSERT_TRUE(c.Next("\n Key?\t\n Data Bucket 1 is lost: the record is read through its parity")) << c.Rest();
    std::vector<std::string> marked = WithReplyAddress({"VEK", "6", "0", "1", k.key});
    marked.push_back("L");
    EXPECT_EQ(Tokens(TextOf(coord.ReceiveStarting("VEK 6 "))), marked);
    ASSERT_TRUE((k.answer.rfind("VEK 52", 0) == 0 ? parity : bucket).Send(k.answer, kClientPort));
    EXPECT_TRUE(c.Next(k.printed)) << c.Rest();
  }
  // A delete cannot be done while the bucket is lost: nothing is sent, and the client says so.
  ASSERT_TRUE(c.Menu({"1", "3", "9"}));
  EXPECT_TRUE(c.Next("\n Key?\t\n bucket 1 is lost: nothing deleted until it is rebuilt")) << c.Rest();
  EXPECT_EQ(bucket.Receive(100), "") << "no request ever went to the lost bucket";

  ASSERT_TRUE(SendTable(coord, kClientPort, 0, {0, 11}));
  ASSERT_TRUE(c.Next("\n\t1\t\t11\t" + host + "\n*---")) << c.Rest();
  ASSERT_TRUE(c.Menu({"1", "2", "5"}));
  EXPECT_EQ(Tokens(TextOf(bucket.Receive())), WithReplyAddress({"VEK", "4", "0", "-1", "1", "20", "5"}));
  ASSERT_TRUE(bucket.Send("VEK 12 back 2 5 1 0 0 " + host, kClientPort));
  EXPECT_TRUE(c.Next("\nKey: 5\nData: back\nFrom Data Bucket: 1\n\n Please Choose one Option")) << c.Rest();

  // Unmarked and silent: the search times out, the alert follows without the mark, and the
  // answer of the bucket the coordinator passed the search on to ends the look-up.
  ASSERT_TRUE(c.Menu({"1", "2", "3"}));
  EXPECT_EQ(Tokens(TextOf(bucket.Receive())), WithReplyAddress({"VEK", "4", "0", "-1", "1", "20", "3"}));
  EXPECT_EQ(Tokens(TextOf(coord.ReceiveStarting("VEK 6 "))), WithReplyAddress({"VEK", "6", "0", "1", "3"}));
  ASSERT_TRUE(bucket.Send("VEK 12 three 2 3 1 0 0 " + host, kClientPort));
  EXPECT_TRUE(c.Next("\nKey: 3\nData: three\nFrom Data Bucket: 1\n Time to Recover Record = ")) << c.Rest();
  ASSERT_TRUE(c.Next("\n\n Please Choose one Option")) << c.Rest();
  EXPECT_EQ(c.prog.Count("Search Time-out Elapsed"), 1);
}
