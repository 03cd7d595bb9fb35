#include "platform/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <mutex>
#include <vector>

// CNG: one HMAC provider for the process. A datagram's tag comes from a reusable hash object
// (BCRYPT_HASH_REUSABLE_FLAG: finishing a hash leaves it keyed and ready for the next), taken
// from the key's pool for the call and given back, so that each tag pays its hashing and a
// short lock, not an object made and destroyed. A hash object serves one thread at a time,
// hence the pool: as many objects as threads that have tagged side by side. A streamed run
// (a bulk transfer) starts from a duplicate of the key's own object. Where the system has no
// reusable objects, MacOf streams as well.
struct MacKey {
  BCRYPT_HASH_HANDLE ready;
  std::mutex lock;  // over the pool, and over ready while it is duplicated
  std::vector<BCRYPT_HASH_HANDLE> pool;
  std::vector<UCHAR> secret;  // to key the pool's new objects
  bool reusable = true;  // false once the system refused a reusable object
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
  const UCHAR* b = static_cast<const UCHAR*>(key);
  k->secret.assign(b, b + n);
  return k;
}

void MacKeyFree(MacKey* k) {
  if (k == nullptr) return;
  BCryptDestroyHash(k->ready);
  for (BCRYPT_HASH_HANDLE h : k->pool) BCryptDestroyHash(h);
  if (!k->secret.empty()) SecureZeroMemory(k->secret.data(), k->secret.size());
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

static bool MacStreamed(const MacKey* k, const void* bytes, size_t n, uint8_t out[kMacSize]) {
  MacRun* r = MacBegin(k);
  MacAdd(r, bytes, n);
  return MacEnd(r, out);
}

bool MacOf(const MacKey* key, const void* bytes, size_t n, uint8_t out[kMacSize]) {
  if (key == nullptr) return false;
  MacKey* k = const_cast<MacKey*>(key);  // the pool changes; the key does not
  BCRYPT_HASH_HANDLE h = nullptr;
  bool reusable;
  {
    std::lock_guard<std::mutex> l(k->lock);
    reusable = k->reusable;
    if (reusable && !k->pool.empty()) {
      h = k->pool.back();
      k->pool.pop_back();
    }
  }
  if (!reusable) return MacStreamed(key, bytes, n, out);  // MacBegin takes the lock itself
  if (h == nullptr &&
      BCryptCreateHash(HmacProvider(), &h, nullptr, 0, k->secret.data(), (ULONG)k->secret.size(), BCRYPT_HASH_REUSABLE_FLAG) != 0) {
    {
      std::lock_guard<std::mutex> l(k->lock);
      k->reusable = false;
    }
    return MacStreamed(key, bytes, n, out);
  }
  bool ok = BCryptHashData(h, (PUCHAR) const_cast<void*>(bytes), (ULONG)n, 0) == 0 &&
            BCryptFinishHash(h, out, kMacSize, 0) == 0;
  if (!ok) {
    BCryptDestroyHash(h);  // in an unknown state: not given back
    return false;
  }
  std::lock_guard<std::mutex> l(k->lock);
  k->pool.push_back(h);
  return true;
}

bool RandomBytes(void* out, size_t n) {
  return BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), (ULONG)n, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}
