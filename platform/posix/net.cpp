/*
 * Wraps the POSIX socket calls so that a failure comes back as -1 or false, its code saved per
 * thread, where later system calls cannot overwrite it as they do errno. Receives and TCP sends
 * use MSG_DONTWAIT and leave blocking to the wait helpers, which end when the socket is ready, the
 * time is up or the thread is asked to stop. A transfer that finds the socket not ready goes back
 * to its wait. No call but SocketClose closes a caller's socket.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"

#include "platform/posix/wait.h"

#include "platform/posix/os_error.h"

static thread_local int tLastError = 0;

// Must run before anything that can change errno, such as a close while cleaning up. The file
// calls come through here too, so a thread has one last error for files and sockets together.
int OsFail() {
  tLastError = errno;
  return -1;
}
void OsSetLastError(int code) { tLastError = code; }
int OsLastError() { return tLastError; }

extern const int kErrorNotSocket = EBADF;
extern const int kErrorAddressInUse = EADDRINUSE;

static int Fail() { return OsFail(); }

int SocketLibraryStart() { return 0; }
void SocketLibraryEnd() {}

static bool MakeAddress(const char* ip, int port, sockaddr_in* a) {
  memset(a, 0, sizeof *a);
  a->sin_family = AF_INET;
  a->sin_port = htons((uint16_t)port);
  // inet_pton returns 0 for malformed text without setting errno, so the code is set here for the
  // caller's Fail() to pick up.
  if (inet_pton(AF_INET, ip, &a->sin_addr) != 1) {
    errno = EINVAL;
    return false;
  }
  return true;
}

int UdpSocket() {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return s < 0 ? Fail() : s;
}

int TcpSocket() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return s < 0 ? Fail() : s;
}

bool SocketBind(int s, const char* ip, int port) {
  sockaddr_in a;
  if (!MakeAddress(ip, port, &a)) return Fail(), false;
  // A stream port whose earlier connections linger in TIME_WAIT (a server restarted after a
  // transfer) must be bindable again at once. On Linux this lets no second listener share the
  // port; datagram sockets never get it, so a second server still finds its ports taken.
  int type = 0;
  socklen_t len = sizeof type;
  if (getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM) {
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  if (bind(s, (sockaddr*)&a, sizeof a) != 0) return Fail(), false;
  return true;
}

int SocketClose(int s) {
  if (close(s) != 0) return Fail();
  return 0;
}

int UdpSendTo(int s, const void* buf, size_t n, const char* ip, int port) {
  sockaddr_in a;
  if (!MakeAddress(ip, port, &a)) return Fail();
  // MSG_DONTROUTE bypasses gateways, so only hosts on directly attached networks can be reached.
  ssize_t w = sendto(s, buf, n, MSG_DONTROUTE, (sockaddr*)&a, sizeof a);
  return w < 0 ? Fail() : (int)w;
}

// A wait's result as the socket calls return it: 1 ready, 0 time-out, kNetStopped, -1 error.
static int WaitOutcome(FdWait w) {
  // A time-out is 0 here, not kNetTimeout, so callers test w == 0 for it and w < 0 for a stop or
  // an error. The error case saves errno, so they need not call Fail() again.
  switch (w) {
    case kFdReady:
      return 1;
    case kFdTimeout:
      return 0;
    case kFdStopped:
      return kNetStopped;
    default:
      return Fail();
  }
}

// Waits until s is readable.
static int WaitReadable(int s, int ms) { return WaitOutcome(WaitReadableOrStop(s, ms)); }

int UdpReceive(int s, void* buf, size_t cap) { return UdpReceiveTimed(s, buf, cap, -1); }

// After a receive, the next one reads first and waits only when that read finds the socket
// empty: under load datagrams are already waiting and the poll is saved; a thread that goes
// idle pays one empty read (a microsecond) before it waits.
static thread_local bool tReadFirst = false;

int UdpReceiveTimed(int s, void* buf, size_t cap, int ms) { return UdpReceiveFromTimed(s, buf, cap, ms, nullptr); }

static void PeerOf(const sockaddr_in& a, NetPeer* out) {
  memcpy(out->ip, &a.sin_addr, 4);
  out->port = ntohs(a.sin_port);
}

// One non-blocking read, with the sender's address when asked.
static ssize_t ReadOne(int s, void* buf, size_t cap, NetPeer* from) {
  sockaddr_in a;
  socklen_t alen = sizeof a;
  memset(&a, 0, sizeof a);
  ssize_t r = recvfrom(s, buf, cap, MSG_DONTWAIT, from ? (sockaddr*)&a : nullptr, from ? &alen : nullptr);
  if (r >= 0 && from != nullptr) PeerOf(a, from);
  return r;
}

int UdpReceiveFromTimed(int s, void* buf, size_t cap, int ms, NetPeer* from) {
  // Stop requests are noticed in the wait, which this path skips; without the check here, steady
  // traffic could keep a stopped thread receiving.
  if (tReadFirst && !ThreadStopRequested()) {
    ssize_t r = ReadOne(s, buf, cap, from);
    if (r >= 0) return (int)r;
    tReadFirst = false;
    if (errno != EAGAIN && errno != EINTR) return Fail();
  }
  for (;;) {
    int w = WaitReadable(s, ms);
    if (w == 0) return kNetTimeout;
    if (w < 0) return w;
    ssize_t r = ReadOne(s, buf, cap, from);
    if (r >= 0) {
      tReadFirst = true;
      return (int)r;
    }
    if (errno == EAGAIN || errno == EINTR) continue;
    return Fail();
  }
}

bool TcpPeer(int s, NetPeer* out) {
  sockaddr_in a;
  socklen_t alen = sizeof a;
  memset(&a, 0, sizeof a);
  if (getpeername(s, (sockaddr*)&a, &alen) != 0 || a.sin_family != AF_INET) return Fail(), false;
  PeerOf(a, out);
  return true;
}

bool TcpListen(int s, int backlog) {
  if (listen(s, backlog) != 0) return Fail(), false;
  return true;
}

int TcpAccept(int s) {
  for (;;) {
    int w = WaitReadable(s, -1);
    if (w < 0) return w;
    int c = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) return c;
    // ECONNABORTED means that one waiting connection was gone before it was accepted; the listener
    // is still good, so the wait goes on.
    if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
    return Fail();
  }
}

// Waits for room to send.
static int WaitWritable(int s, int ms) { return WaitOutcome(WaitWritableOrStop(s, ms)); }

bool TcpConnect(int s, const char* ip, int port) {
  sockaddr_in a;
  if (!MakeAddress(ip, port, &a)) return Fail(), false;
  // Non-blocking connect, so that a host that never answers costs a bounded time.
  int flags = fcntl(s, F_GETFL, 0);
  if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) return Fail(), false;
  int rc = connect(s, (sockaddr*)&a, sizeof a);
  if (rc != 0 && errno != EINPROGRESS) {
    Fail();
    fcntl(s, F_SETFL, flags);
    return false;
  }
  if (rc != 0) {
    // Writable means only that the attempt is over; SO_ERROR tells how: 0 for connected or, say,
    // ECONNREFUSED. A time-out or a stop sets err as well, so these failures share the one place
    // below that restores the flags.
    int w = WaitWritable(s, kTcpProgressMs);
    int err = 0;
    socklen_t len = sizeof err;
    if (w == 0) {
      err = ETIMEDOUT;
    } else if (w < 0) {
      err = w == kNetStopped ? EINTR : errno;
    } else if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
      err = errno;
    }
    if (err != 0) {
      fcntl(s, F_SETFL, flags);
      OsSetLastError(err);
      return false;
    }
  }
  fcntl(s, F_SETFL, flags);
  return true;
}

bool TcpSendAll(int s, const void* buf, size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE, which would by default end
    // the process.
    ssize_t w = send(s, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(), false;
      // The limit starts anew at each wait: a peer that makes room every 4 seconds never times
      // out, however long the whole transfer takes.
      int ready = WaitWritable(s, kTcpProgressMs);
      if (ready == 0) return OsSetLastError(ETIMEDOUT), false;
      if (ready == kNetStopped) return OsSetLastError(EINTR), false;
      if (ready < 0) return false;
      continue;
    }
    p += w;
    n -= (size_t)w;
  }
  return true;
}

int TcpReceive(int s, void* buf, size_t cap) { return TcpReceiveTimed(s, buf, cap, -1); }

bool TcpShutdownSend(int s) {
  if (shutdown(s, SHUT_WR) == 0) return true;
  return Fail(), false;
}

int TcpReceiveTimed(int s, void* buf, size_t cap, int ms) {
  for (;;) {
    int w = WaitReadable(s, ms);
    if (w == 0) return kNetTimeout;
    if (w < 0) return w;
    ssize_t r = recv(s, buf, cap, MSG_DONTWAIT);
    if (r >= 0) return (int)r;
    if (errno == EAGAIN || errno == EINTR) continue;
    return Fail();
  }
}

int SocketsWaitReadable(const int* sockets, int n, int ms, bool* readable) {
  if (ThreadStopRequested()) return kNetStopped;
  // One entry more than the sockets, for the descriptor that wakes this thread on a stop request;
  // when there is none, count leaves that entry out.
  std::vector<pollfd> p((size_t)n + 1);
  for (int i = 0; i < n; i++) p[(size_t)i] = {sockets[i], POLLIN, 0};
  int wake = ThreadWakeDescriptor();
  p[(size_t)n] = {wake, POLLIN, 0};
  nfds_t count = (nfds_t)n + (wake >= 0 ? 1 : 0);
  int64_t deadline = ms < 0 ? 0 : ClockMs() + ms;
  for (;;) {
    // The remaining time is worked out anew each turn, so a signal does not lengthen the wait:
    // with ms = 100 and an interruption after 40, poll gets 60. Below zero it must become 0, as
    // poll takes a negative time as no limit.
    int wait = ms < 0 ? -1 : (int)(deadline - ClockMs());
    if (ms >= 0 && wait < 0) wait = 0;
    int r = poll(p.data(), count, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail();
    }
    // A stop wins over sockets that are ready, and readable is then not written.
    if (wake >= 0 && (p[(size_t)n].revents & POLLIN)) return kNetStopped;
    int ready = 0;
    for (int i = 0; i < n; i++) {
      // A descriptor that is not open would otherwise count as readable below. A negative one such
      // as kNoSocket is skipped by poll and comes out not readable.
      if (p[(size_t)i].revents & POLLNVAL) {
        errno = EBADF;
        return Fail();
      }
      // Any other event counts, POLLHUP and POLLERR included, so that the caller's next read meets
      // the close or the error.
      readable[i] = p[(size_t)i].revents != 0;
      ready += readable[i];
    }
    if (ready > 0) return ready;
    if (ms >= 0 && ClockMs() >= deadline) return kNetTimeout;
  }
}

static bool Membership(int s, const char* group, const char* iface, int op) {
  ip_mreq m;
  memset(&m, 0, sizeof m);
  if (inet_pton(AF_INET, group, &m.imr_multiaddr) != 1 || inet_pton(AF_INET, iface, &m.imr_interface) != 1) {
    errno = EINVAL;
    return Fail(), false;
  }
  if (setsockopt(s, IPPROTO_IP, op, &m, sizeof m) != 0) return Fail(), false;
  return true;
}

bool MulticastJoin(int s, const char* group, const char* iface) {
  return Membership(s, group, iface, IP_ADD_MEMBERSHIP);
}

bool MulticastLeave(int s, const char* group, const char* iface) {
  return Membership(s, group, iface, IP_DROP_MEMBERSHIP);
}

bool MulticastSenderSetup(int s, const char* iface) {
  in_addr a;
  if (inet_pton(AF_INET, iface, &a) != 1) {
    errno = EINVAL;
    return Fail(), false;
  }
  unsigned char loop = 1;
  if (setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a) != 0) return Fail(), false;
  if (setsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) return Fail(), false;
  return true;
}

bool HostName(char* out, size_t cap) {
  if (gethostname(out, cap) != 0) return Fail(), false;
  // POSIX leaves open whether a cut name is terminated, hence this byte; cap must be at least 1.
  out[cap - 1] = '\0';
  return true;
}

bool ResolveIPv4(const char* name, char out[16]) {
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  // Only IPv4 is asked for, which makes the cast of ai_addr to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(name, nullptr, &hints, &res);
  if (rc != 0 || res == nullptr) {
    OsSetLastError(rc);
    return false;
  }
  const sockaddr_in* a = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
  inet_ntop(AF_INET, &a->sin_addr, out, 16);
  freeaddrinfo(res);
  return true;
}
