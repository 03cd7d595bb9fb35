// Outside input that does not parse, names something out of range or comes at the wrong time:
// one console line each, and the records, the parity reports and the replies stay as they were.
#include "tests/data_bucket/db_fixture.h"

namespace {
constexpr int kBucketEntity = 10;
}

class Malformed : public DataBucketTest {};

TEST_F(Malformed, BadMessagesAndTransfersChangeNothing) {
  StartBucket(kBucketEntity, {"--bucket", "0", "--level", "1"});
  SendParityList(kBucketEntity, {kObserver});
  ASSERT_TRUE(Insert(kBucketEntity, 0, 4, "four"));
  ASSERT_EQ(Reply("VEK 11 ").size(), 10u);
  ASSERT_NE(observer->ReceiveStarting("VEK 23 "), "");
  std::vector<std::string> header;
  std::string before, after;
  ASSERT_TRUE(BucketRanks(kBucketEntity, 0, 9, &header, &before));

  const std::string t = Tail();
  struct Case {
    std::string text;  // sent as a datagram, or over TCP when it starts with a digit
    std::string line;
  } cases[] = {
      {"VEK 2 0 -1 0 20 -1 minus T 0" + t, "refused: key -1"},
      {"VEK 2 0 -1 0 20 6 " + std::string(100, 'x') + " T 0" + t, "word longer than its room (field 8)"},
      {"VEK 2 0 -1 0 20 6 six T 0 0 " + ip, "refused: reply port"},
      {"VEK 2 0 -1 0 20 6 six T 0 7100 1.2.3", "refused: reply address"},
      {"VEK 2 5 -1 0 20 6 six T 0" + t, "refused: forward count"},
      {"VEK 3 0 -1 0 20 4", "missing (field 8)"},
      {"VEK 4 0 -1 0 20 99999999999" + t, "not a number (field 7)"},
      {"VEK x 1", "its id is not a number"},
      {"VEK 99 1", "Message 99 refused: not a data bucket message"},
      {"VEK 76 x", "Message 76 refused"},
      {"VEK 114 3 11 " + ip, "Split refused"},
      {"VEK 114 2 70000 " + ip, "Split refused"},
      {"VEK 112 2 7| " + ip + "|", "Parity bucket list refused"},
      {"VEK 112 9 7| " + ip + "|", "Parity bucket list refused"},
      {"VEK 111 5 1", "Assignment refused"},
      {"VEK 113 3 99999 " + ip, "Bucket entry refused"},
      {"VEK 73 0 5 40 9", "Range request refused: slot 9"},
      {"VEK 73 4 2 40 0", "Range request refused: ranks [4, 2]"},
      {"VEK 18 40 9 " + ip, "Contents request refused"},
      {"VEK 16 1 7 4", "Record request refused"},
      {"VEK 48 41 " + ip + " 7 0", "Parity bucket announcement refused"},
      {"VEK 50 fournis 10 7 6 six T 0 1", "Rebuilt record refused"},
      {"106 0 999 1|", "byte count 999"},
      {"106 0 4 1 3 x|", "0 added, 0 updated, 1 refused"},  // key 3 is not this bucket's
      {"101 7 8 1 5 five |", "Rebuilt slice from 7 refused"},
      {"107 0 0 0", "I don't know such Msge Id"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    size_t from = Bucket(kBucketEntity).Output().size();
    if (k.text[0] == 'V')
      ASSERT_TRUE(client->Send(k.text, Base(kBucketEntity)));
    else
      ASSERT_TRUE(TcpSendChunks(ip, Base(kBucketEntity) + 2, {k.text}));
    EXPECT_NE(Bucket(kBucketEntity).WaitFor(k.line, 5000, from), std::string::npos)
        << Bucket(kBucketEntity).Output().substr(from);
  }
  // Not the system's prefix: dropped without a word.
  size_t from = Bucket(kBucketEntity).Output().size();
  ASSERT_TRUE(client->Send("vek 2 0 -1 0 20 8 eight T 0" + t, Base(kBucketEntity)));
  ASSERT_TRUE(client->Send("VEK 1", Base(kBucketEntity)));
  ASSERT_NE(Bucket(kBucketEntity).WaitFor("\n\n Bucket 0, level 1: 1 Records", 5000, from), std::string::npos);
  EXPECT_EQ(Bucket(kBucketEntity).Output().find("eight", from), std::string::npos);

  // Nothing changed: the same record, no report, no reply.
  ASSERT_TRUE(BucketRanks(kBucketEntity, 0, 9, &header, &after));
  EXPECT_EQ(after, before);
  EXPECT_EQ(observer->Receive(300), "");
  EXPECT_EQ(client->Receive(300), "");
  ASSERT_TRUE(Search(kBucketEntity, 0, 4));
  std::vector<std::string> r = Reply("VEK 12 ");
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(r[2], "four");
}
