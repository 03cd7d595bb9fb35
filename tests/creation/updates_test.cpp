// A creation while the data buckets go on updating their records: every delta counts once,
// whether it reaches a rank before or after the transfers that bring the rank.
#include <string>
#include <thread>
#include <vector>

#include "tests/creation/creation_fixture.h"

namespace {
class CreationWhileUpdating : public CreationTest {
 protected:
  // Message 24 from bucket i for rank r, changing its data to word; the bucket waits for the
  // acknowledgement, so the update has been applied when this returns.
  void Update(int i, int r, const std::string& word) {
    std::string before = Field(buckets[i].records[r].second), after = Field(word), delta(100, '\0');
    for (int k = 0; k < 100; k++) delta[k] = char(before[k] ^ after[k]);
    buckets[i].records[r].second = word;
    std::string text = "VEK 24 " + std::to_string(r) + " " + std::to_string(buckets[i].records[r].first) + " " +
                       std::to_string(buckets[i].dbNumber) + " 1 " + std::to_string(kBucketEntity[i]) + " " + ip;
    std::string d = WithPayload(text, delta);
    ASSERT_TRUE(buckets[i].peer->SendRaw(d.data(), d.size(), Base(entity)));
    ASSERT_EQ(TextOf(buckets[i].peer->ReceiveStarting("VEK 76")), "VEK 76 " + std::to_string(buckets[i].records[r].first));
  }
};

TEST_F(CreationWhileUpdating, DeltasBeforeAndAfterTheMergeOfTheirRankGiveTheParityOfTheFinalData) {
  MakeBuckets(0, 4,
              {{{1, "a0"}, {2, "a1"}, {3, "a2"}},
               {{10, "b0"}, {11, "b1"}, {12, "b2"}, {13, "b3"}, {14, "b4"}, {15, "b5"}},
               {{20, "c0"}, {21, "c1"}},
               {{30, "d0"}, {-1, ""}, {32, "d2"}}});
  StartAndConfirm(0, 2, 4, 0);
  for (int i = 0; i < 4; i++) ASSERT_NE(buckets[i].peer->ReceiveStarting("VEK 18"), "");
  // The transfers carry the data as they were when asked: copies taken now.
  std::string whole[4];
  for (int i = 0; i < 4; i++) {
    std::string data = Contents(buckets[i]);
    whole[i] = "104 " + std::to_string(i) + " " + std::to_string(data.size()) + " " +
               std::to_string(buckets[i].records.size() - 1) + data;
  }
  ASSERT_TRUE(TcpSendChunks(ip, Base(entity) + 2, {whole[0]}));
  // Rank 5 exists only at bucket 1, whose transfer has not come: no record holds it yet.
  Update(1, 5, "b5-new");
  Update(1, 4, "b4-new");
  Update(0, 1, "a1-new");
  Update(2, 0, "c0-new");
  // More updates while the other transfers arrive.
  std::thread updates([&] {
    Update(1, 5, "b5-newer");
    Update(2, 1, "c1-new");
    Update(3, 2, "d2-new");
    Update(0, 0, "a0-new");
  });
  for (int i : {1, 2, 3}) ASSERT_TRUE(TcpSendChunks(ip, Base(entity) + 2, {whole[i]}));
  updates.join();
  ASSERT_NE(coordinator->ReceiveStarting("VEK 45"), "") << server->Output();
  Update(1, 2, "b2-after");
  ExpectStore(6);
}
}  // namespace
