// What parity creation and recovery ask of a data bucket, answered in the formats they read:
// the whole contents (18 -> 104), a slice (44 -> 105), the data fields of ranks (73 -> 103), one
// record (16 -> 17); a parity bucket announced by 48 hears of later changes; and a spare that
// receives rebuilt records (50, 101) serves them at their ranks once assigned, its bulk port
// held by no idle or stalled sender.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/net.h"
#include "tests/data_bucket/db_fixture.h"

namespace {
constexpr int kBucketEntity = 10;
constexpr int kAnnounced = 41;
}  // namespace

class Transfers : public DataBucketTest {};

TEST_F(Transfers, CreationAndRecoveryRequestsAreAnsweredInTheirFormats) {
  StartBucket(kBucketEntity, {"--bucket", "2", "--level", "2"});
  SendParityList(kBucketEntity, {-1, kObserver});
  for (auto [key, word] : {std::pair<int, const char*>{2, "two"}, {6, "six"}, {10, "ten"}}) {
    ASSERT_TRUE(Insert(kBucketEntity, 2, key, word));
    ASSERT_EQ(Reply("VEK 11 ").size(), 10u);
  }
  struct Case {
    std::string request;
    std::string header;
    std::string data;
  } cases[] = {
      {"VEK 18 40 1 " + ip, "104 2 19 2", "2 two|6 six|10 ten|"},
      {"VEK 44 1 2 1 2", "105 2 13 1 2 3", "6 six|10 ten|"},
      {"VEK 73 1 9 1 3", "103 2 200 0 3 3", Field("six") + Field("ten")},
      {"VEK 73 5 9 1 0", "103 2 0 0 0 3", ""},  // past the last rank: an empty range
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.request);
    ASSERT_TRUE(observer->Send(k.request, Base(kBucketEntity)));
    std::string bytes;
    ASSERT_TRUE(observerBulk->Receive(&bytes, 10000)) << Bucket(kBucketEntity).Output();
    EXPECT_EQ(bytes, k.header + k.data);
    // A rebuild's slice: the bucket's changes wait until it hears that the slice's parity is read.
    if (k.request.rfind("VEK 73 ", 0) == 0) {
      ASSERT_TRUE(observer->Send("VEK 124 " + Tokens(k.request)[2], Base(kBucketEntity)));
    }
  }
  // Before its contents, the parity bucket was told that they hold the bucket's three reports.
  std::vector<std::string> mark = Tokens(TextOf(observer->ReceiveStarting("VEK 125 ")));
  ASSERT_EQ(mark.size(), 5u);
  EXPECT_EQ(mark[2], "2");
  EXPECT_EQ(mark[4], "3");

  // An empty bucket still answers the whole-contents request with one entry, an empty rank: an
  // empty transfer would count as no answer and fail the creation.
  StartBucket(11, {"--bucket", "3", "--level", "2"});
  SendParityList(11, {-1, kObserver});
  ASSERT_TRUE(observer->Send("VEK 18 40 1 " + ip, Base(11)));
  std::string empty;
  ASSERT_TRUE(observerBulk->Receive(&empty, 10000));
  EXPECT_EQ(empty, "104 3 5 -1-1 -|");

  // One record for a recovery, its slot echoed; an unknown key gets no answer.
  ASSERT_TRUE(observer->Send("VEK 16 1 3 10", Base(kBucketEntity)));
  EXPECT_EQ(TextOf(observer->ReceiveStarting("VEK 17 ")), "VEK 17 2 3 10 ten");
  size_t from = Bucket(kBucketEntity).Output().size();
  ASSERT_TRUE(observer->Send("VEK 16 1 0 14", Base(kBucketEntity)));
  EXPECT_NE(Bucket(kBucketEntity).WaitFor("key 14 Not Found", 5000, from), std::string::npos);
  EXPECT_EQ(observer->ReceiveStarting("VEK 17 ", 300), "");

  // A parity bucket announced by 48 receives the changes from then on. The one that asked for
  // the contents gets them only once it is in place, so that none reaches it before it has
  // merged the rank it changes.
  FakePeer announced(kAnnounced);
  ASSERT_TRUE(announced.Send("VEK 48 41 " + ip + " 2 0", Base(kBucketEntity)));
  // The coordinator lists no parity bucket at the level of one still creating its parity: the
  // bucket keeps it.
  SendParityList(kBucketEntity, {-1, -1, kAnnounced});
  ASSERT_TRUE(Insert(kBucketEntity, 2, 14, "fourteen"));
  const std::string report = "VEK 23 2 3 14 fourteen 0 0";
  EXPECT_EQ(TextOf(announced.ReceiveStarting("VEK 23 ")), report);
  EXPECT_EQ(observer->ReceiveStarting("VEK 23 ", 300), "");
  ASSERT_TRUE(observer->Send("VEK 48 40 " + ip + " 1 0", Base(kBucketEntity)));
  EXPECT_EQ(TextOf(observer->ReceiveStarting("VEK 23 ")), report);
}

TEST_F(Transfers, ASpareServesRebuiltRecordsAtTheirRanksOnceAssigned) {
  EXPECT_EQ(Tokens(StartBucket(kBucketEntity, {})), (std::vector<std::string>{"VEK", "110", "10", ip, "-1", "0"}));
  SendParityList(kBucketEntity, {kObserver});
  size_t from = Bucket(kBucketEntity).Output().size();
  ASSERT_TRUE(Search(kBucketEntity, 1, 5));
  EXPECT_NE(Bucket(kBucketEntity).WaitFor("this spare serves no bucket yet", 5000, from), std::string::npos);

  ASSERT_TRUE(observer->Send("VEK 50 fournis 10 7 21 twentyone T 0 3", Base(kBucketEntity)));
  // A rank far past the ranks in use would make one message allocate the gap: refused.
  ASSERT_TRUE(observer->Send("VEK 50 fournis 10 7 23 far T 1999999 3", Base(kBucketEntity)));
  ASSERT_NE(Bucket(kBucketEntity).WaitFor("Rebuilt record refused: file fournis, spare 10, key 23, rank 1999999", 5000,
                                          from),
            std::string::npos);
  // An empty rank, two records, and an entry of three words (refused, its rank left empty).
  std::string slice = "-1  |5 five |9 nine |7 seven extra |";
  ASSERT_TRUE(TcpSendChunks(ip, Base(kBucketEntity) + 2, {"101 7 " + std::to_string(slice.size()) + " 1", slice}));
  ASSERT_NE(Bucket(kBucketEntity).WaitFor("2 records placed from rank 1, 1 entries refused", 5000, from), std::string::npos)
      << Bucket(kBucketEntity).Output();
  ASSERT_TRUE(Order(kBucketEntity, "VEK 111 1 2"));

  std::vector<std::string> header;
  std::string fields;
  ASSERT_TRUE(BucketRanks(kBucketEntity, 0, 9, &header, &fields));
  EXPECT_EQ(fields, Field("twentyone") + std::string(100, '\0') + Field("five") + Field("nine"));
  ASSERT_TRUE(Search(kBucketEntity, 1, 5));
  std::vector<std::string> r = Reply("VEK 12 ");
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(r[2], "five");
  // A new record fills the empty rank; a rebuilt record that comes late, just after the
  // assignment, is still taken (a bucket serving from its start refuses them).
  ASSERT_TRUE(Insert(kBucketEntity, 1, 13, "thirteen"));
  EXPECT_EQ(TextOf(observer->ReceiveStarting("VEK 23 ")), "VEK 23 1 1 13 thirteen 0 0");
  from = Bucket(kBucketEntity).Output().size();
  ASSERT_TRUE(observer->Send("VEK 50 fournis 10 7 17 late T 4 3", Base(kBucketEntity)));
  EXPECT_NE(Bucket(kBucketEntity).WaitFor("\n Rebuilt record key 17 at rank 4", 5000, from), std::string::npos);
}

namespace {
// A connection to ip:port that the test holds open; -1 when it could not connect.
int Connect(const std::string& ip, int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  if (connect(s, (sockaddr*)&a, sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}
}  // namespace

// Connections that send nothing (more of them than there are readers) hold no transfer: a
// rebuilt slice sent after them is placed before any of them times out. A transfer that stalls
// half-way is dropped after the bound without progress, and changes nothing.
TEST_F(Transfers, IdleConnectionsDelayNoTransferAndAStalledOneIsDroppedAfterTheBound) {
  StartBucket(kBucketEntity, {});
  int port = Base(kBucketEntity) + 2;
  std::vector<int> idle;
  for (int i = 0; i < 12; i++) {
    idle.push_back(Connect(ip, port));
    ASSERT_GE(idle.back(), 0) << i;
  }
  const std::string stalledPart = "101 7 40 0" "5 five |";
  int stalled = Connect(ip, port);
  ASSERT_GE(stalled, 0);
  ASSERT_EQ(send(stalled, stalledPart.data(), stalledPart.size(), MSG_NOSIGNAL), (ssize_t)stalledPart.size());
  size_t from = Bucket(kBucketEntity).Output().size();
  std::string slice = "9 nine |";
  ASSERT_TRUE(TcpSendChunks(ip, port, {"101 7 " + std::to_string(slice.size()) + " 1", slice}));
  size_t placed = Bucket(kBucketEntity).WaitFor("1 records placed from rank 1", 10000, from);
  ASSERT_NE(placed, std::string::npos) << Bucket(kBucketEntity).Output();
  const std::string stallLine = "\nBulk transfer: nothing received for 5000 ms after " +
                                std::to_string(stalledPart.size()) + " bytes, connection closed";
  size_t stall = Bucket(kBucketEntity).WaitFor(stallLine, kTcpProgressMs + 10000, from);
  ASSERT_NE(stall, std::string::npos) << Bucket(kBucketEntity).Output().substr(from);
  const std::string idleLine = "\nBulk transfer: nothing received for 5000 ms after 0 bytes, connection closed";
  for (int i = 0; i < 40 && Bucket(kBucketEntity).Count(idleLine) < 12; i++) Bucket(kBucketEntity).Drain(250);
  EXPECT_EQ(Bucket(kBucketEntity).Count(idleLine), 12);
  size_t firstTimeOut = std::min(stall, Bucket(kBucketEntity).Output().find(idleLine, from));
  EXPECT_LT(placed, firstTimeOut) << "the slice waited for an idle connection";
  for (int s : idle) {
    char byte;
    EXPECT_EQ(recv(s, &byte, 1, 0), 0) << "the bucket closed it";
    close(s);
  }
  close(stalled);
  Bucket(kBucketEntity).Drain(200);
  EXPECT_EQ(Bucket(kBucketEntity).Count("\n Rebuilt slice from"), 1) << "the stalled transfer was applied";
}
