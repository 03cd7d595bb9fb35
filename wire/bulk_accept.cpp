/*
 * Moves accepted TCP connections through three stages: watched until readable, queued in a ring,
 * then read by one of the reader threads, which calls the handler and closes the socket. One
 * accepting thread does the accepting, the watching and the queueing; the ready event tells
 * readers that the ring holds something. The lock guards the ring and the three counts, whose sum
 * bounds the open connections. Stopping ends the accepting thread before the readers, then closes
 * what is still queued or watched.
 */
#include "wire/bulk_accept.h"

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/net.h"
#include "platform/thread.h"
#include "wire/transport.h"

namespace {
void Queue(BulkAcceptor* a, int c) {
  Lock l(a->lock);
  // The bound on Held keeps the ring from overrunning; with 264 slots, head 262 and count 3, the
  // slot is 1.
  a->queued[(a->head + a->count) % kBulkHeld] = c;
  a->count++;
  EventSet(a->ready);
}

int Take(BulkAcceptor* a) {
  Lock l(a->lock);
  if (a->count == 0) return kNoSocket;
  int c = a->queued[a->head];
  a->head = (a->head + 1) % kBulkHeld;
  if (--a->count == 0) EventReset(a->ready);
  a->reading++;
  return c;
}

int Held(BulkAcceptor* a) {
  Lock l(a->lock);
  return a->watchedCount + a->count + a->reading;
}

void ReaderThread(void* arg) {
  BulkAcceptor* a = static_cast<BulkAcceptor*>(arg);
  while (!ThreadStopRequested()) {
    if (EventWait(a->ready, kInfinite) == kWaitStopped) return;
    int c = Take(a);
    if (c == kNoSocket) continue;
    a->handler(c);
    SocketClose(c);
    Lock l(a->lock);
    a->reading--;
  }
}

void Refuse(int c) {
  ConsolePrintf("\nBulk transfer refused: %d connections are open already", kBulkHeld);
  // What the sender has already written is read first: a socket closed on unread bytes ends
  // with a reset instead of the close the sender waits for.
  char sink[512];
  while (TcpReceiveTimed(c, sink, sizeof sink, 0) > 0) {
  }
  SocketClose(c);
}

// Watched connection i leaves the watch (the last one takes its place).
void Unwatch(BulkAcceptor* a, int i) {
  Lock l(a->lock);
  int last = --a->watchedCount;
  a->watched[i] = a->watched[last];
  a->watchedSince[i] = a->watchedSince[last];
}

// The connections whose first bytes came go to the readers; those silent for the bound close.
void SortWatched(BulkAcceptor* a, const bool* readable, int64_t now) {
  // Runs downwards because Unwatch fills the gap from the end: with three watched, dropping 1
  // moves 2 into its place, and 2 was already looked at. Slot 0 of readable is the listener's,
  // hence i + 1.
  for (int i = a->watchedCount - 1; i >= 0; i--) {
    int c = a->watched[i];
    if (readable[i + 1]) {
      Unwatch(a, i);
      Queue(a, c);
    } else if (now - a->watchedSince[i] >= kTcpProgressMs) {
      Unwatch(a, i);
      ConsolePrintf("\nBulk transfer: nothing received for %d ms after 0 bytes, connection closed", kTcpProgressMs);
      SocketClose(c);
    }
  }
}

void AcceptThread(void* arg) {
  BulkAcceptor* a = static_cast<BulkAcceptor*>(arg);
  int sockets[kBulkHeld + 1];
  bool readable[kBulkHeld + 1];
  while (!ThreadStopRequested()) {
    int n = a->watchedCount;
    sockets[0] = a->listener;
    int64_t now = ClockMs(), wait = -1;
    for (int i = 0; i < n; i++) {
      sockets[i + 1] = a->watched[i];
      int64_t left = a->watchedSince[i] + kTcpProgressMs - now;
      // The nearest deadline wins, an expired one giving 0; with nothing watched, wait stays -1.
      if (wait < 0 || left < wait) wait = left < 0 ? 0 : left;
    }
    for (int i = 0; i <= n; i++) readable[i] = false;
    int r = SocketsWaitReadable(sockets, n + 1, (int)wait, readable);
    if (r == kNetStopped) return;
    if (r < 0 && r != kNetTimeout) {
      ConsolePrintf("\nError Waiting for a new connection");
      return;
    }
    // A time-out gets here too, to close silent connections. This runs before accepting, while the
    // indices still match readable.
    SortWatched(a, readable, ClockMs());
    if (!readable[0]) continue;
    int c = AcceptBulkConnection(a->listener);
    if (c == kNoSocket) return;
    if (Held(a) >= kBulkHeld) {
      Refuse(c);
      continue;
    }
    Lock l(a->lock);
    a->watched[a->watchedCount] = c;
    a->watchedSince[a->watchedCount] = ClockMs();
    a->watchedCount++;
  }
}

// Empties the slot under the lock and hands the thread back, so that ThreadStop is called without
// the lock the threads themselves take.
OsThread* TakeHandle(BulkAcceptor* a, OsThread** slot) {
  Lock l(a->lock);
  OsThread* t = *slot;
  *slot = nullptr;
  return t;
}
}  // namespace

bool StartBulkAcceptor(BulkAcceptor* a, int listener, BulkConnectionHandler handler) {
  Lock l(a->lock);
  if (a->acceptThread != nullptr) return false;
  if (a->ready == nullptr) a->ready = EventCreate(false);
  if (a->ready == nullptr) return false;
  a->listener = listener;
  a->handler = handler;
  a->acceptThread = ThreadStart(AcceptThread, a);
  if (a->acceptThread == nullptr) return false;
  int started = 0;
  for (OsThread*& t : a->readers) {
    if (t == nullptr) t = ThreadStart(ReaderThread, a);
    if (t != nullptr) started++;
  }
  return started > 0;
}

bool StopBulkAcceptor(BulkAcceptor* a) {
  bool stopped = ThreadStop(TakeHandle(a, &a->acceptThread));
  for (OsThread*& t : a->readers) ThreadStop(TakeHandle(a, &t));
  if (a->ready != nullptr) {
    for (int c = Take(a); c != kNoSocket; c = Take(a)) SocketClose(c);
  }
  Lock l(a->lock);
  for (int i = 0; i < a->watchedCount; i++) SocketClose(a->watched[i]);
  a->watchedCount = 0;
  // Take counted each drained connection as being read, so the count is put back to zero for the
  // next start.
  a->reading = 0;
  return stopped;
}
