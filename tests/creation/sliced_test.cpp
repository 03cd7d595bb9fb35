// Creation by slices: which data buckets each slice asks, the records appended at their ranks,
// a slice that times out, answers that no slice awaits, and the reports.
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/creation/creation_fixture.h"

namespace {
typedef std::vector<std::pair<int, std::string>> Records;

Records Numbered(int count, int keyBase, const std::string& tag) {
  Records r;
  for (int i = 0; i < count; i++) r.push_back({keyBase + i, tag + std::to_string(i)});
  return r;
}

class SlicedCreation : public CreationTest {
 protected:
  // Each present bucket answers every message 44 with its slice (header 105), except the
  // slices whose first rank is in ignored[i]; it notes the 44 and 48 it receives.
  void Serve(std::vector<std::set<int>> ignored = {}) {
    ignored.resize(4);
    extras.resize(4);
    for (int i = 0; i < 4; i++) {
      if (!present[i]) continue;
      servers.emplace_back([this, i, skip = ignored[i]] {
        while (!stop) {
          std::string text = TextOf(buckets[i].peer->Receive(100));
          if (text.empty()) continue;
          std::lock_guard<std::mutex> l(seenLock);
          seen[i].push_back(text);
          std::vector<std::string> t = Tokens(text);
          if (t.size() < 6 || t[1] != "44") continue;
          int first = std::stoi(t[2]), last = std::stoi(t[3]);
          if (skip.count(first)) continue;
          for (auto& [when, transfers] : extras[i]) {
            if (when != first) continue;
            for (const std::string& x : transfers) TcpSendChunks(ip, Base(entity) + 2, {x});
          }
          std::string data = Contents(buckets[i], first, last - first + 1);
          std::string header = "105 " + std::to_string(buckets[i].dbNumber) + " " + std::to_string(data.size()) +
                               " 0 0 " + std::to_string(buckets[i].records.size());
          TcpSendChunks(ip, Base(entity) + 2, {header + data});
        }
      });
    }
  }
  void StopServing() {
    stop = true;
    for (std::thread& t : servers) t.join();
    servers.clear();
  }
  void TearDown() override {
    StopServing();
    CreationTest::TearDown();
  }
  std::vector<std::string> Seen(int i, const std::string& prefix) {
    std::lock_guard<std::mutex> l(seenLock);
    std::vector<std::string> v;
    for (const std::string& s : seen[i])
      if (s.rfind(prefix, 0) == 0) v.push_back(s);
    return v;
  }
  std::string Report() { return "\nTotal Niv Worker Thread "; }

  std::vector<std::thread> servers;
  std::atomic<bool> stop{false};
  std::mutex seenLock;
  std::vector<std::string> seen[4];
  // Transfers a bucket sends before its answer to the slice of a first rank.
  std::vector<std::vector<std::pair<int, std::vector<std::string>>>> extras;
};

TEST_F(SlicedCreation, TwoSlicesOfTwentyAskOnlyTheBucketsThatStillHaveRecords) {
  MakeBuckets(0, 4, {Numbered(25, 100, "a"), Numbered(40, 0, "b"), Numbered(40, 300, "c"), Numbered(10, 400, "d")});
  buckets[1].records[7] = {-1, ""};  // an empty rank inside a slice
  StartAndConfirm(0, 1, 4, 20);
  // Answers no slice awaits, or that do not hold together, are refused and not counted.
  std::string slice3 = Contents(buckets[3], 0, 20);
  std::string answer3 = "105 3 " + std::to_string(slice3.size()) + " 0 0 10" + slice3;
  extras = {{},
            {{20, {answer3}}},  // position 3 sits out of the second slice
            {{0, {"105 2 5 0 0 2000001" "1 ab|", "105 2 2241 0 0 40" + std::string(2241, 'x'), "105 2 5 0 0 40" "1 ab "}}},
            {{0, {answer3}}}};  // its own answer then comes a second time
  Serve();
  ASSERT_TRUE(Expect("\nXOR Encoding ?  0", 0, 20000)) << server->Output();
  EXPECT_EQ(TextOf(coordinator->ReceiveStarting("VEK 45")), "VEK 45 TCP 7 0 1 " + ip);
  EXPECT_TRUE(Expect("\nInfo1 40|41|42|43|\nInfo2 " + AddressList() + "\nMyDBsList[0].NumEntity = 40\nMyDBsList[0].IPaddress = " +
                         ip,
                     0));
  EXPECT_TRUE(Expect("\nProcess Time ", 0) && Expect("\nCom   Time ", 0));
  EXPECT_EQ(server->Output().find("Time out Elapsed!"), std::string::npos);
  EXPECT_EQ(server->Count("\nSlice from Data Bucket 3 refused, no slice awaits it"), 2);
  EXPECT_TRUE(Expect("\nSlice from Data Bucket 2 refused, its record count is outside the record file", 0));
  EXPECT_TRUE(Expect("\nSlice from Data Bucket 2 refused, more bytes than the entries of a slice hold", 0));
  EXPECT_TRUE(Expect("\nSlice from Data Bucket 2 refused, its last entry has no '|'", 0));
  ExpectStore(40);
  EXPECT_TRUE(SendAndWait("VEK 1", "\n\n Maximal Rank 40"));
  StopServing();
  for (int i = 0; i < 4; i++) {
    std::vector<std::string> asked = {"VEK 44 0 19 1 " + std::to_string(i)};
    if (i != 3) asked.push_back("VEK 44 20 39 1 " + std::to_string(i));
    EXPECT_EQ(Seen(i, "VEK 44"), asked) << "position " << i;
    EXPECT_EQ(Seen(i, "VEK 48"), std::vector<std::string>{"VEK 48 7 " + std::to_string(i)});
  }
}

TEST_F(SlicedCreation, AGroupOfThreeTakesOneSliceAndLeavesTheFourthKeyEmpty) {
  FakePeer absent(HostAddress(), 6000 - 3);
  MakeBuckets(1, 7, {Numbered(3, 0, "x"), Numbered(5, 10, "y"), {{0, "key-zero"}, {-1, ""}, {22, "z"}}});
  StartAndConfirm(1, 0, 7, 100);
  Serve();
  ASSERT_TRUE(Expect("\nXOR Encoding ?  1", 0, 20000)) << server->Output();
  ExpectStore(5);
  StopServing();
  for (int i = 0; i < 3; i++) EXPECT_EQ(Seen(i, "VEK 44").size(), 1u);
  // Data bucket numbers 0 to 6: positions 0, 1, 2, 3, 0, 1, 2, the absent 3 skipped.
  EXPECT_EQ(Seen(0, "VEK 48"), (std::vector<std::string>{"VEK 48 7 0", "VEK 48 7 4"}));
  EXPECT_EQ(Seen(2, "VEK 48"), (std::vector<std::string>{"VEK 48 7 2", "VEK 48 7 6"}));
  EXPECT_EQ(absent.Receive(100), "");
}

TEST_F(SlicedCreation, ASliceThatTimesOutLeavesItsRanksEmptyAndTheNextLandsAtItsOwnRanks) {
  MakeBuckets(0, 2, {Numbered(30, 0, "p"), Numbered(25, 50, "q")});
  StartAndConfirm(0, 2, 2, 10);
  Serve({{}, {10}});  // bucket 1 never answers the slice of ranks 10 to 19
  ASSERT_TRUE(Expect("\nTime out Elapsed!", 0, 30000)) << server->Output();
  ASSERT_TRUE(Expect("\nXOR Encoding ?  0", 0, 20000)) << server->Output();
  EXPECT_EQ(server->Count("Time out Elapsed!"), 1);
  std::vector<int> kept;
  for (int r = 0; r < 30; r++)
    if (r < 10 || r >= 20) kept.push_back(r);
  ExpectStore(30, kept);
  std::vector<std::array<int, 4>> keys = ListedKeys(30);
  ASSERT_EQ(keys.size(), 30u);
  for (int r = 10; r < 20; r++) EXPECT_EQ(keys[r], (std::array<int, 4>{-1, -1, -1, -1})) << "rank " << r;
  EXPECT_TRUE(SendAndWait("VEK 1", "\n\n Maximal Rank 30"));
  // The slice's transfer comes after the creation: nothing awaits it.
  StopServing();
  size_t from = Mark();
  std::string data = Contents(buckets[1], 10, 10);
  ASSERT_TRUE(TcpSendChunks(ip, Base(entity) + 2, {"105 1 " + std::to_string(data.size()) + " 0 0 25" + data}));
  EXPECT_TRUE(Expect("\nSlice from Data Bucket 1 refused, no slice awaits it", from));
  ExpectStore(30, kept);
}
}  // namespace
