// The message authenticator is HMAC-SHA-256 and nothing else: members on POSIX and on Windows
// must compute the same tags, so both implementations are held to the published test vectors
// (RFC 4231) and to tags of a datagram's shape, in one call and fed in pieces, from one thread
// and from several at once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto.h"

namespace {

std::string Bytes(int n, uint8_t b) { return std::string((size_t)n, (char)b); }

std::string Counting(int from, int n, int step = 1) {
  std::string s;
  for (int i = 0; i < n; i++) s.push_back((char)(uint8_t)(from + i * step));
  return s;
}

std::string Hex(const uint8_t* b, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) s += {d[b[i] >> 4], d[b[i] & 15]};
  return s;
}

struct Vector {
  const char* name;
  std::string key, data;
  const char* tag;
};

std::vector<Vector> Vectors() {
  return {
      {"rfc4231 case 1", Bytes(20, 0x0b), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"rfc4231 case 2", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"rfc4231 case 3", Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"rfc4231 case 4", Counting(1, 25), Bytes(50, 0xcd), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"rfc4231 case 6, key longer than a block", Bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"rfc4231 case 7", Bytes(131, 0xaa),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      // A sealed datagram's 424 bytes under file keys of 32 and 64 bytes (a whole block).
      {"datagram, 32-byte key", Counting(0, 32), Counting(0, 424, 7),
       "e8e3050ec07465f004749f7009f8d9ca11920bdad854d527d66c59f0b7e5687f"},
      {"datagram, 64-byte key", Counting(0, 64), Counting(0, 424, 7),
       "d5d66ff50ac5b4b1586f2dd66350fbccfa0749376d6ea0d353c272ba33ec90fb"},
  };
}

TEST(AuthMac, TagsAreThoseOfHmacSha256InOneCallAndInPieces) {
  for (const Vector& v : Vectors()) {
    SCOPED_TRACE(v.name);
    MacKey* k = MacKeyCreate(v.key.data(), v.key.size());
    ASSERT_NE(k, nullptr);
    uint8_t tag[kMacSize];
    ASSERT_TRUE(MacOf(k, v.data.data(), v.data.size(), tag));
    EXPECT_EQ(Hex(tag, kMacSize), v.tag);
    // Fed in pieces that cut across the hash's 64-byte blocks, twice from the same key.
    for (size_t cut : {(size_t)0, (size_t)1, v.data.size() / 2, v.data.size()}) {
      MacRun* r = MacBegin(k);
      ASSERT_NE(r, nullptr);
      MacAdd(r, v.data.data(), cut);
      MacAdd(r, v.data.data() + cut, v.data.size() - cut);
      memset(tag, 0, sizeof tag);
      ASSERT_TRUE(MacEnd(r, tag));
      EXPECT_EQ(Hex(tag, kMacSize), v.tag) << "cut at " << cut;
    }
    MacKeyFree(k);
  }
}

TEST(AuthMac, ThreadsUsingOneKeySideBySideGetTheSameTags) {
  const Vector v = Vectors()[6];
  MacKey* k = MacKeyCreate(v.key.data(), v.key.size());
  ASSERT_NE(k, nullptr);
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      uint8_t tag[kMacSize];
      for (int i = 0; i < 2000; i++) {
        bool ok = (i + t) % 2 == 0 ? MacOf(k, v.data.data(), v.data.size(), tag) : [&] {
          MacRun* r = MacBegin(k);
          MacAdd(r, v.data.data(), v.data.size());
          return MacEnd(r, tag);
        }();
        if (!ok || Hex(tag, kMacSize) != v.tag) wrong[(size_t)t]++;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
  MacKeyFree(k);
}

}  // namespace
