// The file secret. A file started with a key authenticates every datagram and every bulk
// transfer between its members and clients; one started without speaks the plain protocol,
// byte for byte, and says so once. The two never mix: a program with the key refuses what
// carries no valid seal, a plain one refuses what carries a seal.
//
// A sealed datagram is the 400-byte message followed by a 40-byte seal:
//   400  "#AU1"
//   404  sender: a random number the sending process drew at start-up (4 bytes)
//   408  counter: the sender's count of seals, from 1 (8 bytes)
//   416  time the seal was made, milliseconds since 1970 (8 bytes)
//   424  tag: the first 16 bytes of HMAC-SHA-256 with the key over bytes 0 to 423
// (numbers little-endian). A bulk transfer ends with the same 40 bytes after its data, magic
// "#AT1", the tag over the header, the data and the seal's first 24 bytes.
//
// Freshness: a seal older (or newer) than kAuthWindowMs by the receiver's clock, or made
// before the receiver started (with kAuthSkewMs of slack between hosts' clocks), is refused;
// within the window each sender's counters are taken once (a window of the last
// kAuthReplayWindow counters, for datagrams and transfers apart). So a recorded message
// cannot be played again, and a message sent again (a numbered one not yet confirmed) is a
// new seal and goes through.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/net.h"
#include "wire/message.h"

constexpr int kAuthSealSize = 40;
constexpr int kSealedDatagramSize = kMessageSize + kAuthSealSize;
constexpr int kAuthKeyMin = 16;  // bytes of key at least
constexpr int kAuthKeyMax = 64;
constexpr int64_t kAuthWindowMs = 30000;
constexpr int64_t kAuthSkewMs = 2000;
constexpr int kAuthReplayWindow = 1024;
// The setting that names the key file (never the key itself).
constexpr char kKeyFileSetting[] = "SDDS_KEY_FILE";
// The key file the launcher writes in the file's directory.
constexpr char kKeyFileName[] = "file.key";

// Start-up: the key from the file that SDDS_KEY_FILE names, else from `fallback` when it is
// given and exists (a client run in the file's directory); plain mode when there is none.
// One line tells the mode. False, with its line, when a key file is named but cannot be read
// or holds no key: a program must not run plain by mistake.
// quietWhenPlain: a program whose start-up screen is a reference (the client's menu) says
// nothing in plain mode.
bool AuthStart(const char* fallback = nullptr, bool quietWhenPlain = false);
// The key of a key file, without a line; false when it cannot be read or holds no key (*why
// says which).
bool AuthLoadKeyFile(const char* path, const char** why);
// The key from a key file's text: hex digits (kAuthKeyMin to kAuthKeyMax bytes), blanks and
// line ends around them allowed. False for anything else.
bool AuthParseKey(const char* text, size_t n, uint8_t key[kAuthKeyMax], size_t* len);
// Tests, fuzzing, benchmarks: this key from now on, or plain mode. The replay state starts
// afresh.
bool AuthUseKey(const uint8_t* key, size_t n);
void AuthUsePlain();
bool AuthOn();

// The bytes that go on the wire for a 400-byte message: the message itself in plain mode
// (400 bytes), sealed otherwise (kSealedDatagramSize). The count, or 0 when sealing failed.
int AuthSealDatagram(const char* msg, char out[kSealedDatagramSize]);
// A datagram of n bytes received from `from`: true when it is to be handled, with its
// 400-byte message in msg (zeros after a short one); false when refused (counted, and the
// sender's line in its turn).
bool AuthOpenDatagram(const char* bytes, int n, const NetPeer& from, char msg[kMessageSize]);

// A transfer being sent: the header and the data go through AuthTransferAdd as they are sent,
// then AuthTransferEnd gives the seal that follows them (0 bytes in plain mode).
struct MacRun;
struct AuthTransfer {
  MacRun* run = nullptr;
};
void AuthTransferBegin(AuthTransfer* t);
void AuthTransferAdd(AuthTransfer* t, const void* bytes, size_t n);
int AuthTransferEnd(AuthTransfer* t, char out[kAuthSealSize]);
// A transfer received whole (*n bytes, its sender gone): true when it is to be handled, *n
// then the bytes before the seal; false when refused (counted). Plain mode takes it as it is.
bool AuthOpenTransfer(const char* bytes, size_t* n, const NetPeer& from);

// Messages and transfers refused since the start (or the last AuthUseKey / AuthUsePlain).
uint64_t AuthRefused();
// Prints the refusal lines whose 10 s have passed (receivers call it as they go).
void AuthFlushRefusals();
