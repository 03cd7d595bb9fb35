// Recovery orders take turns. A degraded read or a bucket rebuild owns the one reply collection
// of the parity bucket from its first query to its end, so an order that comes while another
// runs is kept in a queue and served once the orders before it have ended, in the order they
// came, by the worker that ran them: the other workers stay free for the answers the running
// order waits for.
//
// A read waits in the queue at most kReadQueueWaitMs: its client has stopped waiting by then,
// and it is dropped with one line. A rebuild waits at most kRebuildQueueWaitMs; past that, or
// when the queue is full (kMaxQueuedOrders, one line), a read or a rebuild is refused to the
// coordinator (message 120), which orders it again, from another parity bucket of the group if
// there is one. A rebuild of the group that comes while an earlier one still waits takes its
// place in the queue: it is the same order sent again.
#pragma once
#include "parity_bucket/runtime/request_table.h"

constexpr int kMaxQueuedOrders = 32;
constexpr int kReadQueueWaitMs = 3000;
constexpr int kRebuildQueueWaitMs = 20000;

// Runs msg's route now, or queues it behind the running order; then, on the thread that took
// the turn, every queued order in turn until none is left. The return is the first handler's.
bool RunInTurn(const char* msg, const RequestRoute& route);

// Runs the route's handler, its layout read first (a malformed message is dropped with its line).
bool RunRoute(const char* msg, const RequestRoute& route);
