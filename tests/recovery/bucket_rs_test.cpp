// Lost data buckets rebuilt slice by slice by Reed-Solomon decoding (message 72): what the
// spares receive, joined, is the lost buckets' records rank by rank.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/recovery/bucket_fixture.h"
#include "protocol/codec.h"
#include "wire/message.h"
#include "wire/report_tag.h"

namespace {
class BucketRS : public BucketTest {
 protected:
  // Words of different lengths, so that a field left over from another rank would show.
  void Fill(int position, int from, int to, int skip = -1) {
    for (int r = from; r <= to; ++r) {
      if (r != skip) data.words[position][r] = "p" + std::to_string(position) + "r" + std::string(r % 7, 'x') + std::to_string(r);
    }
  }
  SliceSource* Source(int position, int count) {
    sources.push_back(std::make_unique<SliceSource>(data, kFirstDataEntity + position, false, position, count, ip, entity));
    return sources.back().get();
  }
  SliceSource* LevelOne(int count) {  // the peer parity bucket of level 1
    sources.push_back(std::make_unique<SliceSource>(data, kLevelOneEntity, true, 1, count, ip, entity));
    return sources.back().get();
  }
  // The insert report of bucket 9 (position 1) at rank, as data holds it, with its tag.
  std::string TaggedInsert(int rank, ReportTag tag) {
    MsgParityInsert insert;
    insert.bucket = 9, insert.rank = rank, insert.key = GroupData::Key(1, rank);
    EXPECT_TRUE(SetWord(insert.data, data.words[1][rank].c_str()));
    char msg[kMessageSize];
    EXPECT_GT(Format(insert, msg), 0);
    EXPECT_TRUE(WriteReportTag(msg, tag));
    return std::string(msg, kMessageSize);
  }
  // Positions 1 and 3 lost and rebuilt in one slice of ten ranks: each spare gets its ranks whole.
  void ExpectOneAndThreeRebuiltInOneSlice() {
    BulkListener spare1(Base(kFirstDataEntity + 1) + 2), spare3(Base(kFirstDataEntity + 3) + 2);
    ASSERT_TRUE(spare1.Ok() && spare3.Ok());
    Send(Order72("1010", "11", 2, 10, ip + "|" + ip + "|"));
    std::string joined1, joined3;
    std::vector<int> firsts1, firsts3;
    ASSERT_TRUE(SpareTexts(&spare1, 1, &joined1, &firsts1)) << server->Output();
    ASSERT_TRUE(SpareTexts(&spare3, 1, &joined3, &firsts3)) << server->Output();
    EXPECT_EQ(joined1, data.RebuiltText(1, 9));
    EXPECT_EQ(joined3, data.RebuiltText(3, 9));
  }
};

TEST_F(BucketRS, OneLostPositionInSlicesOfTenReachesItsSpareRankByRank) {
  for (int p = 0; p < 4; ++p) Fill(p, 0, 95, p == 1 ? 50 : -1);  // position 1 holds no record at rank 50
  StartGroup(1);
  SliceSource* first = Source(0, 96);
  Source(2, 96);
  Source(3, 96);
  first->OversizeSliceFrom(0);
  BulkListener spare(Base(kFirstDataEntity + 1) + 2);
  ASSERT_TRUE(spare.Ok());
  size_t from = Mark();
  Send(Order72("1011", "1", 1, 10, ip + "|"));
  std::string joined;
  std::vector<int> firsts;
  ASSERT_TRUE(SpareTexts(&spare, 10, &joined, &firsts)) << server->Output();
  EXPECT_EQ(joined, data.RebuiltText(1, 95));
  EXPECT_EQ(firsts, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
  // The report counts the records sent: every rank but the empty one.
  EXPECT_EQ(TextOf(coordinator->ReceiveStarting("VEK 98", 10000)), "VEK 98 2 95");
  EXPECT_TRUE(Expect("\n\n RS Decoding\n Slice: 10\n 1 Data Buckets Recovered\n 96 Data Records Recovered", from))
      << server->Output();
  std::vector<std::pair<int, int>> asked = first->Requests();
  ASSERT_EQ(asked.size(), 10u);
  EXPECT_EQ(asked.back(), std::make_pair(90, 95));
  // The answer of one field more than the slice has ranks changed nothing.
  EXPECT_EQ(server->Count("\n Records of range from 40 refused: 11 fields for a slice of 10 ranks"), 1);
}

// A slice of many ranks is decoded in parts side by side (where the process has processors):
// the parts' texts reach the spare joined in rank order, a rank without a record included.
TEST_F(BucketRS, ASliceOfManyRanksIsDecodedInPartsAndJoinedInRankOrder) {
  constexpr int kTop = 12000;
  for (int p = 0; p < 4; ++p) Fill(p, 0, kTop, p == 1 ? 6000 : -1);
  StartGroup(1);
  for (int p : {0, 2, 3}) Source(p, kTop + 1);
  BulkListener spare(Base(kFirstDataEntity + 1) + 2);
  ASSERT_TRUE(spare.Ok());
  Send(Order72("1011", "1", 1, kTop + 1, ip + "|"));
  std::string joined;
  std::vector<int> firsts;
  ASSERT_TRUE(SpareTexts(&spare, 1, &joined, &firsts)) << server->Output();
  EXPECT_EQ(joined, data.RebuiltText(1, kTop));
  EXPECT_EQ(TextOf(coordinator->ReceiveStarting("VEK 98", 10000)), "VEK 98 2 " + std::to_string(kTop));
}

TEST_F(BucketRS, TwoLostPositionsOfGroupTwoGoToTheirTwoSparesAndASourceThatRanOutIsNotAskedAgain) {
  Fill(0, 0, 29);
  Fill(1, 0, 45);
  Fill(2, 0, 45);
  Fill(3, 0, 40);
  StartGroup(2);
  SliceSource* short0 = Source(0, 30);
  Source(2, 46);
  LevelOne(46);
  BulkListener spare1(Base(kFirstDataEntity + 1) + 2), spare3(Base(kFirstDataEntity + 3) + 2);
  ASSERT_TRUE(spare1.Ok() && spare3.Ok());
  size_t from = Mark();
  Send(Order72("1010", "11", 2, 20, ip + "|" + ip + "|"));
  std::string joined1, joined3;
  std::vector<int> firsts1, firsts3;
  // Both spares take their slices side by side, as data buckets do: the parity bucket sends a
  // spare its next slice only once the spare has closed the last one.
  bool took3 = false;
  std::thread reader3([&] { took3 = SpareTexts(&spare3, 3, &joined3, &firsts3); });
  bool took1 = SpareTexts(&spare1, 3, &joined1, &firsts1);
  reader3.join();
  ASSERT_TRUE(took1 && took3) << server->Output();
  EXPECT_EQ(joined1, data.RebuiltText(1, 45));
  EXPECT_EQ(joined3, data.RebuiltText(3, 40));
  EXPECT_EQ(firsts3, (std::vector<int>{0, 20, 40}));
  EXPECT_TRUE(Expect("\n 2 Data Buckets Recovered\n 87 Data Records Recovered", from)) << server->Output();
  EXPECT_TRUE(Expect(" to Spare Data Bucket 9 -[41, " + ip + "]", from));
  EXPECT_TRUE(Expect(" to Spare Data Bucket 11 -[43, " + ip + "]", from));
  // 30 records: asked for [20, 39], not for [40, 45]; its slot is served as zeros there.
  EXPECT_EQ(short0->Requests(), (std::vector<std::pair<int, int>>{{0, 19}, {20, 39}}));
}

// The group list may still name the lost bucket's entity at its position: the rebuilt slices go
// to the spare the order names (RS and XOR alike), none to that entity.
TEST_F(BucketRS, RebuiltSlicesGoToTheSpareTheOrderNamesNotToTheLostEntity) {
  constexpr int kSpare = 55;
  for (int p = 0; p < 4; ++p) Fill(p, 0, 14);
  StartGroup(1);
  Source(0, 15);
  Source(2, 15);
  Source(3, 15);
  BulkListener spare(Base(kSpare) + 2), lost(Base(kFirstDataEntity + 1) + 2);
  ASSERT_TRUE(spare.Ok() && lost.Ok());
  struct Case {
    std::string order, report;
  } cases[] = {
      {"VEK 72 0 " + std::to_string(kGroup) + " 1 x 1011 x 1 055 1 10 " + ip + "|", "VEK 98 2 15"},
      {"VEK 71 7 055 1011 1 10 " + ip + "|", "VEK 98 7 15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    size_t from = Mark();
    Send(c.order);
    std::string joined;
    std::vector<int> firsts;
    ASSERT_TRUE(SpareTexts(&spare, 2, &joined, &firsts)) << server->Output();
    EXPECT_EQ(joined, data.RebuiltText(1, 14));
    EXPECT_EQ(TextOf(coordinator->ReceiveStarting("VEK 98", 10000)), c.report) << server->Output();
    EXPECT_TRUE(Expect("\n Spare of position 1: entity 55, as the order names it (the group list has 41)", from));
  }
  std::string none;
  EXPECT_FALSE(lost.Receive(&none, 300)) << none;
}

// A lost slice request costs an ask again of that source alone; the slice after is asked once
// the answer that source may still owe has had its time, and every record reaches the spare.
TEST_F(BucketRS, ALostSliceRequestIsAskedAgainOfItsSourceAloneAndTheRebuildIsReported) {
  for (int p = 0; p < 4; ++p) Fill(p, 0, 29);
  StartGroup(1);
  SliceSource* steady = Source(0, 30);
  SliceSource* lossy = Source(2, 30);
  lossy->IgnoreFirstAsksOf(10, 2);
  Source(3, 30);
  BulkListener spare(Base(kFirstDataEntity + 1) + 2);
  size_t from = Mark();
  Send(Order72("1011", "1", 1, 10, ip + "|"));
  std::string joined;
  std::vector<int> firsts;
  ASSERT_TRUE(SpareTexts(&spare, 3, &joined, &firsts)) << server->Output();
  EXPECT_EQ(joined, data.RebuiltText(1, 29));
  EXPECT_EQ(TextOf(coordinator->ReceiveStarting("VEK 98", 10000)), "VEK 98 2 30") << server->Output();
  EXPECT_TRUE(Expect("\n 30 Data Records Recovered", from));
  EXPECT_EQ(lossy->Requests(), (std::vector<std::pair<int, int>>{{0, 9}, {10, 19}, {10, 19}, {10, 19}, {20, 29}}));
  EXPECT_EQ(steady->Requests(), (std::vector<std::pair<int, int>>{{0, 9}, {10, 19}, {20, 29}}));
  EXPECT_EQ(server->Count("\n Ranks [10, 19] asked again of 1 source(s)"), 2) << server->Output();
}

// A silent source's slice is asked again, then the recovery ends there and is not reported
// done: a spare short of a slice must not be taken for whole. A stray record answer (17) that
// arrives while the slice waits is not taken for the silent slot's fields.
TEST_F(BucketRS, ASliceNeverAnsweredEndsTheRecoveryUnreported) {
  for (int p = 0; p < 4; ++p) Fill(p, 0, 29);
  StartGroup(1);
  Source(0, 30);
  SliceSource* silent = Source(2, 30);
  silent->IgnoreSliceFrom(10);
  Source(3, 30);
  BulkListener spare(Base(kFirstDataEntity + 1) + 2);
  size_t from = Mark();
  Send(Order72("1011", "1", 1, 10, ip + "|"));
  for (int i = 0; i < 500 && silent->Requests().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(silent->Requests().size(), 2u);
  for (int slot = 0; slot < 4; ++slot) Send("VEK 17 0 " + std::to_string(slot) + " 0 stray");
  std::string joined;
  std::vector<int> firsts;
  ASSERT_TRUE(SpareTexts(&spare, 1, &joined, &firsts)) << server->Output();
  EXPECT_EQ(firsts, (std::vector<int>{0}));
  EXPECT_EQ(joined, data.RebuiltText(1, 9));
  EXPECT_TRUE(Expect("\n Time-out elapsed, Record(s) of ranks [10, 19]  were not recovered"
                     "\n Records of Ranks [10, 19] were not recovered"
                     "\n Rebuild not reported: ranks [10, 29] not rebuilt, a source did not answer",
                     from, 15000))
      << server->Output();
  EXPECT_TRUE(Expect("\n 10 Data Records Recovered", from));
  EXPECT_EQ(TextOf(coordinator->Receive(1000)), "");
  EXPECT_EQ(silent->Requests(), (std::vector<std::pair<int, int>>{{0, 9}, {10, 19}, {10, 19}, {10, 19}, {10, 19}}));
  std::string none;
  EXPECT_FALSE(spare.Receive(&none, 300));
  EXPECT_EQ(server->Count("no running recovery awaits this slot: VEK 17"), 4);
}

TEST_F(BucketRS, RequestsThatCannotBeCarriedOutAreRefusedAndTellNobodyAnything) {
  Fill(0, 0, 9);
  Fill(1, 0, 9);
  StartGroup(1);
  BulkListener spare(Base(kFirstDataEntity + 1) + 2);
  struct Case {
    std::string order, why;
  } cases[] = {
      {Order72("1111", "1", 1, 10, ip + "|"), "no data bucket is unavailable"},
      {Order72("0011", "1", 1, 10, ip + "|" + ip + "|"), "fewer than four members can serve"},
      {Order72("1011", "1", 1, 10, "300.1.1.1|"), "spare address"},
      {Order72("1011", "1", 1, 10, "1234567890.12345|"), "spare address"},
      {Order72("1011", "1", 1, 10, "x"), "spare address"},
      {Order72("1011", "1", 1, 0, ip + "|"), "slice size not positive"},
      {Order72("101", "1", 1, 10, ip + "|"), "not 4 characters"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(SendAndWait(c.order, "\nMessage refused, ")) << c.order;
    EXPECT_NE(server->Output().find(c.why), std::string::npos) << c.why;
  }
  // Answers that no slice awaits, or that are not whole fields, change nothing.
  size_t from = Mark();
  ASSERT_TRUE(TcpSendChunks(ip, Base(entity) + 2, {"103 40 100 0 1 10" + std::string(100, 'a')}));
  EXPECT_TRUE(Expect("\n Records of range from 40 refused: no slice awaits slot 1", from));
  ASSERT_TRUE(TcpSendChunks(ip, Base(entity) + 2, {"103 40 150 0 1 10" + std::string(150, 'a')}));
  EXPECT_TRUE(Expect("\n Records of range from 40 refused: 150 bytes are not whole fields of 100 bytes", from));
  EXPECT_EQ(TextOf(coordinator->Receive(500)), "");
  std::string none;
  EXPECT_FALSE(spare.Receive(&none, 300));
  // A lost bucket whose highest rank is -1: message 98 and the report at once.
  ASSERT_TRUE(SendAndWait("VEK 26 500 5 9 x -1", "\n PR key 500 Not Found"));  // before the order is read
  from = Mark();
  Send(Order72("1011", "1", 1, 10, ip + "|"));
  EXPECT_EQ(TextOf(coordinator->ReceiveStarting("VEK 98", 5000)), "VEK 98 2 0") << server->Output();
  EXPECT_TRUE(Expect("\n 0 Data Records Recovered", from));
  EXPECT_FALSE(spare.Receive(&none, 300));
}

// A degraded read ordered before the second loss was known waits for the dead bucket; the
// rebuild ordered meanwhile waits its turn, runs once the read has timed out, and rebuilds both.
TEST_F(BucketRS, ARebuildOrderedWhileADegradedReadWaitsRunsAfterTheRead) {
  for (int p = 0; p < 4; ++p) Fill(p, 0, 29);
  StartGroup(2);
  Source(0, 30);
  Source(2, 30);
  LevelOne(30);
  BulkListener spare1(Base(kFirstDataEntity + 1) + 2), spare3(Base(kFirstDataEntity + 3) + 2);
  ASSERT_TRUE(spare1.Ok() && spare3.Ok());
  size_t from = Mark();
  // By XOR, as for one loss: position 3 is asked and never answers.
  int key = GroupData::Key(1, 5);
  ASSERT_TRUE(SendAndWait("VEK 61 0 x 1011 9 " + std::to_string(key) + " 7100 " + ip, "\n Asking DB 3"));
  std::string order = Order72("1010", "11", 2, 10, ip + "|" + ip + "|");
  ASSERT_TRUE(SendAndWait(order, "\n Recovery order waits its turn (1 before it): " + order));
  std::string joined1, joined3;
  std::vector<int> firsts1, firsts3;
  // Both spares take their slices side by side, as data buckets do: the parity bucket sends a
  // spare its next slice only once the spare has closed the last one.
  bool took3 = false;
  std::thread reader3([&] { took3 = SpareTexts(&spare3, 3, &joined3, &firsts3); });
  bool took1 = SpareTexts(&spare1, 3, &joined1, &firsts1);
  reader3.join();
  ASSERT_TRUE(took1 && took3) << server->Output();
  EXPECT_EQ(joined1, data.RebuiltText(1, 29));
  EXPECT_EQ(joined3, data.RebuiltText(3, 29));
  EXPECT_EQ(TextOf(coordinator->ReceiveStarting("VEK 98", 10000)), "VEK 98 2 30 30");
  ASSERT_TRUE(Expect("\n Recovery order taken after", from)) << server->Output();
  std::string out = server->Output().substr(from);
  size_t late = out.find("\nTime out expired " + std::to_string(key));
  ASSERT_NE(late, std::string::npos) << out;
  EXPECT_LT(late, out.find("\n Recovery order taken after")) << out;
}
// Bucket 9 died while it reported its last insert: the report reached the parity bucket of
// level 1, not this one. Parity records that differ by it decode both lost buckets wrong at its
// rank, so the rebuild first takes the report from the peer that applied it (121, 122, 123).
TEST_F(BucketRS, AReportOnlyThePeerParityBucketAppliedIsTakenFromItBeforeTheDecoding) {
  for (int p = 0; p < 4; ++p) Fill(p, 0, 9);
  // The store is loaded without ranks 8 and 9 of position 1; the reports tagged 1 and 2 of the
  // bucket's incarnation bring them: this parity bucket has the first, the peer both.
  std::string rank8 = data.words[1][8], rank9 = data.words[1][9];
  data.words[1].erase(8);
  data.words[1].erase(9);
  StartGroup(2);
  data.words[1][8] = rank8;
  data.words[1][9] = rank9;
  const uint64_t incarnation = 1767225600123;
  ASSERT_TRUE(SendAndWait(TaggedInsert(8, {incarnation, 1}), "\n Insert PR: VEK 23 9 8 "));
  // The same report again (the data bucket's copy after the peer's, say) changes nothing.
  ASSERT_TRUE(SendAndWait(TaggedInsert(8, {incarnation, 1}), "\n Report of data bucket 9 applied before: VEK 23 9 8 "));
  Source(0, 10);
  Source(2, 10);
  SliceSource* peer = LevelOne(10);
  peer->ReplyTo("VEK 121 9 ", {"VEK 122 9 " + std::to_string(incarnation) + " 2 1 50"});
  peer->ReplyTo("VEK 121 11 ", {"VEK 122 11 0 0 0 50"});
  peer->ReplyTo("VEK 123 9 " + std::to_string(incarnation) + " 1 ", {TaggedInsert(9, {incarnation, 2})});
  size_t from = Mark();
  ExpectOneAndThreeRebuiltInOneSlice();
  EXPECT_TRUE(Expect("\n Reports of data bucket 9: the parity buckets of the rebuild were brought to the same 2", from))
      << server->Output();
}

// A peer made from the group's contents after the lost bucket's reports (a creation) holds them
// without their tags: it answers that it holds none, and is sent none (it would apply them twice).
TEST_F(BucketRS, APeerThatMadeItsParityFromTheContentsIsSentNoReportAgain) {
  for (int p = 0; p < 4; ++p) Fill(p, 0, 9);
  std::string rank9 = data.words[1][9];
  data.words[1].erase(9);
  StartGroup(2);
  data.words[1][9] = rank9;
  ASSERT_TRUE(SendAndWait(TaggedInsert(9, {77, 1}), "\n Insert PR: VEK 23 9 9 "));
  Source(0, 10);
  Source(2, 10);
  SliceSource* peer = LevelOne(10);
  peer->ReplyTo("VEK 121 9 ", {"VEK 122 9 0 0 0 50"});
  peer->ReplyTo("VEK 121 11 ", {"VEK 122 11 0 0 0 50"});
  ExpectOneAndThreeRebuiltInOneSlice();
  EXPECT_GE(peer->Received("VEK 121 9 "), 1);
  EXPECT_EQ(peer->Received("VEK 23 "), 0) << server->Output();
}
}  // namespace
