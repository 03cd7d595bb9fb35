// The TCP bulk receiver: where a header ends and its data begin, whether they come in one read
// or in many, and the runtime's part of a transfer at a running server.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "parity_bucket/base/bulk_receiver.h"
#include "platform/net.h"
#include "tests/runtime/server_fixture.h"

namespace {
struct HeaderCase {
  const char* name;
  std::vector<std::string> chunks;  // each sent with one send()
  BulkStatus status;
  std::vector<int> fields;  // id, then the fields after it
  std::string data;
};

std::string Binary103() {
  std::string d = "7";  // a digit right behind the last field
  for (int i = 1; i < 200; i++) d += char(i * 37 % 256);
  d[50] = ' ';
  d[51] = '\0';
  return d;
}

const std::string kContents = "12 abc|-1 |7 xyz|";  // entries of 104: key, blank, data, bar

const HeaderCase kHeaderCases[] = {
    {"HeaderAndDataInOneSend", {"104 6 17 41" + kContents}, kBulkHeaderRead, {104, 6, 17, 41}, kContents},
    {"HeaderAloneThenData", {"104 6 17 41", kContents}, kBulkHeaderRead, {104, 6, 17, 41}, kContents},
    {"HeaderCutInsideAField", {"10", "4 6 17 4", "1" + kContents}, kBulkHeaderRead, {104, 6, 17, 41}, kContents},
    {"BinaryDataBeginningWithADigit", {"103 3 200 1 2 8" + Binary103()}, kBulkHeaderRead, {103, 3, 200, 1, 2, 8},
     Binary103()},
    {"NegativeLastField", {"102 5 10 -1" + std::string("3 -1 0 ab|")}, kBulkHeaderRead, {102, 5, 10, -1},
     "3 -1 0 ab|"},
    {"DataBeginningWithABlank", {"105 9 5 0 0 3 ab |"}, kBulkHeaderRead, {105, 9, 5, 0, 0, 3}, " ab |"},
    {"NoData", {"104 6 0 41"}, kBulkHeaderRead, {104, 6, 0, 41}, ""},
    // Cut short: the split cannot come from the byte count; the last field takes its digits.
    {"CutTransfer", {"104 6 900 41" + kContents}, kBulkHeaderRead, {104, 6, 900, 4112}, " abc|-1 |7 xyz|"},
    {"IdNotReceivedHere", {"101 4 17 0" + kContents}, kBulkDropped, {}, ""},
    {"NothingSent", {}, kBulkDropped, {}, ""},
    {"FieldNotANumber", {"104 6 x7 41" + kContents}, kBulkDropped, {}, ""},
    {"MissingField", {"105 9 5"}, kBulkDropped, {}, ""},
    {"NegativeByteCount", {"104 6 -17 41" + kContents}, kBulkDropped, {}, ""},
    {"SlotOutsideTheFour", {"103 3 200 1 4 8" + Binary103()}, kBulkDropped, {}, ""},
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class BulkHeaderRule : public ProcessTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(BulkHeaderRule, HeaderAndDataAreSplitAsSent) {
  const HeaderCase& c = GetParam();
  int listener = TcpSocket();
  ASSERT_TRUE(SocketBind(listener, "127.0.0.1", 7002) && TcpListen(listener, 8));
  bool sent = false;
  std::thread sender([&] { sent = TcpSendChunks("127.0.0.1", 7002, c.chunks); });
  int conn = TcpAccept(listener);
  ASSERT_GE(conn, 0);
  BulkHeader h;
  BulkConnection bc;
  BulkStatus s = ReadBulkHeader(conn, &h, &bc);
  if (s == kBulkHeaderRead) s = ReadBulkData(&h, &bc);
  sender.join();
  EXPECT_TRUE(sent);
  ASSERT_EQ(s, c.status);
  if (s == kBulkHeaderRead) {
    std::vector<int> fields = {h.id};
    for (int k = 0; k < h.fieldCount; k++) fields.push_back(h.field[k]);
    EXPECT_EQ(fields, c.fields);
    std::string data(1000, '\0');
    long n = BulkReceiveAll(&bc, data.data(), data.size());
    EXPECT_EQ(data.substr(0, (size_t)n), c.data);
    EXPECT_EQ(BulkReceive(&bc, data.data(), 1), 0);
  }
  BulkRelease(&bc);
  SocketClose(conn);
  SocketClose(listener);
}

INSTANTIATE_TEST_SUITE_P(Cases, BulkHeaderRule, ::testing::ValuesIn(kHeaderCases),
                         [](const ::testing::TestParamInfo<HeaderCase>& p) { return p.param.name; });

class BulkAtServer : public ServerTest {};

TEST_F(BulkAtServer, HeadersDoTheRuntimesWorkAndUnknownTransfersAreReported) {
  StartServer();
  Enrol();
  int port = Base(kOffered) + 2;
  size_t from = Mark();
  // Header 104 and its data in one send(): the highest rank is 41, not 4112.
  ASSERT_TRUE(TcpSendChunks(ip, port, {"104 6 17 41" + kContents}));
  EXPECT_TRUE(Expect("\n 17 Bytes Received from Data Bucket 6\nTransfer from Data Bucket 6 refused, no creation awaits it", from));
  EXPECT_TRUE(SendAndWait("VEK 1", "\n\n Maximal Rank 42")) << server->Output();
  from = Mark();
  ASSERT_TRUE(TcpSendChunks(ip, port, {"102 9 9 77" + std::string("3 -1 0 a|")}));
  // (Lines of the listing just asked for may still be coming.)
  EXPECT_TRUE(Expect("\n\n Receiving Update Buffer from Data Bucket 9", from));
  EXPECT_TRUE(Expect("\n Performing 1 Inserts and 0 Deletes in ", from));
  EXPECT_TRUE(SendAndWait("VEK 1", "\n\n Maximal Rank 78"));
  for (std::vector<std::string> chunks : {std::vector<std::string>{"101 4 3 0abc"}, std::vector<std::string>{}}) {
    from = Mark();
    ASSERT_TRUE(TcpSendChunks(ip, port, chunks));
    EXPECT_TRUE(Expect("\nI don't know such Msge Id", from));
  }
  // The receiver goes on with the next transfer.
  from = Mark();
  ASSERT_TRUE(TcpSendChunks(ip, port, {"105 2 0 0 0 3"}));
  EXPECT_TRUE(Expect("\nSlice from Data Bucket 2 refused, no slice awaits it", from));
}

// A connection that sends nothing holds neither the other transfers nor the server: others are
// received meanwhile, and it is closed with one line once it made no progress for the bound.
TEST_F(BulkAtServer, ASilentSenderHoldsNoOtherTransferAndIsClosedAfterTheBound) {
  StartServer();
  Enrol();
  int port = Base(kOffered) + 2;
  int idle = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  ASSERT_EQ(connect(idle, (sockaddr*)&a, sizeof a), 0);
  size_t from = Mark();
  ASSERT_TRUE(TcpSendChunks(ip, port, {"104 6 17 41" + kContents}));
  EXPECT_TRUE(Expect("\n 17 Bytes Received from Data Bucket 6", from, 2000)) << "held by the idle connection";
  EXPECT_TRUE(Expect("\nBulk transfer: nothing received for 5000 ms after 0 bytes, connection closed", from,
                     kTcpProgressMs + 5000));
  char byte;
  EXPECT_EQ(recv(idle, &byte, 1, 0), 0) << "the server closed it";
  close(idle);
}

// Hundreds of senders at once are received or refused with a line: none is left to time out or
// be reset.
TEST_F(BulkAtServer, ThreeHundredSendersAtOnceAreReceivedOrRefusedWithALine) {
  StartServer();
  Enrol();
  int port = Base(kOffered) + 2;
  constexpr int kSenders = 300;
  std::vector<int> socks;
  for (int i = 0; i < kSenders; i++) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    ASSERT_EQ(connect(s, (sockaddr*)&a, sizeof a), 0) << i;
    socks.push_back(s);
  }
  size_t from = Mark();
  // Each sends a whole transfer (header 102, no data) and waits for the server to close.
  int clean = 0;
  for (int s : socks) {
    std::string t = "102 9 0 5";
    EXPECT_EQ(send(s, t.data(), t.size(), MSG_NOSIGNAL), (ssize_t)t.size());
    shutdown(s, SHUT_WR);
  }
  for (int s : socks) {
    timeval tv = {20, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char byte;
    if (recv(s, &byte, 1, 0) == 0) clean++;
    close(s);
  }
  EXPECT_EQ(clean, kSenders) << "every connection ends with the server's close, none with a reset";
  // 264 are held at once (read, waiting or watched for their first bytes); beyond those (only
  // when none has ended yet) a sender is refused with one line.
  int received = 0, refused = 0;
  for (int64_t waited = 0; received + refused < kSenders && waited < 10000; waited += 100) {
    server->Drain(100);
    received = server->Count("\n\n Receiving Update Buffer from Data Bucket 9");
    refused = server->Count("\nBulk transfer refused: 264 connections are open already");
  }
  EXPECT_EQ(received + refused, kSenders) << server->Output().substr(from, 2000);
  EXPECT_GE(received, 8 + 256);
}
}  // namespace
