// The parity store over the network: inserts, delta updates (with and without their
// acknowledgement), deletes, listings, ranges over TCP, whole records (35) and the reset, at
// level 0 and at a Reed-Solomon level, the parity checked against the coding library.
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "tests/runtime/server_fixture.h"

namespace {
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// 100 bytes whose symbols cover small, large and zero values.
std::string Delta(int seed) {
  std::string d(100, '\0');
  for (int k = 0; k < 50; k++) {
    uint16_t s = uint16_t((k * 7919 + seed * 104729) & 0xFFFF);
    if (k % 9 == 0) s = 0;
    d[2 * k] = char(s & 0xFF);
    d[2 * k + 1] = char(s >> 8);
  }
  return d;
}

std::string Update(int rank, int key, int dbNumber, int ack, const std::string& ip) {
  return "VEK 24 " + std::to_string(rank) + " " + std::to_string(key) + " " + std::to_string(dbNumber) + " " +
         std::to_string(ack) + " " + std::to_string(kDataBucket) + " " + ip;
}

class StoreRequests : public ServerTest, public ::testing::WithParamInterface<int> {};

TEST_P(StoreRequests, InsertsUpdatesAndDeletesKeepTheParityOfTheLevel) {
  StartServer();
  Enrol(kOffered, 1, GetParam());
  ParityModel model;
  model.level = GetParam();
  for (int rank = 0; rank < 3; rank++) {
    for (int db = 4; db < 8; db++) {
      std::string word = "d" + std::to_string(db) + "r" + std::to_string(rank) + "-data";
      Send("VEK 23 " + std::to_string(db) + " " + std::to_string(rank) + " " + std::to_string(100 * db + rank) + " " +
           word + " 0 0");
      model.Add(rank, db, Field(word));
    }
  }
  std::string got;
  ASSERT_TRUE(WaitForParity(model, 3, &got)) << server->Output();

  // An update asked to be acknowledged: 76 with the key to the data bucket's port.
  size_t from = Mark();
  SendDatagram(WithPayload(Update(1, 501, 5, 1, ip), Delta(1)));
  model.Add(1, 5, Delta(1));
  EXPECT_EQ(TextOf(dataBucket->Receive(10000)), "VEK 76 501");
  std::string symbols;
  for (int k = 0; k < 50; k++) symbols += Hex4(uint16_t((uint8_t)Delta(1)[2 * k] | (uint8_t)Delta(1)[2 * k + 1] << 8)) + " ";
  EXPECT_TRUE(Expect("\nUpdate from DB 5 (Key 501, Rank 1)\nDelta Data Received:  " + symbols +
                         "\nSend AckUpdateParityRecord to 12 " + ip,
                     from));
  // Without the flag nothing is sent back.
  SendDatagram(WithPayload(Update(2, 702, 7, 0, ip), Delta(2)));
  model.Add(2, 7, Delta(2));
  EXPECT_TRUE(WaitForParity(model, 3, &got));
  EXPECT_EQ(dataBucket->Receive(300), "");

  // A delete takes the data out and sets the position's highest rank.
  from = Mark();
  Send("VEK 26 2 602 6 d6r2-data 1");
  model.Add(2, 6, Field("d6r2-data"));
  EXPECT_TRUE(Expect("\n Delete PR: VEK 26 2 602 6 d6r2-data 1", from));
  EXPECT_TRUE(WaitForParity(model, 3, &got));

  // The listing: highest rank over the positions, the counters, the keys and the first symbols.
  from = Mark();
  Send("VEK 1");
  std::string row0 = "   0\t400\t500\t600\t700\t";
  for (int k = 0; k < 5; k++) row0 += Hex4(uint16_t((uint8_t)model.Bytes(0)[2 * k] | (uint8_t)model.Bytes(0)[2 * k + 1] << 8)) + " ";
  EXPECT_TRUE(Expect("\n\n Maximal Rank 3\n 12 Insert Queries Received\n 2 Update Queries Received\n", from));
  EXPECT_TRUE(Expect(row0 + "\n   1\t401\t501\t601\t701\t", from)) << server->Output();
  EXPECT_TRUE(Expect("\n   2\t402\t502\t-1\t702\t", from));

  // Message 73 past the last record sends what there is, behind header 103.
  std::vector<std::string> header;
  ASSERT_TRUE(RequestRange(0, 10, 5, &header, &got));
  EXPECT_EQ(header, (std::vector<std::string>{"103", "7", "300", "1", "5", "3"}));
  EXPECT_EQ(got, model.Bytes(0) + model.Bytes(1) + model.Bytes(2));
}

INSTANTIATE_TEST_SUITE_P(Levels, StoreRequests, ::testing::Values(0, 3),
                         [](const ::testing::TestParamInfo<int>& p) { return "Level" + std::to_string(p.param); });

class StoreTraffic : public ServerTest {};

TEST_F(StoreTraffic, SixUpdatesArrivingTogetherAreAllHandled) {
  StartServer();
  Enrol(kOffered, 1, 1);
  ParityModel model;
  model.level = 1;
  for (int rank = 0; rank < 6; rank++) {
    Send("VEK 23 6 " + std::to_string(rank) + " " + std::to_string(rank) + " w" + std::to_string(rank) + " 0 0");
    model.Add(rank, 6, Field("w" + std::to_string(rank)));
  }
  std::string got;
  ASSERT_TRUE(WaitForParity(model, 6, &got));
  std::vector<std::string> burst;
  for (int rank = 0; rank < 6; rank++) {
    burst.push_back(WithPayload(Update(rank, 900 + rank, 6, 1, ip), Delta(rank + 3)));
    model.Add(rank, 6, Delta(rank + 3));
  }
  for (const std::string& d : burst) SendDatagram(d);
  std::set<std::string> acks;
  for (int i = 0; i < 6; i++) acks.insert(TextOf(dataBucket->Receive(10000)));
  EXPECT_EQ(acks, (std::set<std::string>{"VEK 76 900", "VEK 76 901", "VEK 76 902", "VEK 76 903", "VEK 76 904",
                                         "VEK 76 905"}));
  EXPECT_TRUE(WaitForParity(model, 6, &got));
}

// Back-to-back messages of one rank reach different workers: each rank's insert, acknowledged
// delta, delete and second insert must take effect in that order, while ranks run side by side.
TEST_F(StoreTraffic, MessagesOfOneRankTakeEffectInTheirArrivalOrder) {
  StartServer();
  Enrol(kOffered, 1, 1);
  ParityModel model;
  model.level = 1;
  constexpr int kRanks = 400, kBurst = 10;
  size_t from = Mark();
  for (int first = 0; first < kRanks; first += kBurst) {
    std::set<std::string> expected, acks;
    for (int rank = first; rank < first + kBurst; rank++) {
      std::string r = std::to_string(rank), key = std::to_string(1000 + rank);
      Send("VEK 23 5 " + r + " " + key + " a" + r + " 0 0");
      SendDatagram(WithPayload(Update(rank, 1000 + rank, 5, 1, ip), Delta(rank)));
      Send("VEK 26 " + r + " " + key + " 5 b" + r + " " + r);
      Send("VEK 23 5 " + r + " " + key + " c" + r + " 0 0");
      for (const std::string& bytes : {Field("a" + r), Delta(rank), Field("b" + r), Field("c" + r)}) {
        model.Add(rank, 5, bytes);
      }
      expected.insert("VEK 76 " + key);
    }
    for (int i = 0; i < kBurst; i++) acks.insert(TextOf(dataBucket->Receive(10000)));
    ASSERT_EQ(acks, expected);
  }
  std::string got;
  EXPECT_TRUE(WaitForParity(model, kRanks, &got));
  std::string out = server->Output().substr(from);
  EXPECT_EQ(out.find("non-existant"), std::string::npos);
  EXPECT_EQ(out.find("Not Found"), std::string::npos);
}

// Four data buckets at once, each with several acknowledged deltas in flight, half of them on
// one shared rank: whatever workers take them and however they interleave, the final parity is
// every delta times its position's coefficient.
TEST_F(StoreTraffic, ConcurrentSendersOnOneRankAndOnManyKeepTheParity) {
  StartServer();
  Enrol(kOffered, 1, 1);
  constexpr int kSenders = 4, kRounds = 25, kWindow = 4;
  ParityModel model;
  model.level = 1;
  for (int rank = 0; rank <= kSenders; rank++) {
    for (int db = 4; db < 8; db++) {
      Send("VEK 23 " + std::to_string(db) + " " + std::to_string(rank) + " " + std::to_string(10 * rank + db) + " x 0 0");
      model.Add(rank, db, Field("x"));
    }
  }
  std::string got;
  ASSERT_TRUE(WaitForParity(model, kSenders + 1, &got)) << server->Output();
  std::vector<std::unique_ptr<FakePeer>> peers;
  for (int i = 0; i < kSenders; i++) peers.push_back(std::make_unique<FakePeer>(40 + i));
  std::vector<int> acked(kSenders, 0);
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; i++) {
    senders.emplace_back([&, i] {
      int db = 4 + i;
      for (int round = 0; round < kRounds; round++) {
        for (int w = 0; w < kWindow; w++) {
          int rank = w % 2 == 0 ? 0 : 1 + i;  // the shared rank, then this sender's own
          std::string text = "VEK 24 " + std::to_string(rank) + " " + std::to_string(1000 * i + round) + " " +
                             std::to_string(db) + " 1 " + std::to_string(40 + i) + " " + ip;
          peers[size_t(i)]->SendRaw(WithPayload(text, Delta(round * kWindow + w)).data(), 400, Base(entity), ip);
        }
        for (int w = 0; w < kWindow; w++) acked[size_t(i)] += TextOf(peers[size_t(i)]->Receive(10000)).rfind("VEK 76 ", 0) == 0;
      }
    });
  }
  for (std::thread& t : senders) t.join();
  for (int i = 0; i < kSenders; i++) {
    EXPECT_EQ(acked[size_t(i)], kRounds * kWindow) << "sender " << i;
    for (int round = 0; round < kRounds; round++) {
      for (int w = 0; w < kWindow; w++) model.Add(w % 2 == 0 ? 0 : 1 + i, 4 + i, Delta(round * kWindow + w));
    }
  }
  EXPECT_TRUE(WaitForParity(model, kSenders + 1, &got));
}

TEST_F(StoreTraffic, AWholeRecordFromARecoveringBucketIsStoredAndTheResetClearsTheStore) {
  StartServer();
  Enrol(kOffered, 1, 1);
  // Message 35: the parity as 50 symbols of five digits, the keys as four signed ten-digit keys.
  std::string parityText, parity(100, '\0');
  for (int k = 0; k < 50; k++) {
    uint16_t s = uint16_t(k * 1337 + (k == 7 ? 65535 : 0));
    char b[8];
    snprintf(b, sizeof b, "%.5d", s);
    parityText += b;
    parity[2 * k] = char(s & 0xFF);
    parity[2 * k + 1] = char(s >> 8);
  }
  std::string keysText = "+0000000042-0000000001+0000000077-0000000001";
  std::vector<std::string> header;
  std::string got;
  // A refused record changes nothing, not even the entity number that the ranges carry.
  size_t from = Mark();
  Send("VEK 35 fournis 99 7 UDP 4 " + parityText.substr(5) + " " + keysText);
  ASSERT_TRUE(Expect("\n inserer2 refused: rank 4, the parity text is not 50 symbols of 5 digits", from));
  ASSERT_TRUE(RequestRange(0, 4, 9, &header, &got));
  EXPECT_EQ(header, (std::vector<std::string>{"103", "7", "0", "1", "9", "0"}));

  from = Mark();
  Send("VEK 35 fournis 21 7 UDP 4 " + parityText + " " + keysText);
  ASSERT_TRUE(Expect("\nInsert of rank 4\n4\t42\t-1\t77\t-1\t", from)) << server->Output();
  ASSERT_TRUE(RequestRange(4, 4, 9, &header, &got));
  EXPECT_EQ(got, parity);
  // The sender's entity number stands for the one the coordinator confirmed.
  EXPECT_EQ(header, (std::vector<std::string>{"103", "21", "100", "1", "9", "1"}));

  Send("VEK 19");
  int64_t deadline = NowMs() + 10000;
  bool cleared = false;
  while (!cleared && NowMs() < deadline) {
    cleared = RequestRange(0, 10, 0, &header, &got) && header.size() == 6 && header[5] == "0" &&
              got.find_first_not_of('\0') == std::string::npos;
  }
  EXPECT_TRUE(cleared) << server->Output();
}
}  // namespace
