// The coordinator's sockets (UDP 6000 to receive, 6001 to send and multicast) and its senders.
// Every message is a whole 400-byte datagram; a failed send prints one line and the caller
// carries on (the member's silence is then found by the probes).
#pragma once
#include "protocol/codec.h"
#include "wire/address.h"

extern int SocketListen;
extern int SocketEnvoi;

// Opens both sockets at the coordinator's ports; false with one line when a port is taken.
bool OpenCoordinatorSockets();
void CloseCoordinatorSockets();

// Formats a message (printf-style) and sends it to ip at the base port of entity, or at port.
void SendToEntity(const char* ip, int entity, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// A member found lost: what was sent to it numbered and not confirmed is no longer sent.
void ForgetMember(const char* ip, int entity);
// True when every numbered message sent to the member has been confirmed (none waits here).
bool ConfirmedBy(const char* ip, int entity);
void SendToPort(const char* ip, int port, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Sends a received datagram on unchanged (the relay of logical bucket 0's requests).
void ForwardRaw(const char* msg, const char* ip, int entity);
// Multicasts a formatted message to the blank parity buckets' group.
void MulticastInvitation(const char* msg);

// The same for a message formatted from its structure (protocol/codec.h), under id when its row
// serves several ids; a message whose fields do not fit one datagram gets one line.
void SendFormatted(const char* msg, int length, const char* ip, int port);
template <class M>
void SendToEntity(const char* ip, int entity, const M& m, int id = M::kId) {
  char msg[kMessageSize];
  SendFormatted(msg, Format(m, msg, id), ip, BasePort(entity));
}
template <class M>
void SendToPort(const char* ip, int port, const M& m, int id = M::kId) {
  char msg[kMessageSize];
  SendFormatted(msg, Format(m, msg, id), ip, (port & 0xFFFF) == 0 ? BasePort(kCoordinatorEntity) : port);
}

// Between hold and release, what the senders above send (and forget) waits, in order: the main
// loop holds while it handles a message or a tick and releases once the state they changed is
// on the disk, so that no member ever learns of a change that a restart would not know.
void SendHold();
void SendRelease();
