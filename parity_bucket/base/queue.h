// The parity bucket's two queues of whole 400-byte messages: ReceiveQueue (UDP Listen Thread
// to the ThreadTravail workers) and MulticastQueue (Multicast Listen Thread to the Multicast
// Working Thread), with their console lines.
#pragma once
#include "wire/queue.h"

extern MessageQueue ReceiveQueue;
extern MessageQueue MulticastQueue;

constexpr int kQueueWaitMs = 3000;  // a taker looks at the stop flag at least this often

// First call opens the queue. Later calls (a restart of the listeners) discard the messages
// still queued.
bool CreateReceiveQueue();
// Appends a copy of the 400 bytes; "\nErreur d'allocation Message." when no node can be had.
bool PutMessage(const char* msg);
// Waits at most 3000 ms for a message; copies it into msg and its first token into prefix.
// False when nothing was taken (time-out, empty list, or a stop request of the thread). A
// store message of one rank leaves with its ticket for that rank's turn (rank_turns.h); the
// turn of the worker's previous message, if still held, ends first.
bool TakeMessage(char* msg, char prefix[kPrefixRoom + 1]);
// Wakes every waiting taker at once (shutdown: the workers then see the stop flag).
void WakeReceiveQueue();
// Frees the nodes and the event (release, after every taker has ended).
void DestroyReceiveQueue();

bool CreateMulticastQueue();
bool PutMulticastMessage(const char* msg);
// As TakeMessage; copies the text up to and including its terminator, reads no prefix.
bool TakeMulticastMessage(char* msg);
