/*
 * Finds this machine's address and moves data over sockets: whole messages by UDP, bulk buffers by
 * TCP with one connection per buffer. LocalEntityAddress keeps the address it finds in
 * LocalIpAddress and pairs it with an entity's port. While a capture function is set, both send
 * functions hand it their bytes instead of using a socket.
 */
#include "wire/transport.h"

#include <atomic>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/net.h"
#include "wire/message.h"

char LocalIpAddress[16];

namespace {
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
  // Reached only when both steps worked, so after a failure the caller's buffer keeps what it
  // held.
  memcpy(out, ip, sizeof ip);
  return true;
}

ServerAddress LocalEntityAddress(int entity) {
  int rc = SocketLibraryStart();
  if (rc != 0) ConsolePrintf("\nInitialize DLL erro - %d", rc);
  // Every thread computes the same address: write it only when it changes, so that the
  // readers of LocalIpAddress never see it being rewritten.
  char ip[16] = {};
  if (GetLocalHostAddress(ip) && strncmp(ip, LocalIpAddress, sizeof ip) != 0) memcpy(LocalIpAddress, ip, sizeof ip);
  ServerAddress a;
  memset(&a, 0, sizeof a);
  // After a failed lookup this copies whatever LocalIpAddress already held.
  memcpy(a.IPaddress, LocalIpAddress, sizeof a.IPaddress);
  a.Port = BasePort(entity);
  return a;
}

bool SendDatagram(int s, const char* msg, const char* ip, int port) {
  // Loaded once into c, so the pointer tested is the one called even if another thread clears the
  // capture in between.
  if (SendCapture c = gCapture.load()) {
    c(ip, port, msg, kMessageSize);
    return true;
  }
  return UdpSendTo(s, msg, kMessageSize, ip, port) == kMessageSize;
}

void SendTcpBuffer(int entity, const char* ip, const void* data, const char* header, size_t len) {
  if (SendCapture c = gCapture.load()) {
    // The capture gets header and data joined, the same bytes the two sends below put on the
    // connection; the header's NUL is in neither.
    std::string whole(header);
    if (len > 0) whole.append(static_cast<const char*>(data), len);
    c(ip, BulkPort(entity), whole.data(), whole.size());
    return;
  }
  int s = TcpSocket();
  if (s < 0) {
    ConsolePrintf("\nErreur creation socEnvoi");
    return;
  }
  if (!TcpConnect(s, ip, BulkPort(entity))) {
    ConsolePrintf("\nErreur niveau connect to %d", entity);
    SocketClose(s);
    return;
  }
  if (!TcpSendAll(s, header, strlen(header))) {
    ConsolePrintf("\nErreur niveau send tete buffer to %d", entity);
    SocketClose(s);
    return;
  }
  if (len > 0 && !TcpSendAll(s, data, len)) ConsolePrintf("\nErreur niveau send buffer to %d", entity);
  SocketClose(s);
}

int AcceptBulkConnection(int listener) {
  int c = TcpAccept(listener);
  // Tested ahead of the general error so that a stop prints nothing; the caller gets kNoSocket in
  // both cases.
  if (c == kNetStopped) return kNoSocket;
  if (c < 0) {
    ConsolePrintf("\nError Waiting for a new connection");
    return kNoSocket;
  }
  return c;
}

bool ReceiveServerMessage(int s, char buf[kMessageSize]) {
  int n = UdpReceive(s, buf, kMessageSize);
  if (n == kNetStopped) return false;
  if (n < 0) {
    ConsolePrintf("\nUDP Listen Thread: (Recvfrom error - %d)", OsLastError());
    return false;
  }
  // For a datagram of 120 bytes, bytes 120 to 399 are cleared, so nothing left in buf from earlier
  // use passes for part of this message.
  if (n < kMessageSize) memset(buf + n, 0, (size_t)(kMessageSize - n));
  return true;
}
