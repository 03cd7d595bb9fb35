#include "platform/crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

// The key's context is set up once; each run starts from a copy of it, so the key's inner and
// outer blocks are not hashed again for every message.
struct MacKey {
  EVP_MAC* mac;
  EVP_MAC_CTX* ready;
};
struct MacRun {
  EVP_MAC_CTX* ctx;
};

MacKey* MacKeyCreate(const void* key, size_t n) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) return nullptr;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
  if (ctx == nullptr || EVP_MAC_init(ctx, static_cast<const unsigned char*>(key), n, params) != 1) {
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return nullptr;
  }
  return new MacKey{mac, ctx};
}

void MacKeyFree(MacKey* k) {
  if (k == nullptr) return;
  EVP_MAC_CTX_free(k->ready);
  EVP_MAC_free(k->mac);
  delete k;
}

MacRun* MacBegin(const MacKey* k) {
  if (k == nullptr) return nullptr;
  EVP_MAC_CTX* c = EVP_MAC_CTX_dup(k->ready);
  return c == nullptr ? nullptr : new MacRun{c};
}

void MacAdd(MacRun* r, const void* bytes, size_t n) {
  if (r != nullptr && n > 0) EVP_MAC_update(r->ctx, static_cast<const unsigned char*>(bytes), n);
}

bool MacEnd(MacRun* r, uint8_t out[kMacSize]) {
  if (r == nullptr) return false;
  size_t len = 0;
  bool ok = EVP_MAC_final(r->ctx, out, &len, kMacSize) == 1 && len == kMacSize;
  EVP_MAC_CTX_free(r->ctx);
  delete r;
  return ok;
}

bool RandomBytes(void* out, size_t n) { return RAND_bytes(static_cast<unsigned char*>(out), (int)n) == 1; }
