// Keyed message authentication (HMAC-SHA-256) and random bytes, from the system's own crypto
// library (libcrypto on POSIX, CNG on Windows).
//
// Threads: any thread. A key may be shared by threads once created (until it is freed); a run
// belongs to the thread that began it.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kMacSize = 32;

struct MacKey;
struct MacRun;

// A key ready for use (its HMAC inner and outer states computed once); null when the library
// refuses it. Threads may use one key side by side.
MacKey* MacKeyCreate(const void* key, size_t n);
// Frees the key (null is fine); no run begun from it may still be running.
void MacKeyFree(MacKey* k);
// The 32-byte tag of n contiguous bytes in one call: the datagram path, which allocates nothing
// and takes no lock on POSIX. False when the library fails.
bool MacOf(const MacKey* k, const void* bytes, size_t n, uint8_t out[kMacSize]);
// One authenticator: begun from a key (threads may begin runs from the same key side by side),
// fed bytes, ended with the 32 bytes of the tag, which also frees the run. Null / false when
// the library fails.
MacRun* MacBegin(const MacKey* k);
void MacAdd(MacRun* r, const void* bytes, size_t n);
bool MacEnd(MacRun* r, uint8_t out[kMacSize]);
// n bytes from the system's cryptographic random source; false when it has none.
bool RandomBytes(void* out, size_t n);
