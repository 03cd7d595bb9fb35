// The part of the harness that the unit suites use, for a Windows test build. There is no
// network namespace to enter: under Wine the launcher gives every test one of its own; on a
// Windows host the tests share the host's network and run one at a time.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstring>

#include "platform/net.h"
#include "tests/harness/harness.h"

namespace {
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool Readable(SOCKET s, int timeout_ms) {
  fd_set r;
  FD_ZERO(&r);
  FD_SET(s, &r);
  timeval tv = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  return select(0, &r, nullptr, nullptr, &tv) > 0;
}
}  // namespace

bool EnterTestNetwork(std::string*) { return true; }

std::string HostAddress() {
  char name[260], ip[16];
  if (!HostName(name, sizeof name) || !ResolveIPv4(name, ip)) return "127.0.0.1";
  return ip;
}

bool MulticastSend(const std::string& text, const std::string& group, int port) {
  int s = UdpSocket();
  if (s < 0) return false;
  char buf[400];
  memset(buf, 0, sizeof buf);
  memcpy(buf, text.data(), std::min(text.size(), sizeof buf));
  bool ok = MulticastSenderSetup(s, HostAddress().c_str()) &&
            UdpSendTo(s, buf, sizeof buf, group.c_str(), port) == (int)sizeof buf;
  SocketClose(s);
  return ok;
}

BulkListener::BulkListener(int port) {
  WSADATA d;
  if (WSAStartup(MAKEWORD(2, 2), &d) != 0) return;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  inet_pton(AF_INET, HostAddress().c_str(), &a.sin_addr);
  if (s != INVALID_SOCKET && (bind(s, (sockaddr*)&a, sizeof a) != 0 || listen(s, 8) != 0)) {
    closesocket(s);
    s = INVALID_SOCKET;
  }
  fd_ = s == INVALID_SOCKET ? -1 : (int)s;
}

BulkListener::~BulkListener() {
  if (fd_ >= 0) closesocket((SOCKET)fd_);
}

bool BulkListener::Receive(std::string* bytes, int timeout_ms) {
  bytes->clear();
  if (fd_ < 0 || !Readable((SOCKET)fd_, timeout_ms)) return false;
  SOCKET c = accept((SOCKET)fd_, nullptr, nullptr);
  if (c == INVALID_SOCKET) return false;
  int64_t deadline = NowMs() + timeout_ms;
  char buf[65536];
  bool closed = false;
  while (NowMs() < deadline) {
    if (!Readable(c, (int)(deadline - NowMs()))) break;
    int n = recv(c, buf, sizeof buf, 0);
    if (n <= 0) {
      closed = true;
      break;
    }
    bytes->append(buf, (size_t)n);
  }
  closesocket(c);
  return closed;
}
