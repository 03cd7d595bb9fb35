#include "data_bucket/dispatcher.h"

#include "data_bucket/control.h"
#include "data_bucket/records.h"
#include "data_bucket/requests.h"
#include "data_bucket/split.h"
#include "data_bucket/state.h"
#include "data_bucket/transfers.h"
#include "platform/console.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "protocol/route.h"
#include "wire/message.h"

namespace {
typedef void (*RouteHandler)(const char* msg, const RouteFields& fields);

// One row per message id, checked in this order before its handler runs (under StoreLock): its
// fields read (a malformed message is dropped with one line), then, for a request only a bucket
// in service answers, that this one serves a bucket (else one line "<what> refused").
struct DataRoute {
  int id;
  RouteReader read;  // nullptr: the handler reads what it needs
  RouteHandler handler;
  const char* serving = nullptr;  // non-null: refused by a spare that serves no bucket yet
};

template <class M, void (*H)(const char*, const M&)>
void RunWithFields(const char* msg, const RouteFields& f) {
  H(msg, RouteFieldsOf<M>(f));
}
template <class M, void (*H)(const char*, const M&)>
constexpr DataRoute Route(const char* serving = nullptr) {
  return {M::kId, ReadRouteFields<M>, RunWithFields<M, H>, serving};
}
template <void (*H)(const char*)>
void RunPlain(const char* msg, const RouteFields&) {
  H(msg);
}
template <void (*H)(const char*)>
constexpr DataRoute PlainRoute(int id) {
  return {id, nullptr, RunPlain<H>};
}

void PrintContents(const char*) { HandlePrintContents(); }

const DataRoute kRoutes[] = {
    PlainRoute<PrintContents>(kMsgPrintContents),
    // The client's requests (their common fields checked by the handler, requests.cpp).
    Route<MsgClientInsert, HandleClientInsert>(),
    Route<MsgClientUpdate, HandleClientUpdate>(),
    Route<MsgClientSearch, HandleClientSearch>(),
    Route<MsgClientDelete, HandleClientDelete>(),
    // The parity buckets' requests: records, contents and slices.
    Route<MsgAskRecordOfData, HandleAskRecord>("Record request"),
    Route<MsgSendWholeContents, HandleSendWholeContents>(),  // checks its fields first
    Route<MsgSendSliceOfData, HandleSendSlice>("Slice request"),
    Route<MsgRecordRangeOfData, HandleSendRecordRange>("Range request"),
    PlainRoute<HandleParityInPlace>(kMsgParityInPlace),  // either form: tried whole, then sliced
    Route<MsgRebuiltDataRecord, HandleRebuiltRecord>(),
    // The coordinator's.
    Route<MsgDbAssign, HandleAssign>(),
    Route<MsgDbParityList, HandleParityList>(),
    Route<MsgDbBucketEntry, HandleBucketEntry>(),
    Route<MsgDbSplit, HandleSplit>(),
    Route<MsgDbStatusQuery, HandleStatusQuery>(),
};

void Run(const DataRoute& r, const char* msg, const RouteFields& f) {
  StopServingIfReplaced();
  if (r.serving != nullptr && BucketNumber.load() == kNoBucket) {
    ConsolePrintf("\n %s refused: this spare serves no bucket yet", r.serving);
    return;
  }
  r.handler(msg, f);
}

void Dispatch(const char* msg, bool locked) {
  int id;
  if (!ReadMessageId(msg, &id)) {
    ConsolePrintf("\n Message refused: its id is not a number");
    return;
  }
  for (const DataRoute& r : kRoutes) {
    if (r.id != id) continue;
    RouteFields f;
    ParseStatus status;
    if (r.read != nullptr && !r.read(msg, &f, &status)) {
      ConsolePrintf("\n Message %d refused: %s", id, status.why);
      return;
    }
    if (locked) {
      Run(r, msg, f);
    } else {
      Lock l(StoreLock);
      Run(r, msg, f);
    }
    return;
  }
  ConsolePrintf("\n Message %d refused: not a data bucket message", id);
}
}  // namespace

void DispatchMessage(const char* msg) { Dispatch(msg, false); }
void DispatchMessageLocked(const char* msg) { Dispatch(msg, true); }

bool IsClientRequest(const char* msg) {
  int id;
  if (!ReadMessageId(msg, &id)) return false;
  return id == kMsgClientInsert || id == kMsgClientUpdate || id == kMsgClientSearch || id == kMsgClientDelete;
}
