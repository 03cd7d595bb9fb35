// Bulk transfers received side by side, for every server with a TCP bulk port. An accepting
// thread takes each connection at once and watches it until its first bytes come; only then
// is it queued for one of a few reader threads, which hands it to the server's handler (reads
// and applies one transfer; the connection is closed once the handler returns). So idle
// connections hold no reader: one that sends nothing for kTcpProgressMs is closed with one
// line, and a sender that stalls later holds only its own reader, which the handler bounds
// the same way. At most kBulkWaiting + kBulkReaders connections are open at a time, being
// read, queued or watched; one beyond those is refused with one line and closed.
#pragma once
#include <cstdint>

#include "platform/sync.h"

struct OsThread;

constexpr int kBulkReaders = 8;
// Each open connection holds a descriptor: the bound stays well under the 1024 a process gets
// by default, since an accept that finds none would end the accepting thread.
constexpr int kBulkWaiting = 256;
constexpr int kBulkHeld = kBulkWaiting + kBulkReaders;
// Connections are accepted as they come; the backlog only has to hold a burst.
constexpr int kBulkListenBacklog = 128;

// Reads and applies one transfer on connection (the acceptor closes it afterwards).
typedef void (*BulkConnectionHandler)(int connection);

struct BulkAcceptor {
  Mutex lock;
  Event* ready = nullptr;  // signalled while connections wait for a reader
  int queued[kBulkHeld] = {};
  int head = 0;
  int count = 0;
  int reading = 0;  // connections with a reader
  // Owned by the accepting thread: connections accepted whose first bytes have not come.
  int watched[kBulkHeld] = {};
  int64_t watchedSince[kBulkHeld] = {};
  int watchedCount = 0;
  int listener = -1;
  BulkConnectionHandler handler = nullptr;
  OsThread* acceptThread = nullptr;
  OsThread* readers[kBulkReaders] = {};
};

// Starts the accepting thread on listener (already listening) and the readers. False when the
// accepting thread or every reader failed to start, or it runs already; too few readers only
// slow transfers down.
bool StartBulkAcceptor(BulkAcceptor* a, int listener, BulkConnectionHandler handler);
// Stops at once: transfers being read are cut, connections not yet read are closed unread.
// False when no accepting thread ran.
bool StopBulkAcceptor(BulkAcceptor* a);
