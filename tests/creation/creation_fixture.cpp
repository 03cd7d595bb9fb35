/*
 * Plays the data buckets of one group against a running parity server and checks what the server
 * stored. MakeBuckets comes first, because the confirmation's lists and the expected store are
 * both built from the positions it marks present. StartAndConfirm then brings the server into the
 * group and sets the entity whose ports later calls use. Once contents are sent, ExpectStore
 * compares the server's range reply and console listing with values computed from the same
 * records.
 */
#include "tests/creation/creation_fixture.h"

#include <chrono>
#include <cstdio>
#include <sstream>

void CreationTest::MakeBuckets(int g, int n, const std::vector<std::vector<std::pair<int, std::string>>>& records) {
  group = g;
  for (int i = 0; i < 4; i++) {
    // With g = 1 and n = 6, buckets 4 and 5 are present at positions 0 and 1, and positions 2 and
    // 3 are absent.
    present[i] = 4 * g + i < n;
    buckets[i].dbNumber = 4 * g + i;
    buckets[i].records = i < (int)records.size() ? records[i] : std::vector<std::pair<int, std::string>>{};
    if (present[i]) {
      buckets[i].peer = std::make_unique<FakePeer>(kBucketEntity[i]);
      ASSERT_TRUE(buckets[i].peer->Ok());
    }
  }
}

std::string CreationTest::EntityList() const {
  std::string s;
  for (int i = 0; i < 4; i++)
    if (present[i]) s += std::to_string(kBucketEntity[i]) + "|";
  return s;
}

std::string CreationTest::AddressList() const {
  std::string s;
  for (int i = 0; i < 4; i++)
    if (present[i]) s += ip + "|";
  return s;
}

void CreationTest::StartAndConfirm(int g, int lvl, int n, int sliceSize, const std::string& dir) {
  level = lvl;
  StartServer(dir);
  ASSERT_NE(Invite(74, kOffered, g), "") << server->Output();
  char text[200];
  snprintf(text, sizeof text, "VEK 13 new 0 %d %d %d %d %d %s %s", kOffered, g, lvl, n, sliceSize, EntityList().c_str(),
           AddressList().c_str());
  size_t from = Mark();
  ASSERT_TRUE(coordinator->Send(text, Base(kOffered)));
  ASSERT_TRUE(Expect("\n Confirmation Message Received", from)) << server->Output();
  entity = kOffered;
}

// An empty rank still yields an entry, so later ranks keep their place: keys 5 and -1 with words
// "a" and "" give "5 a|-1 |".
std::string CreationTest::Contents(const FakeBucket& b, int from, int count) const {
  std::string s;
  for (int r = from; r < (int)b.records.size() && r - from < count; r++)
    s += std::to_string(b.records[r].first) + " " + b.records[r].second + "|";
  return s;
}

bool CreationTest::SendWhole(const FakeBucket& b, bool oneSend) {
  std::string data = Contents(b);
  // The last field is the last rank, not the record count. Bucket 4 with contents "5 a|-1 |" sends
  // "104 4 8 1"; an empty bucket announces 0 bytes and rank -1.
  std::string header = "104 " + std::to_string(b.dbNumber) + " " + std::to_string(data.size()) + " " +
                       std::to_string((int)b.records.size() - 1);
  if (oneSend) return TcpSendChunks(ip, Base(entity) + 2, {header + data});
  return TcpSendChunks(ip, Base(entity) + 2, {header, data});
}

std::vector<std::array<int, 4>> CreationTest::ListedKeys(int ranks) {
  size_t from = Mark();
  std::vector<std::array<int, 4>> keys;
  if (!dataBucket->Send("VEK 1", Base(entity))) return keys;
  const std::string head = "Parity Field (1st 10 char in hex)";
  size_t at = server->WaitFor(head, 10000, from);
  if (at == std::string::npos) return keys;
  const std::string rule = "\n*----------";
  // Adding 1 steps past the newline that begins this rule, so the next search cannot match it
  // again and finds the one closing the table.
  size_t rows = server->Output().find(rule, at) + 1;  // the rule under the heading
  size_t end = server->WaitFor(rule, 10000, rows);
  if (end == std::string::npos) return keys;
  std::istringstream in(server->Output().substr(rows, end - rows));
  std::string line;
  while (std::getline(in, line) && (int)keys.size() < ranks) {
    std::array<int, 5> v;
    // Lines that do not start with five numbers, such as the rule itself, are skipped. The first
    // number is dropped; the others are the keys by position.
    if (sscanf(line.c_str(), " %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4]) == 5)
      keys.push_back({v[1], v[2], v[3], v[4]});
  }
  return keys;
}

void CreationTest::ExpectStore(int ranks, const std::vector<int>& onlyRanks) {
  ParityModel model;
  model.level = level;
  std::vector<std::array<int, 4>> keys(ranks, {-1, -1, -1, -1});
  for (int i = 0; i < 4; i++) {
    if (!present[i]) continue;
    for (int r = 0; r < (int)buckets[i].records.size() && r < ranks; r++) {
      if (buckets[i].records[r].first == -1) continue;
      keys[r][i] = buckets[i].records[r].first;
      model.Add(r, buckets[i].dbNumber, Field(buckets[i].records[r].second));
    }
  }
  std::vector<std::string> header;
  std::string data;
  ASSERT_TRUE(RequestRange(0, ranks - 1, 0, &header, &data)) << server->Output();
  // Sizes are asserted before the loop indexes the results: 3 ranks need 300 bytes, with rank 2 at
  // bytes 200 to 299.
  ASSERT_EQ(data.size(), 100u * ranks);
  std::vector<std::array<int, 4>> listed = ListedKeys(ranks);
  ASSERT_EQ((int)listed.size(), ranks) << server->Output();
  for (int r = 0; r < ranks; r++) {
    if (!onlyRanks.empty() && std::find(onlyRanks.begin(), onlyRanks.end(), r) == onlyRanks.end()) continue;
    SCOPED_TRACE("rank " + std::to_string(r));
    EXPECT_EQ(data.substr(100 * r, 100), model.Bytes(r));
    EXPECT_EQ(listed[r], keys[r]);
  }
}

// One deadline covers the whole call, and a match does not end it early. Datagrams with another
// prefix are read and dropped, so a later call cannot find them.
std::vector<std::string> CreationTest::Received(FakeBucket& b, const std::string& prefix, int ms) {
  std::vector<std::string> got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    std::string d = b.peer->Receive(left);
    if (d.empty()) break;
    if (TextOf(d).rfind(prefix, 0) == 0) got.push_back(TextOf(d));
  }
  return got;
}
