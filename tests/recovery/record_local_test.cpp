// Record recovery that needs nobody else: the key not in the store, records whose other
// positions hold nothing (served as zeros, decoded from the local parity field alone), the
// XOR twin, the client port 0, the timed runs over such records, and the orders refused.
#include <signal.h>

#include "tests/recovery/record_fixture.h"

namespace {
class LocalRecovery : public RecordTest, public testing::WithParamInterface<int> {};

// At level 0 the parity field is the record itself; at level 2 it is the record times the
// coefficient of position 1, which the decoding must divide out.
TEST_P(LocalRecovery, ARecordAloneInItsRankIsDecodedFromTheLocalParityWithoutAQuery) {
  int level = GetParam();
  StartAt(level);
  Insert(5, 0, 105, "lonely-record");
  Settle(1);
  std::string pbFlags = std::string(size_t(level), '0') + "1";  // this bucket's own level only
  size_t from = Mark();
  Send(Order31(105, 5, level + 1, "1011", pbFlags));
  EXPECT_EQ(Reply(), "VEK 52 105 lonely-record");
  EXPECT_TRUE(Expect(std::string("\n\n*--------------------  RS Record Recovery  --------------------*"
                                 "\n Recovery of Record with key 105\n\n  * Rank Determination"
                                 "\n The record belongs to Parity Record with key 0\n\n  * Query Phase"
                                 "\n Dummy DB 0 or Dummy record\n Dummy DB 2 or Dummy record"
                                 "\n Dummy DB 3 or Dummy record\n Retreiving record with key 0 from local structure"
                                 "\n\n  * Decoding Phase\n Sending (VEK 52 105 lonely-record)\n to client [") +
                         std::to_string(kClientPort) + ", " + ip + "]" + kRecoveryEnd,
                     from))
      << server->Output().substr(from);
  EXPECT_EQ(server->Output().find("Asking", from), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Levels, LocalRecovery, testing::Values(0, 2));

TEST_F(RecordTest, AnAbsentKeyIsNotFoundAndPortZeroMeans6000) {
  StartAt(0);
  Insert(6, 0, 206, "xor-me");
  Settle(1);
  size_t from = Mark();
  Send(Order31(999, 5, 1, "1011", "1"));
  EXPECT_EQ(Reply(), "VEK 52 999 NotFound");
  EXPECT_TRUE(Expect(std::string("\n >> Key 999 not found!") + kRecoveryEnd, from));
  EXPECT_EQ(server->Output().find("Query Phase", from), std::string::npos) << "nothing is asked";

  // The XOR twin at level 0, answered at port 6000 (the coordinator's) for a port of 0, while
  // the line shows the port as given.
  from = Mark();
  Send(Order61(206, 6, "1101", 0));
  EXPECT_EQ(TextOf(coordinator->ReceiveStarting("VEK 52", 5000)), "VEK 52 206 xor-me");
  EXPECT_TRUE(Expect("\n\n*-------------------  XOR Record Recovery  --------------------*"
                     "\n Recovery of Record with key 206\n\n  * Rank Determination"
                     "\n The record belongs to Parity Record with key 0\n\n  * Query Phase"
                     "\n Dummy DB 0 or Dummy record\n Dummy DB 1 or Dummy record\n Dummy DB 3 or Dummy record"
                     "\n Retreiving record with key 0 from local structure\n\n  * Decoding Phase"
                     "\n Sending (VEK 52 206 xor-me)\n to client [0, " + ip + "]" + kRecoveryEnd,
                     from))
      << server->Output().substr(from);
  Send(Order61(998, 6, "1101"));
  EXPECT_EQ(Reply(), "VEK 52 998 NotFound");
}

TEST_F(RecordTest, OrdersTheRecoveryCannotCarryOutGetOneLineAndNoReply) {
  StartAt(0);
  Insert(4, 0, 104, "at-position-0");
  Insert(5, 0, 105, "at-position-1");
  Insert(5, 1, 115, "alone-at-rank-1");
  Settle(2);
  struct Case {
    std::string text;
    std::string line;
  } cases[] = {
      {Order31(105, -3, 1, "1011", "1"), "\nMessage refused, negative data bucket number: "},
      {Order31(105, 5, 5, "1011", "11111"), "\nMessage refused, parity bucket count outside 0 to 4: "},
      {Order31(105, 5, -1, "1011", "1"), "\nMessage refused, parity bucket count outside 0 to 4: "},
      {Order31(105, 5, 1, "101", "1"), "\nMessage refused, data bucket flags shorter than the four positions: "},
      {Order31(105, 5, 2, "1011", "1"),
       "\nMessage refused, parity bucket flags shorter than the parity bucket count: "},
      {Order31(105, 5, 1, "1011", "1", 70000), "\nMessage refused, client port outside 0 to 65535: "},
      {"VEK 31 0 1 x 1011 x 1 5 105 7100 300.1.2.3",
       "\nMessage refused, the client's address is not a dotted IPv4 address: "},
      {Order61(105, 5, "1111"),
       "\nMessage refused, XOR recovery needs exactly one data bucket position marked unavailable: "},
      {Order61(105, 5, "1001"),
       "\nMessage refused, XOR recovery needs exactly one data bucket position marked unavailable: "},
      {"VEK 53 -1 3", "\nMessage refused, negative data bucket number: "},
      {"VEK 62 0 x 1101 2147483640 3 7100 " + ip, "\nMessage refused, run of keys beyond the largest key: "},
      {"VEK 17 0 1 0 stray-record", "\nMessage refused, no running recovery awaits this slot: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(SendAndWait(c.text, c.line + c.text)) << server->Output();
  }
  // Orders that pass their fields but cannot give the record end with one line, no reply.
  struct Stop {
    std::string text;
    std::string line;
  } stops[] = {
      {Order31(105, 5, 1, "0011", "1"), "\n >> Key 105 not recovered: fewer than four members of the group are available"},
      // Position 0 holds a record at the rank but the group lists name no data bucket there:
      // zeros in its place would give a wrong record.
      {Order31(105, 5, 1, "1011", "1"),
       "\n >> Key 105 not recovered: a data bucket that holds the rank is missing from the group lists"},
      // Positions 0 and 3 hold nothing at rank 1, the local parity is level 0, and level 1
      // would be a peer that the lists do not name.
      {Order31(115, 5, 2, "1001", "11"),
       "\n >> Key 115 not recovered: a parity bucket source is missing from the group lists"},
  };
  for (const Stop& s : stops) {
    SCOPED_TRACE(s.text);
    EXPECT_TRUE(SendAndWait(s.text, s.line + kRecoveryEnd)) << server->Output();
  }
  // A parity field answer nobody awaits: refused by its fields, its payload never printed.
  size_t from = Mark();
  SendDatagram(WithPayload("VEK 60 9 2 0", Field("stray-parity")));
  EXPECT_TRUE(Expect("\nMessage refused, no running recovery awaits slot 2: answer of PB 9 for rank 0", from));
  // None of them sent anything: the first reply the client gets is the next order's.
  Send(Order31(999, 5, 1, "1011", "1"));
  EXPECT_EQ(Reply(), "VEK 52 999 NotFound");
}

TEST_F(RecordTest, XorOrdersAwayFromLevelZeroAreRefused) {
  StartAt(1);
  Insert(6, 0, 206, "level-one");
  Settle(1);
  std::string order = Order61(206, 6, "1101");
  EXPECT_TRUE(SendAndWait(order, "\nMessage refused, XOR recovery needs the parity bucket of level 0: " + order));
  std::string timed = "VEK 62 0 x 1101 6 1 " + std::to_string(kClientPort) + " " + ip;
  EXPECT_TRUE(SendAndWait(timed, "\nMessage refused, XOR recovery needs the parity bucket of level 0: " + timed));
  // The Reed-Solomon path is the one for this bucket.
  Send(Order31(206, 6, 2, "1101", "01"));
  EXPECT_EQ(Reply(), "VEK 52 206 level-one");
}

TEST_F(RecordTest, TimedRunsReportTheirFiguresAndEndWithMessage59) {
  StartAt(0);
  // Keys 5, 9, 13 at position 1; 9 is not in the store.
  Insert(5, 0, 5, "five");
  Insert(5, 1, 13, "thirteen");
  Settle(2);
  size_t from = Mark();
  Send("VEK 53 5 3");
  EXPECT_TRUE(Expect("\nMax Key = 13,\tNot Found : 1", from));
  EXPECT_TRUE(Expect("\nTime Seq Search = ", from));
  EXPECT_TRUE(Expect(" sec\nTime Seq Search/ Data record = ", from));
  from = Mark();
  Send("VEK 53 5 0");
  EXPECT_TRUE(Expect("\nMax Key = 0,\tNot Found : 0", from));

  // Three recoveries (one of them NotFound), then 59 with the first key and the count.
  from = Mark();
  Send("VEK 58 0 1 x 1011 x 1 5 3 " + std::to_string(kClientPort) + " " + ip);
  EXPECT_EQ(Reply(), "VEK 52 5 five");
  EXPECT_EQ(Reply(), "VEK 52 9 NotFound");
  EXPECT_EQ(Reply(), "VEK 52 13 thirteen");
  EXPECT_EQ(Reply(), "VEK 59 5 3");
  EXPECT_TRUE(Expect("\n\n RS Decoding\n 3 Records Recovered in  ", from));
  EXPECT_TRUE(Expect(" sec\n The Recovery Time/ Data record is ", from));

  // A run of no key still tells the client it is over.
  from = Mark();
  Send("VEK 62 0 x 1011 5 0 " + std::to_string(kClientPort) + " " + ip);
  EXPECT_EQ(Reply(), "VEK 59 5 0");
  // The time is measured: on a loaded machine even a run of no key may take a microsecond.
  EXPECT_TRUE(Expect("\n\n XOR Decoding\n 0 Records Recovered in  ", from));
  EXPECT_TRUE(Expect(" sec\n The Recovery Time/ Data record is ", from));
  EXPECT_EQ(server->Output().find("XOR Record Recovery", from), std::string::npos);
}

// A run may name half a billion keys; the server's stop ends it rather than wait for it.
TEST_F(RecordTest, ALongTimedRunEndsWhenTheServerIsStopped) {
  StartAt(0);
  Send("VEK 53 1 536870911");
  server->Drain(300);
  ASSERT_EQ(kill(server->Pid(), SIGTERM), 0);
  EXPECT_EQ(server->WaitExit(10000), 0) << server->Output();
  EXPECT_EQ(server->Output().find("Time Seq Search"), std::string::npos);  // an interrupted run reports nothing
}

TEST_F(RecordTest, APeerAsksForTheParityFieldOfARank) {
  StartAt(1);
  for (int rank = 0; rank < 3; rank++) Insert(4 + rank, rank, 10 + rank, "r" + std::to_string(rank) + "-data");
  Settle(3);
  FakePeer peer(31);
  ASSERT_TRUE(peer.Ok());
  struct Case {
    int rank;
    int slot;
    std::string field;
  } cases[] = {
      {1, 2, model.Bytes(1)},
      {50, 0, std::string(100, '\0')},       // a rank the store does not hold
      {5000000, 3, std::string(100, '\0')},  // beyond the record file
      {-4, 1, std::string(100, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rank);
    std::string text = "VEK 60 7 " + std::to_string(c.slot) + " " + std::to_string(c.rank);
    ASSERT_TRUE(dataBucket->Send("VEK 16 31 " + std::to_string(c.slot) + " " + std::to_string(c.rank) + " " + ip,
                                 Base(entity)));
    std::string answer = peer.Receive(5000);
    ASSERT_EQ(answer.size(), 400u);
    // The text, then " L " with L its length, then the payload at L + 4.
    std::string head = text + " " + std::to_string(text.size()) + " ";
    EXPECT_EQ(answer.substr(0, head.size()), head);
    EXPECT_EQ(answer.substr(text.size() + 4, 100), c.field);
  }
  std::string bad = "VEK 16 31 4 1 " + ip;
  EXPECT_TRUE(SendAndWait(bad, "\nMessage refused, slot outside 0 to 3: " + bad));
  bad = "VEK 16 31 1 1 localhost";
  EXPECT_TRUE(SendAndWait(bad, "\nMessage refused, the requester's address is not a dotted IPv4 address: " + bad));
}
}  // namespace
