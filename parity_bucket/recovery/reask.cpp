/*
 * Keeps each slot's query beside its destination, so that a lost datagram can be repeated
 * unchanged. SendSlotQueryLocked stores and sends the first ask; AwaitAsking then alternates waits
 * made without CollectionLock, which leaves answers free to take it, and repeats made under it.
 */
#include "parity_bucket/recovery/reask.h"

#include <cstring>

#include "parity_bucket/base/server_state.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/net.h"
#include "wire/transport.h"

namespace {
void SendLocked(SlotQueries* q, int slot) {
  q->sent[slot] += 1;
  if (!SendDatagram(SocketEnvoi.load(), q->text[slot], q->ip[slot], q->port[slot])) {
    ConsolePrintf("\nError in Sending data on the socket - %d", OsLastError());
  }
}

// Sends again the queries of the slots that still await; their number.
int AskAgainLocked(CollectionOwner owner, SlotQueries* q, const bool* busy) {
  int n = 0;
  for (int k = 0; k < kGroupSize; ++k) {
    // Port 0 is the initial value of a slot, so one that had no query stored is passed over.
    if (!CollectionAwaitsLocked(owner, k) || (busy != nullptr && busy[k]) || q->port[k] == 0) continue;
    SendLocked(q, k);
    n++;
  }
  return n;
}

bool AllInLocked() { return RepliesPending == 0 && RepliesDone >= kGroupSize; }
}  // namespace

void SendSlotQueryLocked(SlotQueries* q, int slot, const char* text, const char* ip, int port) {
  if (slot < 0 || slot >= kGroupSize) return;
  // Copies kMessageSize bytes whatever the text's length, so text must point to a buffer of that
  // size.
  memcpy(q->text[slot], text, kMessageSize);
  strncpy(q->ip[slot], ip, sizeof q->ip[slot] - 1);
  q->ip[slot][sizeof q->ip[slot] - 1] = '\0';
  q->port[slot] = port;
  SendLocked(q, slot);
}

WaitResult AwaitAsking(CollectionOwner owner, SlotQueries* q, const AskPacing& p, const bool* busy,
                       const char* label) {
  int64_t end = ClockMs() + p.totalMs;
  int step = p.firstMs;
  for (int ask = 1;; ++ask) {
    {
      Lock l(CollectionLock);
      if (AllInLocked()) return kWaitSignalled;
    }
    int64_t left = end - ClockMs();
    int ms = int(left < step ? (left > 0 ? left : 0) : step);
    WaitResult w = CollectionWait(ms);
    if (w == kWaitStopped || StopFlag.load()) return kWaitStopped;
    Lock l(CollectionLock);
    if (w == kWaitSignalled && AllInLocked()) return kWaitSignalled;
    // This last look under the lock still accepts answers that completed the collection as the
    // wait ran out.
    if (ask >= p.asks || ClockMs() >= end) return AllInLocked() ? kWaitSignalled : kWaitTimeout;
    int n = AskAgainLocked(owner, q, busy);
    if (label != nullptr && n > 0) ConsolePrintf("\n%s asked again of %d source(s)", label, n);
    // With firstMs 150, capMs 400 and four asks the waits are 150, 300, 400 and 400 ms, unless
    // totalMs cuts them short.
    step = step * 2 > p.capMs ? p.capMs : step * 2;
  }
}
