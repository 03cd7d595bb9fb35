// Confirmed datagrams. A change that a peer must hold (a report to a parity bucket, a rebuilt
// record to a spare) must not be lost to a full socket or a dropped packet, and must not be
// applied twice when it is sent again. The sender numbers the messages it sends to one
// destination (a stream: a random id, numbers from 1) in a trailer at the end of the 400
// bytes, behind the text and its payload; the receiver takes each number once and in order,
// and once it has applied every message up to a number it confirms that number (119) to the
// address the trailer names. The sender keeps what is not confirmed and sends it again,
// oldest first, until it is confirmed or the destination is forgotten (it left the file).
// A message without a trailer is handled as it always was.
#pragma once
#include <atomic>
#include <cstdint>

#include "wire/message.h"

constexpr int kTrailerOffset = 376;  // the trailer: bytes 376 to 399; the text must end before
constexpr int kDeliveryWindow = 64;  // messages on their way to one destination at most

// One message sent: its stream (0: sent without a number) and its number.
struct DeliveryMark {
  uint32_t stream = 0;
  uint32_t seq = 0;
};

// --- sending
// Where datagrams leave from (the program's sending socket) and where confirmations come back
// to (its own listening address). Start also starts the thread that sends again what is not
// confirmed; before it, numbered messages are sent once and never waited for (fuzzing).
void DeliveryStart(std::atomic<int>* sendSocket);
void DeliverySetReturn(const char* ip, int port);
void DeliveryStop();
// Sends msg numbered to ip:port: once the destination has kDeliveryWindow messages
// unconfirmed, waits up to 2 s for room, then queues it behind them. A text too long for the
// trailer goes unnumbered (mark stream 0). False when it could not be sent or queued.
bool DeliverySend(const char* msg, const char* ip, int port, DeliveryMark* mark = nullptr);
// True when the message is confirmed, or was never numbered, or its destination forgotten.
bool DeliveryConfirmed(const DeliveryMark& mark);
// Waits until every mark is confirmed; false when none of them moved for stallMs.
bool DeliveryWaitConfirmed(const DeliveryMark* marks, int n, int stallMs);
// The destination has left: what it has not confirmed is dropped and counts as confirmed; a
// later message to the same address starts a new stream.
void DeliveryForget(const char* ip, int port);
// Messages not yet confirmed by ip:port.
int DeliveryUnconfirmed(const char* ip, int port);
// Called (from the thread that read the confirmation) each time a confirmation moves.
void DeliveryOnConfirm(void (*hook)());

// The confirmation (119) "VEK 119 stream applied", written and read here: the transport stands
// below protocol/, whose row DeliveryConfirm describes the same message for the programs (the
// protocol test holds the two to the same bytes). The length of the text, 0 when it did not fit.
int FormatDeliveryConfirmation(char msg[kMessageSize], uint32_t stream, uint32_t applied);
// Reads a confirmation's stream and number; false when a field is missing or no positive int32.
bool ReadDeliveryConfirmation(const char* msg, uint32_t* stream, uint32_t* applied);

// --- receiving
// For a listener, before it queues buf: true when buf is the listener's own business and goes
// no further (a confirmation, taken; a numbered message taken before, dropped, or ahead of its
// turn, kept for it; either way the last applied number is confirmed again); false when it
// goes on to the handlers.
bool DeliveryScreen(const char* buf);
// After buf (let through by DeliveryScreen) is queued: the next message of its stream when it
// arrived before its turn and is due now, copied into out (which may be buf); false when none.
// A listener queues in a loop until false.
bool DeliveryNextInTurn(const char* taken, char out[kMessageSize]);
// The queue refused buf after DeliveryScreen or DeliveryNextInTurn let it through: its number
// is free again.
void DeliveryUnscreen(const char* buf);
// The handler is done with buf (applied or refused for good): confirms when the applied mark
// moves. Not when the handler called DeliveryNotApplied on this thread meanwhile: a change it
// could not keep (a full disk) is never confirmed, so its sender's client is never told it is
// safe; the stream confirms nothing more.
void DeliveryApplied(const char* buf);
void DeliveryNotApplied();

// Fuzzing starts each input from nothing: no stream sent or received.
void DeliveryReset();
