// IPv4 UDP and TCP sockets, multicast membership and host-name look-up.
// Every call that fails returns -1 (or false) and leaves the system error code for
// OsLastError(); read it at once. Blocking receives and accepts are interrupted by a stop
// request of the calling thread (kNetStopped).
//
// Threads: any thread; calls on different sockets are independent. On one datagram socket,
// several threads may send at once (each datagram is one system call) while one thread
// receives. A TCP socket is used by one thread at a time. A socket is closed only once no
// thread waits on it (its receiver stopped first).
#pragma once
#include <cstddef>

constexpr int kNoSocket = -1;
constexpr int kNetStopped = -2;

// The system error code of the last failing call of this thread (errno; WSAGetLastError or
// GetLastError on Windows).
int OsLastError();
// The system's codes for a socket that is none and for an address already in use.
extern const int kErrorNotSocket;
extern const int kErrorAddressInUse;

// Socket library start and end (Winsock's on Windows, nothing to do on POSIX); start reports
// 0 or the library's error code.
int SocketLibraryStart();
void SocketLibraryEnd();

// A new IPv4 datagram or stream socket, or -1.
int UdpSocket();
int TcpSocket();
// Binds to ip (dotted text) and port. Datagram sockets never reuse an address; a stream socket
// may bind a port whose old connections are in TIME_WAIT, never one another socket listens on.
bool SocketBind(int s, const char* ip, int port);
// 0 on success, -1 on failure (a socket never opened fails with EBADF).
int SocketClose(int s);

// Sends n bytes with the do-not-route flag; returns bytes sent or -1.
int UdpSendTo(int s, const void* buf, size_t n, const char* ip, int port);
// Receives one datagram; returns its length, -1 on error, kNetStopped on a stop request.
int UdpReceive(int s, void* buf, size_t cap);
// Same, waiting at most ms milliseconds; 0 length is never returned for a time-out: returns
// kNetTimeout instead.
constexpr int kNetTimeout = -3;
int UdpReceiveTimed(int s, void* buf, size_t cap, int ms);
// Who sent a datagram, or holds the other end of a connection: IPv4 address (its four bytes
// in the dotted order) and port.
struct NetPeer {
  unsigned char ip[4] = {};
  int port = 0;
};
// UdpReceiveTimed (ms negative: no limit) that also tells the sender.
int UdpReceiveFromTimed(int s, void* buf, size_t cap, int ms, NetPeer* from);
// The other end of a connected TCP socket; false when unknown.
bool TcpPeer(int s, NetPeer* out);

// A TCP peer gets a bounded time without progress: a connect, or a send or timed receive
// that moves no byte for this long, fails (OsLastError() gives ETIMEDOUT).
constexpr int kTcpProgressMs = 5000;

// Listens on a bound stream socket, at most backlog connections waiting to be accepted.
bool TcpListen(int s, int backlog);
// Accepts one connection: its socket, -1 on error, kNetStopped on a stop request.
int TcpAccept(int s);
// Connects within kTcpProgressMs; false on failure or time-out.
bool TcpConnect(int s, const char* ip, int port);
// Sends all n bytes; false on failure, on a stop request, or when the peer takes no byte for
// kTcpProgressMs (a peer that never reads cannot hold the sender).
bool TcpSendAll(int s, const void* buf, size_t n);
// One read of at most cap bytes: its length (0 = peer closed), -1 on error, kNetStopped.
int TcpReceive(int s, void* buf, size_t cap);
// Same, waiting at most ms milliseconds for the first byte: kNetTimeout when none came.
int TcpReceiveTimed(int s, void* buf, size_t cap, int ms);
// Ends the sending direction: the peer reads the end of the stream, and can still answer.
bool TcpShutdownSend(int s);
// Waits until at least one of the n sockets is readable (data, the peer's close, or on a
// listener a connection to accept), at most ms milliseconds (negative: no limit): how many
// are, with readable[i] set for each; kNetTimeout when none became readable in time,
// kNetStopped on a stop request, -1 on error.
int SocketsWaitReadable(const int* sockets, int n, int ms, bool* readable);

// Multicast: join or leave group on the interface address iface (dotted text).
bool MulticastJoin(int s, const char* group, const char* iface);
bool MulticastLeave(int s, const char* group, const char* iface);
// Sender side: outgoing interface and loopback of own datagrams.
bool MulticastSenderSetup(int s, const char* iface);

// The host's name, terminated; false when it does not fit cap.
bool HostName(char* out, size_t cap);
// Resolves name; writes the first IPv4 address as dotted text (16 bytes). On failure returns
// false and OsLastError() gives the resolver's code.
bool ResolveIPv4(const char* name, char out[16]);
