/*
 * Sends the coordinator's messages through SocketEnvoi, choosing between numbered delivery, which
 * repeats a message until it is confirmed, and a plain datagram. Each public sender formats or
 * receives a whole kMessageSize buffer, then acts at once or, between SendHold and SendRelease,
 * queues the action in Outbox, which the release replays in order. Members are known here only by
 * their ip text and the port derived from their entity number. OpenCoordinatorSockets has to
 * succeed first, since it sets the socket and starts the delivery that the senders rely on.
 */
#include "coordinator/send.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/console.h"
#include "platform/net.h"
#include "wire/address.h"
#include "wire/catalogue.h"
#include "wire/delivery.h"
#include "wire/message.h"
#include "wire/transport.h"

int SocketListen = kNoSocket;
int SocketEnvoi = kNoSocket;

namespace {
bool OpenAt(int* s, int port) {
  *s = UdpSocket();
  if (*s < 0) {
    ConsolePrintf("\nError in creating the socket of port %d - %d", port, OsLastError());
    return false;
  }
  if (!SocketBind(*s, LocalIpAddress, port)) {
    ConsolePrintf("\n Port %d of %s is taken (%d): another coordinator runs on this host", port, LocalIpAddress,
                  OsLastError());
    // Back to kNoSocket after the close, so that CloseCoordinatorSockets does not close the same
    // descriptor again.
    SocketClose(*s);
    *s = kNoSocket;
    return false;
  }
  return true;
}

// Formats into a zeroed 400-byte buffer; false (one line) when the text does not fit.
bool Format(char* msg, const char* fmt, va_list ap) {
  memset(msg, 0, kMessageSize);
  int n = vsnprintf(msg, kMessageSize, fmt, ap);
  // vsnprintf returns the length the whole text needs, without its final zero: in 400 bytes a text
  // of 399 characters fits and one of 400 is refused. The cut text is still in msg for the console
  // line, then it is wiped.
  if (n < 0 || n >= kMessageSize) {
    ConsolePrintf("\n Message too long for a datagram, not sent: %.60s", msg);
    memset(msg, 0, kMessageSize);
    return false;
  }
  return true;
}

std::atomic<int> DeliverySocket{kNoSocket};

// The orders a member must carry out and the file's shape it must know go numbered, sent again
// until confirmed (wire/delivery.h): a lost rebuild order would leave a member down, a lost
// assignment a rebuilt spare that serves nothing, a lost confirmation (13) a parity bucket
// that never creates its parity. Probes and answers to clients stay plain datagrams.
bool Numbered(const char* msg) {
  int id;
  // A message whose id does not read goes as a plain datagram, sent once.
  if (!ReadMessageId(msg, &id)) return false;
  switch (id) {
    case kMsgConfirmNewParity:
    case kMsgRecoverBucketXor:
    case kMsgRecoverBucketsTranche:
    case kMsgDbAssign:
    case kMsgDbParityList:
    case kMsgDbBucketEntry:
    case kMsgDbSplit:
    case kMsgGroupLists:
      return true;
    default:
      return false;
  }
}

void SendNow(const char* msg, const char* ip, int port) {
  bool sent = Numbered(msg) ? DeliverySend(msg, ip, port) : SendDatagram(SocketEnvoi, msg, ip, port);
  if (!sent) ConsolePrintf("\nError in Sending data on the socket - %d (to %s:%d)", OsLastError(), ip, port);
}

void MulticastNow(const char* msg) {
  if (!SendDatagram(SocketEnvoi, msg, kBlankGroupAddress, kBlankGroupPort))
    ConsolePrintf("\nError in multicasting the invitation - %d", OsLastError());
}

enum HeldKind { kHeldSend, kHeldMulticast, kHeldForget };
struct Held {
  HeldKind kind;
  char msg[kMessageSize];
  char ip[16];
  int port;
};
bool Holding = false;  // main thread only
std::vector<Held> Outbox;

void Hold(HeldKind kind, const char* msg, const char* ip, int port) {
  Outbox.emplace_back();
  Held& h = Outbox.back();
  h.kind = kind;
  // The whole buffer is copied because the caller's msg may be on its stack and gone by the
  // release. So msg must span kMessageSize bytes, not just its text. A forget comes with no msg, a
  // multicast with no ip.
  if (msg) memcpy(h.msg, msg, kMessageSize);
  memset(h.ip, 0, sizeof h.ip);
  if (ip) strncpy(h.ip, ip, sizeof h.ip - 1);
  h.port = port;
}

void Send(const char* msg, const char* ip, int port) {
  if (Holding)
    Hold(kHeldSend, msg, ip, port);
  else
    SendNow(msg, ip, port);
}
}  // namespace

void SendHold() { Holding = true; }

void SendRelease() {
  Holding = false;
  // A forget takes effect at its place in the queue: it covers what was queued before it for that
  // address, while a message queued after it still goes out and stays awaited.
  for (const Held& h : Outbox) {
    if (h.kind == kHeldSend) SendNow(h.msg, h.ip, h.port);
    if (h.kind == kHeldMulticast) MulticastNow(h.msg);
    if (h.kind == kHeldForget) DeliveryForget(h.ip, h.port);
  }
  Outbox.clear();
}

bool OpenCoordinatorSockets() {
  ServerAddress me = LocalEntityAddress(kCoordinatorEntity);
  if (!OpenAt(&SocketListen, me.Port)) return false;
  if (!OpenAt(&SocketEnvoi, me.Port + 1)) return false;
  // Delivery receives the address of DeliverySocket, not its value, so the socket is stored there
  // before delivery starts.
  DeliverySocket.store(SocketEnvoi);
  DeliveryStart(&DeliverySocket);
  DeliverySetReturn(LocalIpAddress, me.Port);
  if (!MulticastSenderSetup(SocketEnvoi, LocalIpAddress))
    ConsolePrintf("\nError in setting up the multicast sender - %d", OsLastError());
  return true;
}

void CloseCoordinatorSockets() {
  // Delivery sends through SocketEnvoi, so it is stopped before that socket is closed.
  DeliveryStop();
  if (SocketListen != kNoSocket) SocketClose(SocketListen);
  if (SocketEnvoi != kNoSocket) SocketClose(SocketEnvoi);
  SocketListen = SocketEnvoi = kNoSocket;
}

void SendToEntity(const char* ip, int entity, const char* fmt, ...) {
  char msg[kMessageSize];
  va_list ap;
  va_start(ap, fmt);
  bool ok = Format(msg, fmt, ap);
  va_end(ap);
  if (ok) Send(msg, ip, BasePort(entity));
}

void SendFormatted(const char* msg, int length, const char* ip, int port) {
  if (length == 0) {
    ConsolePrintf("\n Message too long for a datagram, not sent (to %s:%d)", ip, port);
    return;
  }
  Send(msg, ip, port);
}

void ForgetMember(const char* ip, int entity) {
  if (Holding)
    Hold(kHeldForget, nullptr, ip, BasePort(entity));
  else
    DeliveryForget(ip, BasePort(entity));
}

bool ConfirmedBy(const char* ip, int entity) {
  int port = BasePort(entity);
  // A numbered message still in Outbox counts as unconfirmed, because delivery has not been given
  // it yet; without this loop a member would look up to date just after an order was queued for
  // it. Addresses are compared as text, and a forget queued behind the message changes nothing
  // before the release.
  for (const Held& h : Outbox)
    if (h.kind == kHeldSend && h.port == port && strcmp(h.ip, ip) == 0 && Numbered(h.msg)) return false;
  return DeliveryUnconfirmed(ip, port) == 0;
}

void SendToPort(const char* ip, int port, const char* fmt, ...) {
  char msg[kMessageSize];
  va_list ap;
  va_start(ap, fmt);
  bool ok = Format(msg, fmt, ap);
  va_end(ap);
  // A client that gave port 0 is answered at 6000, as the parity buckets answer it.
  if (ok) Send(msg, ip, (port & 0xFFFF) == 0 ? BasePort(kCoordinatorEntity) : port);
}

void ForwardRaw(const char* msg, const char* ip, int entity) { Send(msg, ip, BasePort(entity)); }

void MulticastInvitation(const char* msg) {
  if (Holding)
    Hold(kHeldMulticast, msg, nullptr, 0);
  else
    MulticastNow(msg);
}
