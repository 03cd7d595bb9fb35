// Bulk insert and the update test with send zones: the generated data, the sending credit of
// five zones, their release by messages 11 and 77, the re-sending at 5 s and 10 s and the
// give-up, and a run that starts while zones of an earlier run still await acknowledgement.
#include <gtest/gtest.h>

#include <map>

#include "tests/client/client_session.h"

namespace {
// A client whose bucket 0 is the fake data bucket entity 10.
struct BulkSetup {
  BulkSetup() : bucket(10) {}
  // Waiting for the printed line proves that the table was applied, so a test's first insert
  // already has an address for bucket 0.
  bool Start() { return c.Ready() && SendTable(bucket, kClientPort, 0, {10}) && c.Next("\n\n 1 Data Buckets Created."); }
  // The next insert: its tokens ({} on time-out).
  std::vector<std::string> NextInsert(int ms = 5000) { return Tokens(TextOf(bucket.Receive(ms))); }
  // Token 6 of an insert is its key and token 9 its zone; both go back so that the client can
  // match them. The -1 makes the client leave its image unadjusted.
  bool Ack(const std::vector<std::string>& insert) {
    return bucket.Send("VEK 11 0 -1 " + insert[6] + " 0 " + insert[9] + " 0 0 0.0.0.0", kClientPort);
  }
  Session c;
  FakePeer bucket;
};

std::string Repeat(const std::string& s, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; i++) out += s;
  return out;
}

// Stops before the elapsed time, which varies; the tests pick the output up again at " seconds".
const char kRunEnd[] = "\n\n Messaging Time between Client and Data Buckets ";
}  // namespace

class ClientBulk : public ProcessTest {};

TEST_F(ClientBulk, GeneratesKeysAndDataFieldByFieldAndSendsNothingForNoInsertion) {
  BulkSetup s;
  ASSERT_TRUE(s.Start());

  // The answers are option 2, then the count, the first key and the step.
  ASSERT_TRUE(s.c.Menu({"2", "0", "1", "1"}));
  ASSERT_TRUE(s.c.Next("\n Number of Insertions?\t\n First Key?\t\n Step between Keys?\t"));
  ASSERT_TRUE(s.c.Next(kRunEnd));
  ASSERT_TRUE(s.c.Next(" seconds\n 0 Not Sent Messages\n 0 Re-sent Messages"));
  EXPECT_EQ(s.bucket.Receive(300), "");

  // Keys i * S + K0: 10, 5, 0; zones taken in queue order.
  ASSERT_TRUE(s.c.Menu({"2", "3", "10", "-5"}));
  const char* keys[] = {"10", "5", "0"};
  for (int i = 0; i < 3; i++) {
    std::vector<std::string> t = s.NextInsert();
    std::string key = keys[i];
    // Copies are added while the text is under 95 characters: 47 copies of "10" make 94, so a 48th
    // brings it to 96.
    std::string data = key == "0" ? Repeat("0", 95) : key == "5" ? Repeat("5", 95) : Repeat("10", 48);
    EXPECT_EQ(t, (std::vector<std::string>{"VEK", "2", "0", "-1", "0", "20", key, data, "T", std::to_string(i), "6060",
                                           HostAddress()}));
    ASSERT_EQ(t.size(), 12u);
    ASSERT_TRUE(s.Ack(t));
    EXPECT_TRUE(s.c.Next("\nSending insert key " + key + " to 0")) << s.c.Rest();
  }
  ASSERT_TRUE(s.c.Next(kRunEnd));

  // The data: the key's text repeated while shorter than 95 characters, never more than 99.
  struct Case {
    const char* key;
    std::string data;
  } cases[] = {
      {"7", Repeat("7", 95)},
      {"123", Repeat("123", 32)},  // 31 repetitions are 93 characters, one more makes 96
      {"12345", Repeat("12345", 19)},
      {"1234567890", Repeat("1234567890", 10).substr(0, 99)},
      {"-2147483648", Repeat("-2147483648", 9)},
  };
  // For the ten-digit key, nine copies are 90 characters and the tenth makes 100, so one is cut.
  // The eleven-character key reaches 99 with nine copies and loses nothing.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.key);
    ASSERT_TRUE(s.c.Menu({"2", "1", k.key, "1"}));
    std::vector<std::string> t = s.NextInsert();
    ASSERT_EQ(t.size(), 12u);
    EXPECT_EQ(t[6], k.key);
    EXPECT_EQ(t[7], k.data);
    // Frees the zone before the next case; left waiting, its insert would be sent again and could
    // be taken for a later case's datagram.
    ASSERT_TRUE(s.Ack(t));
    ASSERT_TRUE(s.c.Next(kRunEnd));
  }
}

TEST_F(ClientBulk, FiveZonesAwaitAcknowledgementAndOnlyARealReleaseFreesOne) {
  BulkSetup s;
  ASSERT_TRUE(s.Start());
  // Seven insertions are two more than the five zones, so the run has to stop and wait for
  // releases.
  ASSERT_TRUE(s.c.Menu({"2", "7", "0", "1"}));
  for (int zone = 0; zone < 5; zone++) {
    std::vector<std::string> t = s.NextInsert();
    ASSERT_EQ(t.size(), 12u);
    EXPECT_EQ(t[9], std::to_string(zone));
  }
  EXPECT_EQ(s.bucket.Receive(500), "") << "a sixth insert left with five awaiting acknowledgement";

  // Zone 2 acknowledged: one insert more, in zone 2. The same acknowledgement again, now that
  // zone 2 holds key 5, frees nothing.
  ASSERT_TRUE(s.bucket.Send("VEK 11 0 -1 2 0 2 0 0 0.0.0.0", kClientPort));
  std::vector<std::string> sixth = s.NextInsert();
  ASSERT_EQ(sixth.size(), 12u);
  // Keys start at 0 with step 1, so the sixth insert carries key 5.
  EXPECT_EQ(sixth[6], "5");
  EXPECT_EQ(sixth[9], "2");
  ASSERT_TRUE(s.bucket.Send("VEK 11 0 -1 2 0 2 0 0 0.0.0.0", kClientPort));
  // The line is printed for both acknowledgements, though the second frees nothing. Waiting for
  // the two lines shows that both were handled before the silence below is measured.
  ASSERT_TRUE(s.c.Next("\nAck key 2 (->free pos 2)"));
  ASSERT_TRUE(s.c.Next("\nAck key 2 (->free pos 2)"));
  EXPECT_EQ(s.bucket.Receive(500), "") << "a repeated acknowledgement freed a zone";

  // Message 77 releases without a word.
  ASSERT_TRUE(s.bucket.Send("VEK 77 0 0", kClientPort));
  std::vector<std::string> seventh = s.NextInsert();
  ASSERT_EQ(seventh.size(), 12u);
  EXPECT_EQ(seventh[6], "6");
  EXPECT_EQ(seventh[9], "0");
  ASSERT_TRUE(s.c.Next(kRunEnd));
  ASSERT_TRUE(s.c.Next(" seconds\n 0 Not Sent Messages\n 0 Re-sent Messages"));
  // Still two, which shows that message 77 released its zone without printing the line.
  EXPECT_EQ(s.c.prog.Count("\nAck key"), 2);
}

TEST_F(ClientBulk, ASilentBucketCostsEachMessageTwoResendingsAtFiveAndTenSecondsThenAGiveUp) {
  BulkSetup s;
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(s.c.Menu({"2", "7", "0", "1"}));
  int64_t start = TestNowMs();
  std::map<std::string, std::vector<std::pair<int64_t, std::string>>> sent;  // key -> (time, datagram)
  // Keys 0 to 4 are sent three times each, which makes 15, and keys 5 and 6 once each before the
  // run ends.
  for (int n = 0; n < 17; n++) {
    std::string d = s.bucket.Receive(15000);
    ASSERT_FALSE(d.empty()) << "datagram " << n << " never came\n" << s.c.Rest();
    sent[Tokens(TextOf(d))[6]].push_back({TestNowMs() - start, d});
  }
  ASSERT_TRUE(s.c.Next(kRunEnd));
  // The five given-up keys count as not sent, with two re-sendings each. Keys 5 and 6 still await
  // an answer when the run ends and appear in neither figure.
  ASSERT_TRUE(s.c.Next(" seconds\n 5 Not Sent Messages\n 10 Re-sent Messages")) << s.c.Rest();

  int64_t lastResend = 0;
  for (int key = 0; key < 5; key++) {
    SCOPED_TRACE(key);
    const auto& v = sent[std::to_string(key)];
    ASSERT_EQ(v.size(), 3u);
    EXPECT_LT(v[0].first, 2000);
    // The bounds allow 200 ms below the nominal 5 s and 10 s and 2.5 s above them, to absorb
    // scheduling and polling delays.
    EXPECT_GE(v[1].first - v[0].first, 4800);
    EXPECT_LE(v[1].first - v[0].first, 7500);
    EXPECT_GE(v[2].first - v[0].first, 9800);
    EXPECT_LE(v[2].first - v[0].first, 12500);
    EXPECT_EQ(v[1].second, v[0].second) << "a re-sending is the same 400 bytes";
    EXPECT_EQ(v[2].second, v[0].second);
    EXPECT_EQ(s.c.prog.Count("\nRe-sending insert key " + std::to_string(key) + " to 0"), 2);
    lastResend = std::max(lastResend, v[2].first);
  }
  // The give-ups free the zones for the last two inserts.
  for (const char* key : {"5", "6"}) {
    const auto& v = sent[key];
    ASSERT_EQ(v.size(), 1u) << key;
    // No zone is free until the first give-up, so neither key can leave before about 10 s.
    EXPECT_GE(v[0].first, 9800) << key;
  }
}

TEST_F(ClientBulk, ARunStartedWhileZonesStillAwaitAcknowledgementWaitsForARealRelease) {
  BulkSetup s;
  ASSERT_TRUE(s.Start());
  // Five inserts take all five zones, key 100 + i in zone i. The run ends without waiting for
  // their acknowledgements.
  ASSERT_TRUE(s.c.Menu({"2", "5", "100", "1"}));
  for (int i = 0; i < 5; i++) ASSERT_EQ(s.NextInsert().size(), 12u);
  ASSERT_TRUE(s.c.Next(kRunEnd));

  ASSERT_TRUE(s.c.Menu({"2", "1", "200", "1"}));
  // Once the last prompt is out the new run has its answers, so the silence that follows comes
  // from waiting for a zone.
  ASSERT_TRUE(s.c.Next("\n Step between Keys?\t"));
  EXPECT_EQ(s.bucket.Receive(800), "") << "the new run took a zone that still awaits its acknowledgement";
  // Key 103 is the one held in zone 3; the pair must match for the zone to be freed.
  ASSERT_TRUE(s.bucket.Send("VEK 11 0 -1 103 0 3 0 0 0.0.0.0", kClientPort));
  std::vector<std::string> t = s.NextInsert();
  ASSERT_EQ(t.size(), 12u);
  EXPECT_EQ(t[6], "200");
  EXPECT_EQ(t[9], "3");
  ASSERT_TRUE(s.c.Next(kRunEnd));
}

TEST_F(ClientBulk, TheUpdateTestWithZonesSendsItsUpdatesToTheTypedBucket) {
  BulkSetup s;
  ASSERT_TRUE(s.Start());
  FakePeer bucketOne(11);
  // Starting at entry 1 adds the second bucket and leaves entry 0 with the first peer.
  ASSERT_TRUE(SendTable(s.bucket, kClientPort, 1, {11}));
  ASSERT_TRUE(s.c.Next("\n\n 2 Data Buckets Created."));
  // The answers are bucket 1, 4 existing buckets and 3 updates. The typed 4 sets the key spacing,
  // although the table holds only two entries.
  ASSERT_TRUE(s.c.Menu({"20", "1", "4", "3"}));
  for (int j = 1; j <= 3; j++) {
    std::vector<std::string> t = Tokens(TextOf(bucketOne.Receive()));
    // Typed bucket plus typed count times j: 5, 9 and 13.
    int key = 1 + 4 * j;
    std::string data;
    // For key 5 the text runs 6, 7, 8, 9, 10 and so on up to 54: four single digits and 45 pairs
    // make exactly 94 characters.
    for (int k = key + 1; data.size() < 94; k++) data += std::to_string(k);  // behind a blank
    EXPECT_EQ(t, (std::vector<std::string>{"VEK", "3", "0", "-1", "1", "20", std::to_string(key), data, "1",
                                           std::to_string(j - 1), "6060", HostAddress()}));
  }
  EXPECT_EQ(bucketOne.Receive(300), "");
  // The run reports its end although no update was acknowledged: it waits for free zones, not for
  // answers.
  ASSERT_TRUE(s.c.Next("\n Which Data Bucket?\t\n How many Data Buckets exist? \n How Many Update Queries?  "
                       "\nTime to update 3 records from DB 1 is "));
  ASSERT_TRUE(s.c.Next(" sec\nNumber of not sent messages: 0\nNumber of re-sent messages: 0"));
}
