// The file secret: what a member with the key takes and what it refuses, for datagrams and
// bulk transfers, and how refusals are told.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/crypto.h"
#include "wire/auth.h"
#include "wire/message.h"

namespace {
// The key every keyed test runs under; HandSeal computes its tags with these same bytes, so the
// two must stay in step.
const uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// The 31 bytes not listed are zero, so this key has the same length as kKey and differs only in
// content.
const uint8_t kOtherKey[32] = {9};

// The address decides which 10.0.0.x line a refusal is told under, so the expected console text in
// the refusals test depends on these numbers.
NetPeer From(uint8_t last) {
  NetPeer p;
  p.ip[0] = 10, p.ip[1] = 0, p.ip[2] = 0, p.ip[3] = last;
  p.port = 6001;
  return p;
}

// Text must not exceed kMessageSize, because replace would then grow the string past the fixed
// message length.
std::string Message(const std::string& text) {
  std::string m(kMessageSize, '\0');
  m.replace(0, text.size(), text);
  return m;
}

// The length comes from the return value, since plain mode yields kMessageSize bytes and keyed
// mode adds the seal. Sealing gets no length, so msg must be a full message, as Message makes it.
std::string Seal(const std::string& msg) {
  char out[kSealedDatagramSize];
  int n = AuthSealDatagram(msg.data(), out);
  return std::string(out, (size_t)n);
}

// The caller's msg is written only on success; after a refusal it keeps its old content.
bool Open(const std::string& wire, std::string* msg = nullptr, uint8_t from = 1) {
  char m[kMessageSize];
  bool ok = AuthOpenDatagram(wire.data(), (int)wire.size(), From(from), m);
  if (ok && msg != nullptr) msg->assign(m, kMessageSize);
  return ok;
}

// A seal made by hand with the key: a sender whose counter and clock the test chooses.
std::string HandSeal(const std::string& msg, uint32_t sender, uint64_t counter, int64_t at) {
  // The offsets below hold only if msg is exactly 400 bytes: marker at 400, sender at 404, counter
  // at 408, time at 416, tag at 424, end at 440.
  std::string d = msg + std::string(kAuthSealSize, '\0');
  memcpy(&d[400], "#AU1", 4);
  // Numbers go in low byte first: counter 5000, which is 0x1388, puts 0x88 at 408 and 0x13 at 409.
  for (int i = 0; i < 4; i++) d[404 + i] = (char)(sender >> (8 * i));
  for (int i = 0; i < 8; i++) d[408 + i] = (char)(counter >> (8 * i));
  for (int i = 0; i < 8; i++) d[416 + i] = (char)((uint64_t)at >> (8 * i));
  MacKey* k = MacKeyCreate(kKey, sizeof kKey);
  MacRun* r = MacBegin(k);
  // The MAC covers the 424 bytes before the tag, so text, sender, counter and time must all be in
  // place by now.
  MacAdd(r, d.data(), 424);
  uint8_t tag[kMacSize];
  MacEnd(r, tag);
  MacKeyFree(k);
  // Only the first 16 bytes of the MAC are sent, filling 424 to 439.
  memcpy(&d[424], tag, 16);
  return d;
}

// The key is process-wide state, so each test sets it and goes back to plain mode afterwards. Some
// tests expect absolute refusal counts, which needs the switch of mode to leave nothing over from
// an earlier test.
class Auth : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(AuthUseKey(kKey, sizeof kKey)); }
  void TearDown() override { AuthUsePlain(); }
};

// Two hex digits make a byte, so 64 digits give 32 bytes. Blanks and line ends are accepted around
// the digits but not between them, and either letter case will do.
TEST(AuthKeyText, HexKeysOfSixteenToSixtyFourBytesAreTakenAndNothingElse) {
  struct Case {
    std::string text;
    bool ok;
    size_t len;
  } cases[] = {
      {std::string(64, 'a') + "\n", true, 32},
      {"  " + std::string(32, 'F') + " \r\n", true, 16},
      {std::string(128, '0'), true, 64},
      {std::string(30, 'a'), false, 0},   // 15 bytes: too short
      {std::string(130, 'a'), false, 0},  // 65 bytes: too long
      {std::string(63, 'a'), false, 0},   // half a byte
      {std::string(62, 'a') + "g1", false, 0},
      {std::string(32, 'a') + " " + std::string(32, 'a'), false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    uint8_t key[kAuthKeyMax];
    size_t len = 0;
    EXPECT_EQ(AuthParseKey(c.text.data(), c.text.size(), key, &len), c.ok) << c.text;
    // The length is compared only for accepted keys; what a refusal leaves in len is not tested.
    if (c.ok) {
      EXPECT_EQ(len, c.len) << c.text;
    }
  }
}

TEST_F(Auth, ASealedMessageOpensToItselfAndEachSendIsAFreshSeal) {
  std::string m = Message("VEK 23 4 0 40 first 0 0");
  std::string a = Seal(m), b = Seal(m);
  ASSERT_EQ(a.size(), (size_t)kSealedDatagramSize);
  EXPECT_EQ(a.compare(0, kMessageSize, m), 0);
  EXPECT_NE(a, b);  // a message sent again is a new send
  std::string got;
  ASSERT_TRUE(Open(a, &got));
  EXPECT_EQ(got, m);
  // The same text is taken a second time because replay is judged by the seal, not by the message.
  EXPECT_TRUE(Open(b));
  EXPECT_EQ(AuthRefused(), 0u);
}

TEST_F(Auth, ForgedTruncatedPlainReplayedAndWronglyKeyedDatagramsAreRefused) {
  std::string m = Message("VEK 42 3 5 delete");
  struct Case {
    const char* what;
    // Captureless lambdas convert to this pointer type. The offsets they touch are 5 in the text,
    // 399 the last padding byte, 408 the counter's lowest byte and 439 the tag's last byte.
    std::string (*make)(const std::string& sealed, const std::string& msg);
  } cases[] = {
      {"text changed", [](const std::string& s, const std::string&) { std::string d = s; d[5] ^= 1; return d; }},
      {"byte behind the text changed", [](const std::string& s, const std::string&) { std::string d = s; d[399] = 1; return d; }},
      {"counter changed", [](const std::string& s, const std::string&) { std::string d = s; d[408] ^= 1; return d; }},
      {"tag changed", [](const std::string& s, const std::string&) { std::string d = s; d[439] ^= 0x80; return d; }},
      {"truncated seal", [](const std::string& s, const std::string&) { return s.substr(0, 439); }},
      {"one byte more", [](const std::string& s, const std::string&) { return s + "x"; }},
      {"plain message", [](const std::string&, const std::string& msg) { return msg; }},
      {"short plain message", [](const std::string&, const std::string&) { return std::string("VEK 42 3 5"); }},
      {"empty", [](const std::string&, const std::string&) { return std::string(); }},
      {"other key", [](const std::string&, const std::string& msg) {
         // Sealing and opening share one key, so it is swapped for the seal and put back before
         // Open runs; otherwise the datagram would be checked under the key that made it.
         EXPECT_TRUE(AuthUseKey(kOtherKey, sizeof kOtherKey));
         std::string d = Seal(msg);
         EXPECT_TRUE(AuthUseKey(kKey, sizeof kKey));
         return d;
       }},
  };
  for (const Case& c : cases) {
    std::string bad = c.make(Seal(m), m);
    // Read after make, because the other-key case changes the key inside it and the count has to
    // be compared under the final setting.
    uint64_t before = AuthRefused();
    EXPECT_FALSE(Open(bad)) << c.what;
    EXPECT_EQ(AuthRefused(), before + 1) << c.what;
  }
  // A recorded datagram: taken once, refused when played again.
  std::string sealed = Seal(m);
  EXPECT_TRUE(Open(sealed));
  EXPECT_FALSE(Open(sealed));
  EXPECT_FALSE(Open(sealed, nullptr, 2));  // from another address as well
}

TEST_F(Auth, CountersAreTakenOnceInAnyOrderWithinTheWindowAndTimesOutsideItAreRefused) {
  std::string m = Message("VEK 1 x");
  // One reading serves all the seals. The time cases lie 1000 ms beyond their limits, so the
  // little time the test takes does not tip them over.
  int64_t now = WallClockMs();
  EXPECT_TRUE(Open(HandSeal(m, 7, 5000, now)));
  EXPECT_TRUE(Open(HandSeal(m, 7, 4990, now)));  // late, within the window
  EXPECT_FALSE(Open(HandSeal(m, 7, 4990, now)));
  EXPECT_TRUE(Open(HandSeal(m, 8, 4990, now)));  // another sender's counters are its own
  // With 5000 the highest counter taken, a distance of exactly kAuthReplayWindow is already
  // outside.
  EXPECT_FALSE(Open(HandSeal(m, 7, 5000 - kAuthReplayWindow, now)));  // older than the window
  EXPECT_TRUE(Open(HandSeal(m, 7, 5000 + 3 * kAuthReplayWindow, now)));
  EXPECT_FALSE(Open(HandSeal(m, 7, 5001, now)));  // left behind by the jump
  // Sender 9 has had nothing accepted yet and each counter is new, so only the time can cause
  // these refusals.
  EXPECT_FALSE(Open(HandSeal(m, 9, 1, now - kAuthWindowMs - 1000)));
  EXPECT_FALSE(Open(HandSeal(m, 9, 2, now + kAuthWindowMs + 1000)));
  // Made before this receiver started: a capture from an earlier life of the file.
  EXPECT_FALSE(Open(HandSeal(m, 9, 3, now - kAuthSkewMs - 1000)));
  EXPECT_TRUE(Open(HandSeal(m, 9, 4, now)));
}

TEST(AuthPlain, PlainModeTakesEveryMessageAsBeforeAndRefusesSealedOnes) {
  AuthUsePlain();
  std::string got;
  ASSERT_TRUE(Open(std::string("VEK 5 short"), &got));
  EXPECT_EQ(got, Message("VEK 5 short"));  // zeros behind a short one
  std::string m = Message("VEK 5 whole");
  ASSERT_TRUE(Open(m, &got));
  EXPECT_EQ(got, m);
  char out[kSealedDatagramSize];
  EXPECT_EQ(AuthSealDatagram(m.data(), out), kMessageSize);
  EXPECT_EQ(std::string(out, kMessageSize), m);
  // A sealed datagram can only be made with a key set, so the test switches to keyed mode for the
  // seal and back before opening it.
  ASSERT_TRUE(AuthUseKey(kKey, sizeof kKey));
  std::string sealed = Seal(m);
  AuthUsePlain();
  EXPECT_FALSE(Open(sealed));
  EXPECT_EQ(AuthRefused(), 1u);
}

// Header and data are added separately but in wire order, and the seal follows both.
std::string SealTransfer(const std::string& header, const std::string& data) {
  AuthTransfer t;
  AuthTransferBegin(&t);
  AuthTransferAdd(&t, header.data(), header.size());
  AuthTransferAdd(&t, data.data(), data.size());
  char seal[kAuthSealSize];
  int n = AuthTransferEnd(&t, seal);
  return header + data + std::string(seal, (size_t)n);
}

// On entry n holds the whole length; on success it becomes the length of header and data without
// the seal.
bool OpenTransfer(const std::string& bytes, size_t* n) {
  *n = bytes.size();
  return AuthOpenTransfer(bytes.data(), n, From(1));
}

TEST_F(Auth, TransfersOpenOnceToHeaderAndDataAndAnyChangeIsRefused) {
  std::string header = "106 3 5 ", data = "1 abc";
  std::string whole = SealTransfer(header, data);
  ASSERT_EQ(whole.size(), header.size() + data.size() + kAuthSealSize);
  size_t n;
  ASSERT_TRUE(OpenTransfer(whole, &n));
  EXPECT_EQ(whole.substr(0, n), header + data);
  EXPECT_FALSE(OpenTransfer(whole, &n));  // played again
  // A new seal is needed because whole has been used up: altered copies of it could be refused as
  // replays rather than for the change.
  std::string fresh = SealTransfer(header, data);
  std::vector<std::string> bad = {
      header + data,  // no seal
      fresh.substr(0, fresh.size() - 1),
      fresh.substr(1),
      std::string(fresh).replace(header.size(), 1, "2"),
      std::string(fresh).replace(0, 3, "101"),
      "",
  };
  for (const std::string& b : bad) EXPECT_FALSE(OpenTransfer(b, &n)) << b.size();
  // A datagram's seal does not pass for a transfer's.
  std::string d = Seal(Message("VEK 1 x"));
  EXPECT_FALSE(OpenTransfer(d, &n));
  // The untouched transfer still opens, so the refused copies did not use up its counter.
  EXPECT_TRUE(OpenTransfer(fresh, &n));
}

TEST_F(Auth, RefusalsAreToldOncePerSenderThenCountedTogether) {
  std::string out;
  ConsoleCaptureForTests(&out);
  std::string plain = Message("VEK 116 4");
  // The first refusal from each address is told at once with a count of 1; the other 49 and 2 are
  // held back, though all 53 are counted.
  for (int i = 0; i < 50; i++) Open(plain, nullptr, 1);
  for (int i = 0; i < 3; i++) Open(plain, nullptr, 2);
  AuthFlushRefusals();  // within the 10 s: nothing more told
  // Capture ends before the checks, so that console output no longer goes to the local string.
  ConsoleCaptureForTests(nullptr);
  EXPECT_EQ(out,
            "\n1 unauthenticated messages refused from 10.0.0.1 in the last 10 s"
            "\n1 unauthenticated messages refused from 10.0.0.2 in the last 10 s");
  EXPECT_EQ(AuthRefused(), 53u);
}
}  // namespace
