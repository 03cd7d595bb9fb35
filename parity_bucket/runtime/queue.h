// First-in first-out lists of whole 400-byte messages between a receiving thread and the
// threads that handle them: ReceiveQueue (UDP Listen Thread to the ThreadTravail workers) and
// MulticastQueue (Multicast Listen Thread to the Multicast Working Thread). The list has no
// bound; QueueEvent is signalled exactly while it is not empty, and is set and reset under
// QueueLock. Takers wait for the event outside the lock.
#pragma once
#include "platform/sync.h"
#include "wire/message.h"

struct MessageNode {
  char text[kMessageSize];
  MessageNode* next;
};

struct MessageQueue {
  Mutex QueueLock;  // guards head, tail and the links
  Event* QueueEvent = nullptr;
  MessageNode* head = nullptr;
  MessageNode* tail = nullptr;
};

extern MessageQueue ReceiveQueue;
extern MessageQueue MulticastQueue;

constexpr int kQueueWaitMs = 3000;  // a taker looks at the stop flag at least this often

// First call: creates QueueEvent ("\nCreateEvent error" on failure). Later calls (a restart of
// the listeners) keep it, discard the messages still queued and reset the event.
bool CreateReceiveQueue();
// Appends a copy of the 400 bytes; "\nErreur d'allocation Message." when no node can be had.
bool PutMessage(const char* msg);
// Waits at most 3000 ms for a message; copies it into msg and its first token into prefix.
// False when nothing was taken (time-out, empty list, or a stop request of the thread).
bool TakeMessage(char* msg, char prefix[kPrefixRoom + 1]);
// Wakes every waiting taker at once (shutdown: the workers then see the stop flag).
void WakeReceiveQueue();
// Frees the nodes and the event (release, after every taker has ended).
void DestroyReceiveQueue();

bool CreateMulticastQueue();
bool PutMulticastMessage(const char* msg);
// As TakeMessage; copies the text up to and including its terminator, reads no prefix.
bool TakeMulticastMessage(char* msg);
