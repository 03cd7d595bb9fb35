// Where every request of the parity bucket goes: the handler of each message id, the creation
// step of message 13 and the receiver of each bulk transfer. The subsystems that own requests
// plug their handlers into request_table.cpp; a null handler makes the request be reported as
// unknown, so an id whose subsystem has not landed yet is treated as any unknown id.
#pragma once
#include "parity_bucket/runtime/bulk_receiver.h"
#include "wire/fields.h"

// Runs one request. f holds the fields of the route's layout when it has one; a handler whose
// route has no layout reads its own fields (with ReadRequestFields). Returns false only for the
// failures that must pause the worker (message 13 failing to reopen the ports).
typedef bool (*RequestHandler)(const char* msg, const MessageFields& f);

// Recovery orders own the reply collection while they run: they take turns (order_turns.h).
enum RouteTurn {
  kNoTurn = 0,
  kReadTurn,     // a degraded read: its client waits a few seconds for the record
  kRebuildTurn,  // a bucket rebuild: the coordinator waits for its report
  kRunTurn,      // a timed run or a rebuild rank by rank: nobody else is told of a refusal
};

struct RequestRoute {
  int id;
  const char* layout;  // read before the handler runs; nullptr: the handler reads them
  RequestHandler handler;
  RouteTurn turn = kNoTurn;
};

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
