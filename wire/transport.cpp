/*
 * Finds the host's address and carries messages over UDP and bulk transfers over TCP. Outgoing
 * bytes pass through the sealing calls first, then go either to the test capture or to a socket.
 * Incoming datagrams come back through ReceiveDatagram, which drops those that fail to open and
 * keeps waiting within the same time limit. SendTcpBufferKept hands its open socket to the caller,
 * who ends it with AwaitTcpClose or closes it, as SendTcpBuffer does.
 */
#include "wire/transport.h"

#include <atomic>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/net.h"
#include "wire/auth.h"
#include "wire/message.h"

char LocalIpAddress[16];

namespace {
// Atomic because senders may run on other threads. Each send loads it once, so the pointer it
// tests is the one it calls.
std::atomic<SendCapture> gCapture{nullptr};
}  // namespace

void SendCaptureForTests(SendCapture capture) { gCapture.store(capture); }

const HostLookupTexts kParityHostTexts = {"\nError in gethostname - %ld\n", "\nError in Gethostbyname - %ld for %s\n"};

bool GetLocalHostAddress(char out[16], const HostLookupTexts& texts) {
  char name[260];
  if (!HostName(name, sizeof name)) {
    ConsolePrintf(texts.name, (long)OsLastError());
    return false;
  }
  char ip[16] = {};  // zero behind the text: copies of the address compare whole
  if (!ResolveIPv4(name, ip)) {
    ConsolePrintf(texts.lookup, (long)OsLastError(), name);
    return false;
  }
  // Reached only when both steps succeeded: on failure out keeps what it held.
  memcpy(out, ip, sizeof ip);
  return true;
}

ServerAddress LocalEntityAddress(int entity) {
  int rc = SocketLibraryStart();
  if (rc != 0) ConsolePrintf("\nInitialize DLL erro - %d", rc);
  // Every thread computes the same address: write it only when it changes, so that the
  // readers of LocalIpAddress never see it being rewritten.
  char ip[16] = {};
  // When the look-up fails, the address already in LocalIpAddress stays and is the one returned.
  if (GetLocalHostAddress(ip) && strncmp(ip, LocalIpAddress, sizeof ip) != 0) memcpy(LocalIpAddress, ip, sizeof ip);
  ServerAddress a;
  memset(&a, 0, sizeof a);
  memcpy(a.IPaddress, LocalIpAddress, sizeof a.IPaddress);
  a.Port = BasePort(entity);
  return a;
}

bool SendDatagram(int s, const char* msg, const char* ip, int port) {
  char wire[kSealedDatagramSize];
  int n = AuthSealDatagram(msg, wire);
  if (n == 0) return false;
  if (SendCapture c = gCapture.load()) {
    c(ip, port, wire, (size_t)n);
    return true;
  }
  // A datagram counts as sent only when all its n bytes went out.
  return UdpSendTo(s, wire, (size_t)n, ip, port) == n;
}

int SendTcpBufferKept(int entity, const char* ip, const void* data, const char* header, size_t len) {
  AuthTransfer t;
  AuthTransferBegin(&t);
  // The seal is computed over the header without its NUL, then the data: the same bytes in the
  // same order as they are sent below.
  AuthTransferAdd(&t, header, strlen(header));
  AuthTransferAdd(&t, data, len);
  char seal[kAuthSealSize];
  int sealed = AuthTransferEnd(&t, seal);
  if (SendCapture c = gCapture.load()) {
    std::string whole(header);
    if (len > 0) whole.append(static_cast<const char*>(data), len);
    whole.append(seal, (size_t)sealed);
    c(ip, BulkPort(entity), whole.data(), whole.size());
    return kNoSocket;
  }
  int s = TcpSocket();
  if (s < 0) {
    ConsolePrintf("\nErreur creation socEnvoi");
    return kNoSocket;
  }
  if (!TcpConnect(s, ip, BulkPort(entity))) {
    ConsolePrintf("\nErreur niveau connect to %d", entity);
    SocketClose(s);
    return kNoSocket;
  }
  if (!TcpSendAll(s, header, strlen(header))) {
    ConsolePrintf("\nErreur niveau send tete buffer to %d", entity);
    SocketClose(s);
    return kNoSocket;
  }
  bool sent = true;
  // The seal follows only data that went out whole; with len 0 it comes right after the header.
  if (len > 0 && !TcpSendAll(s, data, len)) sent = false;
  else if (sealed > 0 && !TcpSendAll(s, seal, (size_t)sealed)) sent = false;
  if (!sent) {
    ConsolePrintf("\nErreur niveau send buffer to %d", entity);
    SocketClose(s);
    return kNoSocket;
  }
  // Ends the stream for the receiver while this side can still read, which AwaitTcpClose needs to
  // see the receiver close.
  TcpShutdownSend(s);
  return s;
}

void SendTcpBuffer(int entity, const char* ip, const void* data, const char* header, size_t len) {
  int s = SendTcpBufferKept(entity, ip, data, header, len);
  if (s != kNoSocket) SocketClose(s);
}

bool AwaitTcpClose(int s, int ms) {
  // A failed or captured transfer also gives true here, so a caller that must tell a failure apart
  // has to test the socket first.
  if (s == kNoSocket) return true;
  char buf[256];
  bool closed = false;
  for (;;) {
    // The limit starts again with each receive: with ms 500, a peer sending a byte every 400 ms
    // keeps this waiting.
    int r = TcpReceiveTimed(s, buf, sizeof buf, ms);
    if (r > 0) continue;  // an answer: nothing in it is awaited, only the close after it
    closed = r == 0;
    break;
  }
  SocketClose(s);
  return closed;
}

int AcceptBulkConnection(int listener) {
  int c = TcpAccept(listener);
  // Tested before the error case so that a stop request prints no error line.
  if (c == kNetStopped) return kNoSocket;
  if (c < 0) {
    ConsolePrintf("\nError Waiting for a new connection");
    return kNoSocket;
  }
  return c;
}

int ReceiveDatagram(int s, char msg[kMessageSize], int ms) {
  // One byte of room past a sealed datagram: a longer one does not pass for it.
  char wire[kSealedDatagramSize + 1];
  // The deadline is fixed once, so refused datagrams do not prolong the wait: with ms 100, one
  // refused after 40 ms leaves 60.
  int64_t until = ms < 0 ? 0 : ClockMs() + ms;
  for (;;) {
    int left = ms < 0 ? -1 : (int)(until - ClockMs());
    // A deadline just passed must not yield a negative wait, since -1 is what stands for no limit.
    if (ms >= 0 && left < 0) left = 0;
    NetPeer from;
    int n = UdpReceiveFromTimed(s, wire, sizeof wire, left, &from);
    if (n < 0) return n;
    // The bytes a seal adds are not counted: the length returned is that of the message, at most
    // 400.
    if (AuthOpenDatagram(wire, n, from, msg)) return n < kMessageSize ? n : kMessageSize;
    if (ms >= 0 && ClockMs() >= until) return kNetTimeout;
  }
}

bool ReceiveServerMessage(int s, char buf[kMessageSize]) {
  int n = ReceiveDatagram(s, buf);
  if (n == kNetStopped) return false;
  if (n < 0) {
    ConsolePrintf("\nUDP Listen Thread: (Recvfrom error - %d)", OsLastError());
    return false;
  }
  return true;
}
