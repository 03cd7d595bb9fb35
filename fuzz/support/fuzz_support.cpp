/*
 * Isolates a fuzzing process and turns raw input into the messages, transfers, files and command
 * lines that targets feed to the code under test. FuzzSetUp has to run first: it creates the
 * directory FuzzInDir enters, installs the capture that counts into gSends, and settles whether
 * authentication is on. FuzzMessage and FuzzTransfer follow that choice.
 */
#include "fuzz/support/fuzz_support.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/sync.h"
#include "protocol/server_table.h"
#include "wire/auth.h"
#include "wire/transport.h"

namespace {
std::atomic<uint64_t> gSends{0};
// mkdtemp replaces the X's in place, so the array must be writable; FuzzInDir and RemoveDir then
// use the finished name.
char gDir[] = "/tmp/sdds-fuzz-XXXXXX";

void RemoveDir() { std::filesystem::remove_all(gDir); }

void Captured(const char*, int, const void*, size_t) { gSends++; }

bool WriteProc(const char* name, const std::string& text) {
  int fd = open(name, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The kernel takes an id map in a single write, so a short write counts as failure and is not
  // continued.
  bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
  close(fd);
  return ok;
}

// Best effort: with no namespace the captured sends still keep everything local.
void PrivateNetwork() {
  // Both ids are read before unshare: in a new user namespace with no map yet, these calls would
  // return the overflow id.
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (uid == 0) {
    if (unshare(CLONE_NEWNET) != 0) return;
  } else {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return;
    // Without this, the kernel refuses a gid_map written by an unprivileged process.
    WriteProc("/proc/self/setgroups", "deny");
    WriteProc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    WriteProc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0) {
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    ioctl(s, SIOCSIFFLAGS, &ifr);
  }
  if (s >= 0) close(s);
}
}  // namespace

void FuzzSetUp() {
  PrivateNetwork();
  if (mkdtemp(gDir) == nullptr) {
    perror("fuzz working directory");
    abort();
  }
  atexit(RemoveDir);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) dup2(null, 1);
  SendCaptureForTests(Captured);
  // No peer ever answers a captured send: every wait for one takes its time-out path at once.
  EventWaitsExpireAtOnce() = true;
  const char* mode = getenv("SDDS_FUZZ_AUTH");
  if (mode != nullptr && strcmp(mode, "1") == 0) {
    static const uint8_t kKey[32] = {0x5a, 0x17, 0x33};
    if (!AuthUseKey(kKey, sizeof kKey)) abort();
  }
}

// The descriptor is opened before chdir, so it still names the starting directory when the
// destructor returns there.
FuzzInDir::FuzzInDir() : back(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (back < 0 || chdir(gDir) != 0) abort();
}

FuzzInDir::~FuzzInDir() {
  if (fchdir(back) != 0) abort();
  close(back);
}

uint64_t FuzzSendsCaptured() { return gSends.load(); }

void FuzzWriteFile(const char* name, const std::string& bytes) {
  if (bytes.empty()) {
    unlink(name);
    return;
  }
  FILE* f = fopen(name, "wb");
  if (f == nullptr) abort();
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

bool FuzzAuthenticated() { return AuthOn(); }

void FuzzMessage(const uint8_t* data, size_t size, char out[400]) {
  memset(out, 0, 400);
  memcpy(out, data, size < 400 ? size : 400);
  if (!AuthOn()) return;
  NetPeer from;
  char got[kMessageSize];
  // An input longer than a sealed datagram is cut one byte past that size, so the check still sees
  // a wrong length.
  int n = size < (size_t)kSealedDatagramSize + 1 ? (int)size : kSealedDatagramSize + 1;
  if (AuthOpenDatagram(reinterpret_cast<const char*>(data), n, from, got)) memcpy(out, got, kMessageSize);
  char sealed[kSealedDatagramSize];
  if (AuthSealDatagram(out, sealed) != kSealedDatagramSize || !AuthOpenDatagram(sealed, kSealedDatagramSize, from, got))
    abort();
  memcpy(out, got, kMessageSize);
}

std::string FuzzTransfer(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!AuthOn()) return bytes;
  NetPeer from;
  size_t n = size;
  AuthOpenTransfer(bytes.data(), &n, from);
  AuthTransfer t;
  AuthTransferBegin(&t);
  AuthTransferAdd(&t, data, size);
  char seal[kAuthSealSize];
  int s = AuthTransferEnd(&t, seal);
  if (s != kAuthSealSize) abort();
  return bytes + std::string(seal, (size_t)s);
}

void FuzzOpenServerTable() {
  const ServerTableTexts texts = {"\ntable open\n", "table mapping\n", "table view\n"};
  if (!OpenServerTable(kServerTableBytesParity, texts)) abort();
}

std::vector<std::string> FuzzWords(const uint8_t* data, size_t size, const char* program, size_t most) {
  const char* text = reinterpret_cast<const char*>(data);
  std::vector<std::string> words = {program};
  // The bound includes size, so an input ending in a NUL yields a last empty word, and an empty
  // input yields one empty word, as long as `most` leaves room.
  for (size_t at = 0; at <= size && words.size() < most;) {
    const void* nul = memchr(text + at, '\0', size - at);
    size_t end = nul ? (size_t)(static_cast<const char*>(nul) - text) : size;
    words.emplace_back(text + at, end - at);
    at = end + 1;
  }
  return words;
}
