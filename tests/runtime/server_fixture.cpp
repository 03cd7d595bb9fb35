/*
 * Drives a running parity bucket process through fake peers and predicts the parity it should
 * hold. The coding tables are built once per suite; each test then opens its peers, starts the
 * server and enrols it, after which messages go to the port derived from `entity`. Output waits
 * take a mark recorded before the triggering message, so older lines cannot satisfy them.
 * ParityModel repeats the server's arithmetic locally, and WaitForParity compares its bytes with a
 * range fetched over TCP.
 */
#include "tests/runtime/server_fixture.h"

#include <chrono>
#include <cstdio>

#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/matrix.h"

namespace {
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

std::string Field(const std::string& word) {
  std::string f(100, '\0');
  // Both lengths are capped alike, so the result stays 100 bytes: an 11-character word leaves 89
  // zeros, and a longer word is cut at 100.
  f.replace(0, std::min<size_t>(word.size(), 100), word.substr(0, 100));
  return f;
}

std::string Hex4(uint16_t s) {
  char b[8];
  snprintf(b, sizeof b, "%.4x", s);
  return b;
}

void ParityModel::Add(int rank, int dbNumber, const std::string& bytes) {
  // Bucket 5 at level 1 uses row 1, column 5. The matrix must already be built.
  uint16_t coef = ParityMatrix[dbNumber % 4][4 + level];
  // A new rank starts as 50 zero symbols, because try_emplace value-initialises the array.
  std::array<uint16_t, 50>& p = ranks.try_emplace(rank).first->second;
  for (int k = 0; k < 50; k++) {
    // Low byte first: 0x34, 0x12 gives 0x1234. The unsigned casts stop a negative char from
    // sign-extending over the high byte. The input must hold at least 100 bytes.
    uint16_t s = uint16_t((uint8_t)bytes[2 * k] | (uint8_t)bytes[2 * k + 1] << 8);
    // XOR is its own inverse, so adding the same field again removes it; deletes are modelled this
    // way.
    p[k] ^= GfMul(coef, s);
  }
}

std::string ParityModel::Bytes(int rank) const {
  std::string b(100, '\0');
  auto it = ranks.find(rank);
  if (it == ranks.end()) return b;
  for (int k = 0; k < 50; k++) {
    b[2 * k] = char(it->second[k] & 0xFF);
    b[2 * k + 1] = char(it->second[k] >> 8);
  }
  return b;
}

void ServerTest::SetUpTestSuite() {
  BuildGfTables();
  BuildParityMatrix();
}

void ServerTest::SetUp() {
  ProcessTest::SetUp();
  // A fatal assertion in the base only returns from the base, so it has to be checked here.
  if (HasFatalFailure()) return;
  ip = HostAddress();
  coordinator = std::make_unique<FakePeer>(0);
  dataBucket = std::make_unique<FakePeer>(kDataBucket);
  requester = std::make_unique<BulkListener>(Base(kRequester) + 2);
  ASSERT_TRUE(coordinator->Ok() && dataBucket->Ok() && requester->Ok());
}

void ServerTest::StartServer(const std::string& dir) {
  server = std::make_unique<Program>(PARITY_BUCKET_BIN, dir);
  ASSERT_TRUE(server->Started());
  ASSERT_NE(server->WaitFor("\n*-- Connected to Blank PBs Multicast Group  --*\n*------"), std::string::npos)
      << server->Output();
}

std::string ServerTest::Invite(int id, int invited, int group) {
  char text[128];
  snprintf(text, sizeof text, "VEK %d 0 %s %d %d", id, ip.c_str(), invited, group);
  if (!MulticastSend(text)) return "";
  return TextOf(coordinator->Receive(10000));
}

void ServerTest::Enrol(int invited, int group, int level) {
  ASSERT_NE(Invite(74, invited, group), "") << server->Output();
  // Marked before the confirmation goes out, so a quick reply is not missed.
  size_t from = Mark();
  char text[128];
  snprintf(text, sizeof text, "VEK 13 new 0 %d %d %d 4 0 NULL NULL", invited, group, level);
  ASSERT_TRUE(coordinator->Send(text, Base(invited)));
  ASSERT_TRUE(Expect(std::string("\n Terminating Multicast Working Thread") + kDashes, from)) << server->Output();
  entity = invited;
}

void ServerTest::Send(const std::string& text) { ASSERT_TRUE(dataBucket->Send(text, Base(entity))); }

void ServerTest::SendDatagram(const std::string& bytes) {
  ASSERT_TRUE(dataBucket->SendRaw(bytes.data(), bytes.size(), Base(entity)));
}

bool ServerTest::Expect(const std::string& text, size_t from, int ms) {
  return server->WaitFor(text, ms, from) != std::string::npos;
}

bool ServerTest::SendAndWait(const std::string& text, const std::string& line) {
  size_t from = Mark();
  return dataBucket->Send(text, Base(entity)) && Expect(line, from);
}

bool ServerTest::RequestRange(int first, int last, int tag, std::vector<std::string>* header, std::string* data) {
  char text[128];
  snprintf(text, sizeof text, "VEK 73 %d %d %d %d %s", first, last, tag, kRequester, ip.c_str());
  std::string bytes;
  size_t from = Mark();
  if (!dataBucket->Send(text, Base(entity)) || !requester->Receive(&bytes, 10000)) return false;
  // The sender's line comes after the transfer: wait for it, so that it falls among no later lines.
  if (!Expect("\n Sending ", from)) return false;
  // The header is six numbers: its last one ends where the byte count says the data begin.
  std::vector<std::string> t = Tokens(bytes.substr(0, std::min<size_t>(bytes.size(), 60)));
  if (t.size() < 6) return false;
  // For "103 7 300 1 5 3" this is 300. Data may run into the sixth token of this first parse, so
  // the header is parsed again once the data are split off.
  size_t count = std::stoul(t[2]);
  if (bytes.size() < count) return false;
  *data = bytes.substr(bytes.size() - count);
  *header = Tokens(bytes.substr(0, bytes.size() - count));
  return true;
}

bool ServerTest::WaitForParity(const ParityModel& model, int ranks, std::string* last) {
  std::string expected;
  for (int r = 0; r < ranks; r++) expected += model.Bytes(r);
  int64_t deadline = NowMs() + 10000;
  std::vector<std::string> header;
  // Tries at least once; the deadline is checked only between requests, so a slow one can overrun
  // it.
  do {
    if (RequestRange(0, ranks - 1, 0, &header, last) && *last == expected) return true;
  } while (NowMs() < deadline);
  return false;
}
