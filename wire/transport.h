// Addresses and sending: the host's own address, the address of an entity on this host,
// 400-byte datagrams and one-connection TCP bulk transfers.
#pragma once
#include <cstddef>

#include "wire/address.h"
#include "wire/message.h"

// Dotted IPv4 address of this host: the first address of its name.
extern char LocalIpAddress[16];

// The failure lines of the host look-up ("%ld" code; "%ld ... %s" code and name).
struct HostLookupTexts {
  const char* name;
  const char* lookup;
};
extern const HostLookupTexts kParityHostTexts;

// Writes the host's first IPv4 address into out; prints the failing step's line.
bool GetLocalHostAddress(char out[16], const HostLookupTexts& texts = kParityHostTexts);
// Fills LocalIpAddress and returns it with the base port of entity.
ServerAddress LocalEntityAddress(int entity);

// Sends the whole 400-byte buffer from socket s, do-not-route, sealed when the file has a
// secret (wire/auth.h). False on failure (the caller prints its own line with OsLastError()).
bool SendDatagram(int s, const char* msg, const char* ip, int port);

// One bulk transfer to entity's TCP port at ip: header text (no terminator), then len bytes
// of data, then the seal when the file has a secret, then close. Failures print their line; the caller is told nothing.
void SendTcpBuffer(int entity, const char* ip, const void* data, const char* header, size_t len);
// The same, but the connection stays open once the data are sent (its sending side shut down):
// its socket, or kNoSocket when the transfer failed (with its line) or was captured. A receiver
// closes a transfer's connection once it has applied it: AwaitTcpClose waits for that (at most
// ms without a byte), then closes the socket; true when the receiver closed it.
int SendTcpBufferKept(int entity, const char* ip, const void* data, const char* header, size_t len);
bool AwaitTcpClose(int s, int ms);

// The next datagram of a server's UDP port into buf, zeros after a short one so that no bytes
// of an earlier one stay behind: false when the listening thread ends (a stop request, or a
// receive error with its "UDP Listen Thread" line). A datagram that does not authenticate
// (wire/auth.h) is refused and counted, and the wait goes on.
bool ReceiveServerMessage(int s, char buf[kMessageSize]);
// The next datagram that authenticates, waiting at most ms (negative: no limit) in all: its
// 400-byte message in msg (zeros after a short one) and its length (at most 400), or
// kNetTimeout, kNetStopped, -1 as UdpReceiveTimed. For receivers with lines of their own.
int ReceiveDatagram(int s, char msg[kMessageSize], int ms = -1);

// The next connection on a TCP listener: its socket, or kNoSocket when the listening thread
// ends (a stop request, or a failed accept with "\nError Waiting for a new connection").
int AcceptBulkConnection(int listener);

// Tests and fuzzing only: while a capture is set, every datagram and every bulk transfer
// (header, then data) is handed to it instead of the network; null ends it.
typedef void (*SendCapture)(const char* ip, int port, const void* bytes, size_t n);
void SendCaptureForTests(SendCapture capture);
