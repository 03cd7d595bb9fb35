// HMAC-SHA-256 (RFC 2104) over libcrypto's SHA-256. The key's inner and outer blocks are hashed
// once, when the key is made; a tag starts from copies of those two states, which are plain
// structures, so a datagram's tag costs its SHA-256 blocks and nothing else: no allocation, no
// context duplicated, no lock. (Through EVP_MAC each tag duplicated a context, about twice the
// time of the hashing itself.) The low-level SHA-256 calls are deprecated in OpenSSL 3 in favour
// of EVP, whose contexts cannot be copied without allocating; they are still the library's own
// hashing, with its processor-specific code.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "platform/crypto.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>
#include <new>

namespace {
constexpr size_t kBlock = 64;  // SHA-256's block
}  // namespace

struct MacKey {
  SHA256_CTX inner, outer;  // after the key xor ipad / opad blocks; read only once made
};
struct MacRun {
  SHA256_CTX inner;
  const MacKey* key;
};

MacKey* MacKeyCreate(const void* key, size_t n) {
  uint8_t block[kBlock] = {};
  if (n > kBlock) {
    if (SHA256(static_cast<const unsigned char*>(key), n, block) == nullptr) return nullptr;
  } else if (n > 0) {
    memcpy(block, key, n);
  }
  MacKey* k = new (std::nothrow) MacKey;
  if (k == nullptr) return nullptr;
  uint8_t pad[kBlock];
  for (size_t i = 0; i < kBlock; i++) pad[i] = block[i] ^ 0x36;
  bool ok = SHA256_Init(&k->inner) == 1 && SHA256_Update(&k->inner, pad, kBlock) == 1;
  for (size_t i = 0; i < kBlock; i++) pad[i] = block[i] ^ 0x5c;
  ok = ok && SHA256_Init(&k->outer) == 1 && SHA256_Update(&k->outer, pad, kBlock) == 1;
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(pad, sizeof pad);
  if (!ok) {
    MacKeyFree(k);
    return nullptr;
  }
  return k;
}

void MacKeyFree(MacKey* k) {
  if (k == nullptr) return;
  OPENSSL_cleanse(k, sizeof *k);
  delete k;
}

namespace {
// The outer hash over the inner one's digest: the tag.
bool Finish(const MacKey* k, SHA256_CTX* inner, uint8_t out[kMacSize]) {
  uint8_t digest[kMacSize];
  SHA256_CTX outer = k->outer;
  bool ok = SHA256_Final(digest, inner) == 1 && SHA256_Update(&outer, digest, sizeof digest) == 1 &&
            SHA256_Final(out, &outer) == 1;
  OPENSSL_cleanse(&outer, sizeof outer);
  return ok;
}
}  // namespace

bool MacOf(const MacKey* k, const void* bytes, size_t n, uint8_t out[kMacSize]) {
  if (k == nullptr) return false;
  SHA256_CTX inner = k->inner;
  bool ok = SHA256_Update(&inner, bytes, n) == 1 && Finish(k, &inner, out);
  OPENSSL_cleanse(&inner, sizeof inner);
  return ok;
}

MacRun* MacBegin(const MacKey* k) {
  if (k == nullptr) return nullptr;
  MacRun* r = new (std::nothrow) MacRun;
  if (r == nullptr) return nullptr;
  r->inner = k->inner;
  r->key = k;
  return r;
}

void MacAdd(MacRun* r, const void* bytes, size_t n) {
  if (r != nullptr && n > 0) SHA256_Update(&r->inner, bytes, n);
}

bool MacEnd(MacRun* r, uint8_t out[kMacSize]) {
  if (r == nullptr) return false;
  bool ok = Finish(r->key, &r->inner, out);
  OPENSSL_cleanse(r, sizeof *r);
  delete r;
  return ok;
}

bool RandomBytes(void* out, size_t n) { return RAND_bytes(static_cast<unsigned char*>(out), (int)n) == 1; }
