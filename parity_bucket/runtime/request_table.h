// Where every request of the parity bucket goes: the handler of each message id, the creation
// step of message 13 and the receiver of each bulk transfer. The subsystems that own requests
// plug their handlers into request_table.cpp; a null handler makes the request be reported as
// unknown, so an id whose subsystem has not landed yet is treated as any unknown id.
#pragma once
#include <atomic>

#include "parity_bucket/base/bulk_receiver.h"
#include "protocol/codec.h"
#include "protocol/route.h"

// Recovery orders own the reply collection while they run: they take turns (order_turns.h).
enum RouteTurn {
  kNoTurn = 0,
  kReadTurn,     // a degraded read: its client waits a few seconds for the record
  kRebuildTurn,  // a bucket rebuild: the coordinator waits for its report
  kRunTurn,      // a timed run or a rebuild rank by rank: nobody else is told of a refusal
};

// Runs one request with the fields its reader left (none for a route without a reader).
// Returns false only for the failures that must pause the worker (message 13 failing to
// reopen the ports).
typedef bool (*RouteHandler)(const char* msg, const RouteFields& fields);

// One row per message id, checked in this order before its handler runs: counted, its heading
// printed, its fields read (a malformed message is dropped with one line), its turn taken.
struct RequestRoute {
  int id;
  RouteReader read;  // nullptr: the handler reads what it needs
  RouteHandler handler;
  RouteTurn turn = kNoTurn;
  void (*heading)(const char* msg) = nullptr;  // prints before the fields are read
  std::atomic<int>* counter = nullptr;  // counted before the fields are read
};

// A row whose handler takes the fields of message M: bool H(const char* msg, const M& m).
template <class M, bool (*H)(const char*, const M&)>
bool RunWithFields(const char* msg, const RouteFields& f) {
  return H(msg, RouteFieldsOf<M>(f));
}
template <class M, bool (*H)(const char*, const M&)>
constexpr RequestRoute Route(RouteTurn turn = kNoTurn, void (*heading)(const char*) = nullptr,
                             std::atomic<int>* counter = nullptr) {
  return {M::kId, ReadRouteFields<M>, RunWithFields<M, H>, turn, heading, counter};
}
// A row for an id whose handler reads no fields, or reads them itself: bool H(const char* msg).
template <bool (*H)(const char*)>
bool RunPlain(const char* msg, const RouteFields&) {
  return H(msg);
}
template <bool (*H)(const char*)>
constexpr RequestRoute PlainRoute(int id) {
  return {id, nullptr, RunPlain<H>};
}

// The route of an id, or nullptr.
const RequestRoute* FindRequestRoute(int id);

// Message 13's creation step, when its list of data buckets is not "NULL": by whole buckets
// (slice size 0; autoRecovery 0) or slice by slice. Null: the message is reported as unknown.
typedef void (*CreateWholeStep)(int n, const char* entities, const char* addresses, int autoRecovery);
typedef void (*CreateSlicedStep)(int n, const char* entities, const char* addresses, int sliceSize);
extern const CreateWholeStep CreateParityWholeStep;
extern const CreateSlicedStep CreateParitySlicedStep;

// The receiver of a bulk transfer: reads its data with BulkReceive or BulkReceiveAll (until
// byteCount bytes are in or the data end). Runs on a transfer thread, one receiver at a time.
typedef void (*BulkReceiver)(const BulkHeader& h, BulkConnection* c);
// The receiver of a header id, or nullptr.
BulkReceiver FindBulkReceiver(int id);
