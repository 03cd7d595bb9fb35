#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"

#include "platform/win32/os_error.h"
#include "platform/win32/wait.h"

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

static thread_local int tLastError = 0;

int OsFail(int code) {
  tLastError = code;
  return -1;
}
int OsFailWsa() { return OsFail(WSAGetLastError()); }
int OsFailWin() { return OsFail((int)GetLastError()); }
int OsLastError() { return tLastError; }

extern const int kErrorNotSocket = WSAENOTSOCK;
extern const int kErrorAddressInUse = WSAEADDRINUSE;

bool WinsockReady() {
  static const int rc = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d);
  }();
  return rc == 0;
}

// Winsock counts its starts: the program's start and end pair up, the layer keeps its own.
int SocketLibraryStart() {
  WSADATA d;
  return WSAStartup(MAKEWORD(2, 2), &d);
}
void SocketLibraryEnd() { WSACleanup(); }

// Socket handles fit in 32 bits (the system guarantees it for kernel handles), so the layer
// hands them out as ints like the descriptors of other systems.
static SOCKET Sock(int s) { return s < 0 ? INVALID_SOCKET : (SOCKET)(unsigned)s; }

static bool MakeAddress(const char* ip, int port, sockaddr_in* a) {
  memset(a, 0, sizeof *a);
  a->sin_family = AF_INET;
  a->sin_port = htons((uint16_t)port);
  if (inet_pton(AF_INET, ip, &a->sin_addr) != 1) {
    OsFail(WSAEINVAL);
    return false;
  }
  return true;
}

static int NewSocket(int type, int protocol) {
  if (!WinsockReady()) return OsFail(WSANOTINITIALISED);
  SOCKET s = WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return OsFailWsa();
  if (type == SOCK_DGRAM) {
    // A datagram that met no listener must not fail the next receive of the socket.
    BOOL off = FALSE;
    DWORD got = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &got, nullptr, nullptr);
    // Never share the address: a second server on the host finds its ports taken.
    BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  } else {
    // Stream sockets never block: every call waits first, for a bounded time or until a stop
    // request (accepted sockets inherit the mode).
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
      int e = WSAGetLastError();
      closesocket(s);
      return OsFail(e);
    }
  }
  return (int)s;
}

int UdpSocket() { return NewSocket(SOCK_DGRAM, IPPROTO_UDP); }

int TcpSocket() { return NewSocket(SOCK_STREAM, IPPROTO_TCP); }

static bool IsMulticast(const sockaddr_in& a) { return (ntohl(a.sin_addr.s_addr) >> 28) == 0xE; }

static bool OwnAddress(in_addr* out) {
  char name[256], ip[16];
  if (!HostName(name, sizeof name) || !ResolveIPv4(name, ip)) return false;
  return inet_pton(AF_INET, ip, out) == 1;
}

bool SocketBind(int s, const char* ip, int port) {
  sockaddr_in a;
  if (!MakeAddress(ip, port, &a)) return false;
  if (bind(Sock(s), (sockaddr*)&a, sizeof a) == 0) return true;
  int e = WSAGetLastError();
  // A group address cannot be bound here; a datagram socket bound to the host's own address
  // receives the group's datagrams once it has joined the group on that address.
  if (IsMulticast(a) && (e == WSAEADDRNOTAVAIL || e == WSAEINVAL) && OwnAddress(&a.sin_addr) &&
      bind(Sock(s), (sockaddr*)&a, sizeof a) == 0)
    return true;
  OsFail(e);
  return false;
}

int SocketClose(int s) {
  if (closesocket(Sock(s)) != 0) return OsFailWsa();
  return 0;
}

int UdpSendTo(int s, const void* buf, size_t n, const char* ip, int port) {
  sockaddr_in a;
  if (!MakeAddress(ip, port, &a)) return -1;
  int w = sendto(Sock(s), static_cast<const char*>(buf), (int)n, MSG_DONTROUTE, (sockaddr*)&a, sizeof a);
  return w == SOCKET_ERROR ? OsFailWsa() : w;
}

// A wait's result as the socket calls return it: 1 ready, 0 time-out, kNetStopped, -1 error.
static int WaitOutcome(SocketWait w) {
  switch (w) {
    case kSocketReady:
      return 1;
    case kSocketTimeout:
      return 0;
    case kSocketStopped:
      return kNetStopped;
    default:
      return -1;
  }
}

// Waits until s is readable.
static int WaitReadable(int s, int ms) { return WaitOutcome(WaitSocketOrStop(Sock(s), ms)); }

int UdpReceive(int s, void* buf, size_t cap) { return UdpReceiveTimed(s, buf, cap, -1); }

int UdpReceiveTimed(int s, void* buf, size_t cap, int ms) { return UdpReceiveFromTimed(s, buf, cap, ms, nullptr); }

static void PeerOf(const sockaddr_in& a, NetPeer* out) {
  memcpy(out->ip, &a.sin_addr, 4);
  out->port = ntohs(a.sin_port);
}

int UdpReceiveFromTimed(int s, void* buf, size_t cap, int ms, NetPeer* from) {
  for (;;) {
    int w = WaitReadable(s, ms);
    if (w == 0) return kNetTimeout;
    if (w < 0) return w;
    sockaddr_in a;
    int alen = sizeof a;
    memset(&a, 0, sizeof a);
    int r = recvfrom(Sock(s), static_cast<char*>(buf), (int)cap, 0, from ? (sockaddr*)&a : nullptr,
                     from ? &alen : nullptr);
    if (r >= 0 && from != nullptr) PeerOf(a, from);
    if (r >= 0) return r;
    int e = WSAGetLastError();
    // A datagram longer than the buffer is cut to it, as elsewhere; the rest is dropped.
    if (e == WSAEMSGSIZE) {
      if (from != nullptr) PeerOf(a, from);
      return (int)cap;
    }
    if (e == WSAEWOULDBLOCK || e == WSAEINTR || e == WSAECONNRESET) continue;
    return OsFail(e);
  }
}

bool TcpPeer(int s, NetPeer* out) {
  sockaddr_in a;
  int alen = sizeof a;
  memset(&a, 0, sizeof a);
  if (getpeername(Sock(s), (sockaddr*)&a, &alen) != 0 || a.sin_family != AF_INET) return OsFailWsa(), false;
  PeerOf(a, out);
  return true;
}

bool TcpListen(int s, int backlog) {
  if (listen(Sock(s), backlog) != 0) return OsFailWsa(), false;
  return true;
}

int TcpAccept(int s) {
  for (;;) {
    int w = WaitReadable(s, -1);
    if (w < 0) return w;
    SOCKET c = accept(Sock(s), nullptr, nullptr);
    if (c != INVALID_SOCKET) {
      SetHandleInformation((HANDLE)c, HANDLE_FLAG_INHERIT, 0);
      return (int)c;
    }
    int e = WSAGetLastError();
    if (e == WSAEWOULDBLOCK || e == WSAEINTR || e == WSAECONNRESET) continue;
    return OsFail(e);
  }
}

// Waits for room to send (or a pending connect's end).
static int WaitWritable(int s, int ms) { return WaitOutcome(WaitSocketOrStop(Sock(s), ms, kForWriting)); }

bool TcpConnect(int s, const char* ip, int port) {
  sockaddr_in a;
  if (!MakeAddress(ip, port, &a)) return false;
  // The socket does not block, so that a host that never answers costs a bounded time.
  if (connect(Sock(s), (sockaddr*)&a, sizeof a) == 0) return true;
  int e = WSAGetLastError();
  if (e != WSAEWOULDBLOCK) return OsFail(e), false;
  int w = WaitWritable(s, kTcpProgressMs);
  if (w == 0) return OsFail(WSAETIMEDOUT), false;
  if (w == kNetStopped) return OsFail(WSAEINTR), false;
  if (w < 0) return false;
  int err = 0;
  int len = sizeof err;
  if (getsockopt(Sock(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) return OsFailWsa(), false;
  if (err != 0) return OsFail(err), false;
  return true;
}

bool TcpSendAll(int s, const void* buf, size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    int chunk = n > (1u << 30) ? (1 << 30) : (int)n;
    int w = send(Sock(s), p, chunk, 0);
    if (w == SOCKET_ERROR) {
      int e = WSAGetLastError();
      if (e == WSAEINTR) continue;
      if (e != WSAEWOULDBLOCK) return OsFail(e), false;
      // A peer that takes no byte for kTcpProgressMs cannot hold the sender.
      int ready = WaitWritable(s, kTcpProgressMs);
      if (ready == 0) return OsFail(WSAETIMEDOUT), false;
      if (ready == kNetStopped) return OsFail(WSAEINTR), false;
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
  if (shutdown(Sock(s), SD_SEND) == 0) return true;
  return OsFailWsa(), false;
}

int TcpReceiveTimed(int s, void* buf, size_t cap, int ms) {
  for (;;) {
    int w = WaitReadable(s, ms);
    if (w == 0) return kNetTimeout;
    if (w < 0) return w;
    int chunk = cap > (1u << 30) ? (1 << 30) : (int)cap;
    int r = recv(Sock(s), static_cast<char*>(buf), chunk, 0);
    if (r >= 0) return r;
    int e = WSAGetLastError();
    if (e == WSAEWOULDBLOCK || e == WSAEINTR) continue;
    return OsFail(e);
  }
}

int SocketsWaitReadable(const int* sockets, int n, int ms, bool* readable) {
  if (ThreadStopRequested()) return kNetStopped;
  SOCKET wake = ThreadWakeSocket();
  // A stop requested before the wake-up socket existed sent it nothing: look at the flag again.
  if (ThreadStopRequested()) return kNetStopped;
  // Without a wake-up socket a started thread still stops soon: it looks at its flag often.
  bool sliced = wake == INVALID_SOCKET && ThreadStopEvent() != nullptr;
  std::vector<WSAPOLLFD> p((size_t)n + 1);
  for (int i = 0; i < n; i++) p[(size_t)i] = {Sock(sockets[i]), POLLRDNORM, 0};
  p[(size_t)n] = {wake, POLLRDNORM, 0};
  ULONG count = (ULONG)n + (wake != INVALID_SOCKET ? 1 : 0);
  int64_t deadline = ms < 0 ? 0 : ClockMs() + ms;
  for (;;) {
    int64_t wait = ms < 0 ? -1 : deadline - ClockMs();
    if (ms >= 0 && wait < 0) wait = 0;
    if (sliced && (wait < 0 || wait > 100)) wait = 100;
    int r = WSAPoll(p.data(), count, (INT)wait);
    if (r == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEINTR) continue;
      return OsFailWsa();
    }
    if (wake != INVALID_SOCKET && p[(size_t)n].revents != 0) return kNetStopped;
    int ready = 0;
    for (int i = 0; i < n; i++) {
      if (p[(size_t)i].revents & POLLNVAL) return OsFail(WSAENOTSOCK);
      readable[i] = p[(size_t)i].revents != 0;
      ready += readable[i];
    }
    if (ready > 0) return ready;
    if (ThreadStopRequested()) return kNetStopped;
    if (ms >= 0 && ClockMs() >= deadline) return kNetTimeout;
  }
}

static bool Membership(int s, const char* group, const char* iface, int op) {
  ip_mreq m;
  memset(&m, 0, sizeof m);
  if (inet_pton(AF_INET, group, &m.imr_multiaddr) != 1 || inet_pton(AF_INET, iface, &m.imr_interface) != 1) {
    return OsFail(WSAEINVAL), false;
  }
  if (setsockopt(Sock(s), IPPROTO_IP, op, reinterpret_cast<const char*>(&m), sizeof m) != 0) {
    return OsFailWsa(), false;
  }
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
  if (inet_pton(AF_INET, iface, &a) != 1) return OsFail(WSAEINVAL), false;
  DWORD loop = 1;
  if (setsockopt(Sock(s), IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&a), sizeof a) != 0) {
    return OsFailWsa(), false;
  }
  if (setsockopt(Sock(s), IPPROTO_IP, IP_MULTICAST_LOOP, reinterpret_cast<const char*>(&loop), sizeof loop) != 0) {
    return OsFailWsa(), false;
  }
  return true;
}

bool HostName(char* out, size_t cap) {
  if (!WinsockReady()) return OsFail(WSANOTINITIALISED), false;
  if (gethostname(out, (int)cap) != 0) return OsFailWsa(), false;
  out[cap - 1] = '\0';
  return true;
}

bool ResolveIPv4(const char* name, char out[16]) {
  if (!WinsockReady()) return OsFail(WSANOTINITIALISED), false;
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(name, nullptr, &hints, &res);
  if (rc != 0 || res == nullptr) {
    OsFail(rc != 0 ? rc : WSAHOST_NOT_FOUND);
    return false;
  }
  const sockaddr_in* a = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
  inet_ntop(AF_INET, &a->sin_addr, out, 16);
  freeaddrinfo(res);
  return true;
}
