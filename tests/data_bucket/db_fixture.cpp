/*
 * Runs real data and parity bucket programs as child processes and drives them with datagrams from
 * fake peers whose sockets the fixture owns. Started programs wait in maps keyed by entity, and a
 * test orders them through the coordinator peer or sends client requests whose answers it reads
 * separately. Bucket contents come back as bulk transfers, which are split into header and data,
 * and the data of several buckets can then be encoded here to check what a parity bucket holds.
 * SetUp must have opened the peers before any other helper is used.
 */
#include "tests/data_bucket/db_fixture.h"

#include <chrono>
#include <cstdio>

#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/matrix.h"

namespace {
// Steady clock, so a change of the system time cannot stretch or cut a deadline.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

std::string Field(const std::string& word) {
  std::string f(100, '\0');
  // Replaces as many bytes as it inserts, so the size stays 100: "four" leaves 96 zeros, and a
  // longer word is cut at 100.
  f.replace(0, std::min<size_t>(word.size(), 100), word.substr(0, 100));
  return f;
}

bool SplitTransfer(const std::string& bytes, std::vector<std::string>* header, std::string* data) {
  // The data is binary, so only the first 40 bytes are tokenized to find the count. The data is
  // then taken from the end: with a count of 200 in 215 bytes, the first 15 are the header.
  std::vector<std::string> t = Tokens(bytes.substr(0, std::min<size_t>(bytes.size(), 40)));
  if (t.size() < 3) return false;
  size_t count = std::stoul(t[2]);
  if (bytes.size() < count) return false;
  *data = bytes.substr(bytes.size() - count);
  *header = Tokens(bytes.substr(0, bytes.size() - count));
  return true;
}

void DataBucketTest::SetUpTestSuite() {
  BuildGfTables();
  BuildParityMatrix();
}

void DataBucketTest::SetUp() {
  ProcessTest::SetUp();
  // A fatal assertion in the base SetUp only returns from that function, so it has to be checked
  // here.
  if (HasFatalFailure()) return;
  ip = HostAddress();
  coordinator = std::make_unique<FakePeer>(0);
  client = std::make_unique<FakePeer>(ip, kClientReplyPort);
  observer = std::make_unique<FakePeer>(kObserver);
  observerBulk = std::make_unique<BulkListener>(Base(kObserver) + 2);
  requester = std::make_unique<BulkListener>(Base(kRequester) + 2);
  ASSERT_TRUE(coordinator->Ok() && client->Ok() && observer->Ok() && observerBulk->Ok() && requester->Ok());
}

std::string DataBucketTest::StartBucket(int entity, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--entity", std::to_string(entity)};
  all.insert(all.end(), args.begin(), args.end());
  auto p = std::make_unique<Program>(DATA_BUCKET_BIN, all);
  EXPECT_TRUE(p->Started());
  // EXPECT rather than ASSERT, since gtest's fatal assertions need a function returning void.
  EXPECT_NE(p->WaitFor("\n Data bucket ready"), std::string::npos) << p->Output();
  buckets[entity] = std::move(p);
  // The space after the entity keeps 1 from matching a hello of 11.
  return TextOf(coordinator->ReceiveStarting("VEK 110 " + std::to_string(entity) + " "));
}

void DataBucketTest::StartParity(int entity, int group, int level) {
  auto p = std::make_unique<Program>(PARITY_BUCKET_BIN);
  ASSERT_NE(p->WaitFor("\n*-- Connected to Blank PBs Multicast Group  --*\n*------"), std::string::npos) << p->Output();
  char text[160];
  snprintf(text, sizeof text, "VEK 74 0 %s %d %d", ip.c_str(), entity, group);
  ASSERT_TRUE(MulticastSend(text));
  ASSERT_NE(coordinator->ReceiveStarting("VEK 75 ", 10000), "") << p->Output();
  // Output is searched from this mark on, so only what follows the confirmation counts.
  size_t from = p->Output().size();
  snprintf(text, sizeof text, "VEK 13 new 0 %d %d %d 4 0 NULL NULL", entity, group, level);
  ASSERT_TRUE(coordinator->Send(text, Base(entity)));
  ASSERT_NE(p->WaitFor("\n Terminating Multicast Working Thread", 10000, from), std::string::npos) << p->Output();
  parity[entity] = std::move(p);
}

void DataBucketTest::SendParityList(int bucketEntity, const std::vector<int>& entities) {
  std::string e, a;
  for (int x : entities) {
    e += std::to_string(x) + "|";
    a += ip + "|";
  }
  // Marked before the order: a bucket may get a second list, and the line printed for the first
  // must not end the wait.
  size_t from = Bucket(bucketEntity).Output().size();
  ASSERT_TRUE(Order(bucketEntity, "VEK 112 " + std::to_string(entities.size()) + " " + e + " " + a));
  ASSERT_NE(Bucket(bucketEntity).WaitFor("\n Parity buckets of the group", 5000, from), std::string::npos)
      << Bucket(bucketEntity).Output();
}

std::string DataBucketTest::Tail() const { return " " + std::to_string(kClientReplyPort) + " " + ip; }

// The result covers the send only; the acknowledgement is read with Reply.
bool DataBucketTest::Insert(int entity, int bucket, int key, const std::string& data, int zone) {
  return client->Send("VEK 2 0 -1 " + std::to_string(bucket) + " 20 " + std::to_string(key) + " " + data + " T " +
                          std::to_string(zone) + Tail(),
                      Base(entity));
}

bool DataBucketTest::Update(int entity, int bucket, int key, const std::string& data, int ack, int zone) {
  return client->Send("VEK 3 0 -1 " + std::to_string(bucket) + " 20 " + std::to_string(key) + " " + data + " " +
                          std::to_string(ack) + " " + std::to_string(zone) + Tail(),
                      Base(entity));
}

bool DataBucketTest::Search(int entity, int bucket, int key) {
  return client->Send("VEK 4 0 -1 " + std::to_string(bucket) + " 20 " + std::to_string(key) + Tail(), Base(entity));
}

bool DataBucketTest::Delete(int entity, int bucket, int key) {
  return client->Send("VEK 5 0 -1 " + std::to_string(bucket) + " 20 " + std::to_string(key) + " T" + Tail(),
                      Base(entity));
}

std::vector<std::string> DataBucketTest::Reply(const std::string& prefix, int ms) {
  return Tokens(TextOf(client->ReceiveStarting(prefix, ms)));
}

bool DataBucketTest::BucketRanks(int entity, int first, int last, std::vector<std::string>* header, std::string* data) {
  std::string bytes;
  // Order and wait are joined by ||, so a failed send does not cost the 10 s wait, and 124 follows
  // only a transfer that arrived.
  if (!Order(entity, "VEK 73 " + std::to_string(first) + " " + std::to_string(last) + " " + std::to_string(kObserver) +
                         " 2") ||
      !observerBulk->Receive(&bytes, 10000))
    return false;
  // As a rebuild does once it read the slice's parity too: the bucket's changes go on.
  Order(entity, "VEK 124 " + std::to_string(first));
  return SplitTransfer(bytes, header, data);
}

bool DataBucketTest::WaitForParity(int pb, int level, const std::map<int, std::string>& fields, std::string* last) {
  size_t ranks = 0;
  // The longest bucket sets the number of ranks; shorter or empty ones count as zeros beyond their
  // end, which leave the XOR unchanged.
  for (const auto& [b, f] : fields) ranks = std::max(ranks, f.size() / 100);
  std::string expected(ranks * 100, '\0');
  for (const auto& [b, f] : fields) {
    // Rows repeat every four buckets, so bucket 5 uses row 1; the parity columns start at 4, one
    // per level.
    uint16_t coef = ParityMatrix[b % 4][4 + level];
    for (size_t k = 0; k < f.size() / 2; k++) {
      // Symbols are 16 bits, low byte first: bytes 34 12 (hex) give 0x1234. The uint8_t casts stop
      // a byte of 0x80 or more from sign-extending over the high half.
      uint16_t s = uint16_t((uint8_t)f[2 * k] | (uint8_t)f[2 * k + 1] << 8);
      uint16_t p = uint16_t((uint8_t)expected[2 * k] | (uint8_t)expected[2 * k + 1] << 8);
      p ^= GfMul(coef, s);
      expected[2 * k] = char(p & 0xFF);
      expected[2 * k + 1] = char(p >> 8);
    }
  }
  int64_t deadline = NowMs() + 10000;
  // Reports may still be on their way, so the range is asked for again until it matches. It is
  // tried at least once, and a round begun just before the deadline can still wait out its own 10
  // s receive.
  do {
    std::string bytes;
    std::vector<std::string> header;
    char text[128];
    // With no ranks the last one asked for is 0, as ranks - 1 would wrap around in size_t.
    snprintf(text, sizeof text, "VEK 73 0 %zu 0 %d %s", ranks == 0 ? 0 : ranks - 1, kRequester, ip.c_str());
    if (coordinator->Send(text, Base(pb)) && requester->Receive(&bytes, 10000) && SplitTransfer(bytes, &header, last) &&
        *last == expected)
      return true;
  } while (NowMs() < deadline);
  return false;
}
