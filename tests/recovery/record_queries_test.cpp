// Record recovery that asks the group: data buckets answer 16 with 17, a peer parity bucket
// answers with 60; the record comes back at level 0 and at a Reed-Solomon level, with one or
// two positions unavailable, by XOR; a lost query is asked again, and a silent source ends in
// the time-out without disturbing the next recovery. The harness plays every member; values come from the coding
// library (the model of each level's parity).
#include <chrono>
#include <map>

#include "tests/recovery/record_fixture.h"

namespace {
constexpr int kDbEntity = 40;  // data bucket of position p is entity 40 + p
constexpr int kPbEntity = 50;  // the peer parity bucket of level l is entity 50 + l

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class GroupRecovery : public RecordTest {
 protected:
  void SetUp() override {
    RecordTest::SetUp();
    if (HasFatalFailure()) return;
    for (int p = 0; p < 4; p++) {
      members[p] = std::make_unique<FakePeer>(kDbEntity + p);
      ASSERT_TRUE(members[p]->Ok());
    }
    peerPb = std::make_unique<FakePeer>(kPbEntity);
    ASSERT_TRUE(peerPb->Ok());
  }

  // Rank r holds at every position p the record of key 1000 r + p, whose data is "k<key>-...".
  void FillRanks(int ranks) {
    for (int r = 0; r < ranks; r++) {
      for (int p = 0; p < 4; p++) {
        int key = Key(r, p);
        words[key] = "k" + std::to_string(key) + "-data-of-position-" + std::to_string(p);
        Insert(4 + p, r, key, words[key]);
        levelZero.Add(r, 4 + p, Field(words[key]));
      }
    }
    Settle(ranks);
  }
  static int Key(int rank, int position) { return 1000 * rank + position; }

  // Message 97 with the four data buckets and parity buckets of levels 0..count-1 (this server
  // at its own level, the peer at the others). 97 prints nothing, so the lists are known to be
  // in once a recovery that needs position 0's data bucket asks it.
  void SendLists(int count, int ownLevel) {
    std::string dbE, dbA, pbE, pbA;
    for (int p = 0; p < 4; p++) dbE += std::to_string(kDbEntity + p) + "|", dbA += ip + "|";
    for (int l = 0; l < count; l++) {
      pbE += std::to_string(l == ownLevel ? entity : kPbEntity + l) + "|";
      pbA += ip + "|";
    }
    Send("VEK 97 0 8 " + std::to_string(count) + " " + dbE + " " + dbA + " " + pbE + " " + pbA);
    int64_t deadline = NowMs() + 10000;
    while (NowMs() < deadline) {
      size_t from = Mark();
      Send(Order31(Key(0, 1), 5, ownLevel + 1, "1011", std::string(size_t(ownLevel), '0') + "1"));
      while (server->Output().find("\n Asking DB 0", from) == std::string::npos &&
             server->Output().find(kRecoveryEnd, from) == std::string::npos && NowMs() < deadline)
        server->Drain(10);
      if (server->Output().find("\n Asking DB 0", from) != std::string::npos) {
        Answer({0, 2, 3});
        ASSERT_EQ(Reply(), "VEK 52 " + std::to_string(Key(0, 1)) + " " + words[Key(0, 1)]);
        return;
      }
    }
    FAIL() << "the group lists never came in: " << server->Output();
  }

  // Each data bucket of positions answers the query it received: 17 with the record of the key.
  // A query asked again meanwhile (the answer came late) is answered too, so none is left for
  // the next recovery.
  void Answer(std::initializer_list<int> positions) {
    for (int p : positions) {
      std::vector<std::string> q = Tokens(TextOf(members[p]->Receive(5000)));
      ASSERT_EQ(q.size(), 5u) << "position " << p << " was not asked";
      for (int n = 0; q.size() == 5; ++n) {
        EXPECT_EQ(q[1], "16");
        EXPECT_EQ(q[2], std::to_string(model.level)) << "the level goes in the query";
        int key = std::stoi(q[4]);
        ASSERT_TRUE(words.count(key)) << "asked for key " << key;
        ASSERT_TRUE(members[p]->Send("VEK 17 " + std::to_string(4 + p) + " " + q[3] + " " + q[4] + " " + words[key],
                                     Base(entity)));
        q = Tokens(TextOf(members[p]->Receive(50)));
      }
    }
  }
  // Answers every query that comes (each with the record of the key it asks) until the client
  // receives a reply; the reply, "" when none came.
  std::string AnswerUntilReply(std::initializer_list<int> positions) {
    for (int64_t deadline = NowMs() + 10000; NowMs() < deadline;) {
      for (int p : positions) {
        for (std::vector<std::string> q = Tokens(TextOf(members[p]->Receive(10))); q.size() == 5;
             q = Tokens(TextOf(members[p]->Receive(10)))) {
          int key = std::stoi(q[4]);
          EXPECT_TRUE(members[p]->Send("VEK 17 " + std::to_string(4 + p) + " " + q[3] + " " + q[4] + " " + words[key],
                                       Base(entity)));
        }
      }
      std::string r = Reply(20);
      if (!r.empty()) return r;
    }
    return "";
  }
  // The queries position p received and nobody answered; their number.
  int Forget(int p) {
    int n = 0;
    while (!TextOf(members[p]->Receive(300)).empty()) n++;
    return n;
  }

  std::unique_ptr<FakePeer> members[4];
  std::unique_ptr<FakePeer> peerPb;
  std::map<int, std::string> words;
  ParityModel levelZero;  // the parity the peer of level 0 holds
};

TEST_F(GroupRecovery, ThreeDataBucketsAndTheLocalParityGiveBackTheRecordAtLevelZero) {
  StartAt(0);
  FillRanks(3);
  SendLists(1, 0);
  size_t from = Mark();
  int key = Key(2, 1);
  Send(Order31(key, 5, 1, "1011", "1"));
  Answer({0, 2, 3});
  EXPECT_EQ(Reply(), "VEK 52 " + std::to_string(key) + " " + words[key]);
  EXPECT_TRUE(Expect("\n The record belongs to Parity Record with key 2\n\n  * Query Phase"
                     "\n Asking DB 0 to send record with key 2000\n Asking DB 2 to send record with key 2002"
                     "\n Asking DB 3 to send record with key 2003"
                     "\n Retreiving record with key 2 from local structure\n\n  * Decoding Phase",
                     from))
      << server->Output().substr(from);

  // The XOR twin asks the same three and rebuilds the same record.
  from = Mark();
  key = Key(1, 2);
  Send(Order61(key, 6, "1101"));
  Answer({0, 1, 3});
  EXPECT_EQ(Reply(), "VEK 52 " + std::to_string(key) + " " + words[key]);
  EXPECT_TRUE(Expect("\n Asking DB 3 to send record with key 1003"
                     "\n Retreiving record with key 1 from local structure\n\n  * Decoding Phase",
                     from));
}

// This server at level 1, positions 1 and 2 unavailable: the sources are positions 0 and 3,
// the peer of level 0 (asked by 16, answering 60) and the local parity of level 1.
TEST_F(GroupRecovery, TwoUnavailablePositionsAreDecodedWithAPeerParityBucket) {
  StartAt(1);
  FillRanks(2);
  SendLists(2, 1);
  for (int position : {1, 2}) {
    SCOPED_TRACE(position);
    size_t from = Mark();
    int key = Key(1, position);
    Send(Order31(key, 4 + position, 2, "1001", "11"));
    Answer({0, 3});
    std::vector<std::string> q = Tokens(TextOf(peerPb->Receive(5000)));
    ASSERT_EQ(q.size(), 6u);
    EXPECT_EQ(q[1] + " " + q[2] + " " + q[3] + " " + q[4] + " " + q[5], "16 7 2 1 " + ip);
    std::string text = "VEK 60 " + std::to_string(kPbEntity) + " " + q[3] + " " + q[4];
    ASSERT_TRUE(peerPb->SendRaw(WithPayload(text, levelZero.Bytes(1)).data(), 400, Base(entity)));
    EXPECT_EQ(Reply(), "VEK 52 " + std::to_string(key) + " " + words[key]);
    EXPECT_TRUE(Expect("\n Asking DB 3 to send record with key 1003\n Asking PB 0 to send record with key 1"
                       "\n Retreiving record with key 1 from local structure",
                       from))
        << server->Output().substr(from);
  }
  // One position unavailable and both levels marked: data buckets first, then level 0, the
  // peer; this bucket's own parity is not needed.
  size_t from = Mark();
  Send(Order31(Key(0, 1), 5, 2, "1011", "11"));
  Answer({0, 2, 3});
  std::vector<std::string> q = Tokens(TextOf(peerPb->Receive(5000)));
  ASSERT_EQ(q.size(), 6u);
  EXPECT_EQ(q[3] + " " + q[4], "3 0") << "the peer serves slot 3, rank 0";
  std::string text = "VEK 60 " + std::to_string(kPbEntity) + " 3 0";
  ASSERT_TRUE(peerPb->SendRaw(WithPayload(text, levelZero.Bytes(0)).data(), 400, Base(entity)));
  EXPECT_EQ(Reply(), "VEK 52 " + std::to_string(Key(0, 1)) + " " + words[Key(0, 1)]);
  EXPECT_EQ(server->Output().find("from local structure", from), std::string::npos);

  // Position 1 available, though not the one decoded: the reply is its source's answer.
  Send(Order31(Key(0, 1), 5, 2, "1101", "01"));
  Answer({0, 1, 3});
  EXPECT_EQ(Reply(), "VEK 52 " + std::to_string(Key(0, 1)) + " " + words[Key(0, 1)]);
}

// A query (or its answer) lost: the source that did not answer, and it alone, is asked again
// at once, and the record comes back before the time-out; an answer naming another key does
// not stand in for it.
TEST_F(GroupRecovery, ALostQueryIsAskedAgainOfItsSourceAloneAndTheRecordComesBack) {
  StartAt(0);
  FillRanks(2);
  SendLists(1, 0);
  int key = Key(1, 1);
  Send(Order31(key, 5, 1, "1011", "1"));
  std::string first = TextOf(members[3]->Receive(5000));
  ASSERT_NE(first, "");
  std::vector<std::string> q = Tokens(first);
  ASSERT_EQ(q.size(), 5u);
  Answer({0, 2});
  ASSERT_TRUE(members[3]->Send("VEK 17 7 " + q[3] + " " + std::to_string(Key(0, 3)) + " " + words[Key(0, 3)],
                               Base(entity)));
  EXPECT_EQ(TextOf(members[3]->Receive(5000)), first) << "asked again";
  EXPECT_EQ(TextOf(members[3]->Receive(5000)), first) << "asked again, a second time";
  ASSERT_TRUE(members[3]->Send("VEK 17 7 " + q[3] + " " + q[4] + " " + words[std::stoi(q[4])], Base(entity)));
  EXPECT_EQ(Reply(), "VEK 52 " + std::to_string(key) + " " + words[key]);
  // Two rounds asked the silent source again. A source that answered may be asked once more, in
  // the first round, when its answer still waited in the server's queue (a loaded machine); never
  // in every round.
  EXPECT_LE(Forget(0), 1) << "a source that answered is not asked again round after round";
  EXPECT_LE(Forget(2), 1) << "a source that answered is not asked again round after round";
}

TEST_F(GroupRecovery, ASilentSourceEndsInTheTimeOutAndItsLateAnswerChangesNothing) {
  StartAt(0);
  FillRanks(2);
  SendLists(1, 0);
  size_t from = Mark();
  Send(Order31(Key(1, 1), 5, 1, "1011", "1"));
  // Positions 0 and 2 answer, position 3 keeps silent.
  Answer({0, 2});
  std::vector<std::string> q = Tokens(TextOf(members[3]->Receive(5000)));
  ASSERT_EQ(q.size(), 5u);
  // Meanwhile the collection is taken: another order, which needs no answer of position 3,
  // waits its turn and is served once the first has timed out.
  std::string other = Order61(Key(0, 3), 7, "1110");
  EXPECT_TRUE(SendAndWait(other, "\n Recovery order waits its turn (1 before it): " + other));
  EXPECT_TRUE(Expect("\nRecord of rank 1  was not recovered", from, 10000)) << server->Output().substr(from);
  Answer({0, 1, 2});
  EXPECT_EQ(Reply(), "VEK 52 " + std::to_string(Key(0, 3)) + " " + words[Key(0, 3)]);
  EXPECT_GE(Forget(3), 1) << "the silent source is asked again before the time-out";
  // The answer comes after the time-out: nobody awaits it.
  std::string late = "VEK 17 7 " + q[3] + " " + q[4] + " wrong-record";
  EXPECT_TRUE(SendAndWait(late, "\nMessage refused, no running recovery awaits this slot: " + late));
  // The next reply is the next recovery's, whole: nothing went out after the time-out, and the
  // late answer did not stand in for a source.
  Send(Order61(Key(1, 2), 6, "1101"));
  Answer({0, 1, 3});
  EXPECT_EQ(Reply(), "VEK 52 " + std::to_string(Key(1, 2)) + " " + words[Key(1, 2)]);
}

// Reads of one group ordered while one runs wait their turn, and each gets its own record, in
// the order they came.
TEST_F(GroupRecovery, ReadsOrderedWhileOneRunsWaitTheirTurnAndAreAllAnswered) {
  StartAt(0);
  FillRanks(4);
  SendLists(1, 0);
  // The first read's sources hold their answers until three more reads wait behind it.
  std::vector<int> keys = {Key(1, 1), Key(2, 1), Key(3, 1), Key(0, 1)};
  ASSERT_TRUE(SendAndWait(Order31(keys[0], 5, 1, "1011", "1"), "\n Asking DB 3"));
  for (int i = 1; i < 4; i++) {
    std::string order = Order31(keys[size_t(i)], 5, 1, "1011", "1");
    ASSERT_TRUE(SendAndWait(order, "\n Recovery order waits its turn (" + std::to_string(i) + " before it): " + order));
  }
  for (int key : keys) EXPECT_EQ(AnswerUntilReply({0, 2, 3}), "VEK 52 " + std::to_string(key) + " " + words[key]);
}

// The queue is bounded: the order that finds it full is refused with one line, and the
// coordinator is told (120) with what it needs to order the read again.
TEST_F(GroupRecovery, AnOrderThatFindsTheQueueFullIsRefusedToTheCoordinator) {
  StartAt(0);
  FillRanks(1);
  SendLists(1, 0);
  // A rebuild rank by rank holds the turn: its rank waits seconds for answers that never come.
  Send("VEK 25 0 040041042043 1011 41");
  ASSERT_NE(TextOf(members[0]->Receive(5000)), "") << server->Output();
  for (int i = 1; i <= 32; i++) Send(Order61(Key(0, 1), 5, "1011"));
  ASSERT_TRUE(Expect("\n Recovery order waits its turn (32 before it)", 0)) << server->Output();
  std::string last = Order61(Key(0, 1), 5, "1011", kClientPort + 1);
  EXPECT_TRUE(SendAndWait(last, "\nMessage refused, 32 recovery orders already wait their turn: " + last));
  EXPECT_EQ(TextOf(coordinator->ReceiveStarting("VEK 120", 5000)),
            "VEK 120 " + std::to_string(entity) + " 61 1 5 " + std::to_string(Key(0, 1)) + " " +
                std::to_string(kClientPort + 1) + " " + ip);
}
}  // namespace
