#include "platform/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <mutex>

// CNG: one HMAC provider for the process; a key's hash object is made once and every run
// starts from a duplicate of it.
struct MacKey {
  BCRYPT_HASH_HANDLE ready;
  std::mutex lock;  // a hash object serves one thread at a time, also to be duplicated
};
struct MacRun {
  BCRYPT_HASH_HANDLE hash;
};

static BCRYPT_ALG_HANDLE HmacProvider() {
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE a = nullptr;
    if (BCryptOpenAlgorithmProvider(&a, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG) != 0) a = nullptr;
    return a;
  }();
  return alg;
}

MacKey* MacKeyCreate(const void* key, size_t n) {
  BCRYPT_ALG_HANDLE alg = HmacProvider();
  if (alg == nullptr) return nullptr;
  BCRYPT_HASH_HANDLE h = nullptr;
  if (BCryptCreateHash(alg, &h, nullptr, 0, (PUCHAR) const_cast<void*>(key), (ULONG)n, 0) != 0) return nullptr;
  MacKey* k = new MacKey;
  k->ready = h;
  return k;
}

void MacKeyFree(MacKey* k) {
  if (k == nullptr) return;
  BCryptDestroyHash(k->ready);
  delete k;
}

MacRun* MacBegin(const MacKey* k) {
  if (k == nullptr) return nullptr;
  BCRYPT_HASH_HANDLE h = nullptr;
  std::lock_guard<std::mutex> l(const_cast<MacKey*>(k)->lock);
  if (BCryptDuplicateHash(k->ready, &h, nullptr, 0, 0) != 0) return nullptr;
  return new MacRun{h};
}

void MacAdd(MacRun* r, const void* bytes, size_t n) {
  if (r != nullptr && n > 0) BCryptHashData(r->hash, (PUCHAR) const_cast<void*>(bytes), (ULONG)n, 0);
}

bool MacEnd(MacRun* r, uint8_t out[kMacSize]) {
  if (r == nullptr) return false;
  bool ok = BCryptFinishHash(r->hash, out, kMacSize, 0) == 0;
  BCryptDestroyHash(r->hash);
  delete r;
  return ok;
}

bool RandomBytes(void* out, size_t n) {
  return BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), (ULONG)n, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}
