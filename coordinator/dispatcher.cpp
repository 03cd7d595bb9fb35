#include "coordinator/dispatcher.h"

#include "coordinator/buckets.h"
#include "coordinator/clients.h"
#include "coordinator/degraded_reads.h"
#include "coordinator/detection.h"
#include "coordinator/enrolment.h"
#include "coordinator/file_state.h"
#include "coordinator/input.h"
#include "coordinator/rebuild_orders.h"
#include "platform/console.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "protocol/route.h"
#include "wire/message.h"

namespace {
typedef void (*RouteHandler)(const char* msg, const RouteFields& fields);

// One row per message id, checked in this order before its handler runs: its fields read, then
// the ranges the row names (a message that fails either is ignored with one line "<what> <id>
// ignored: <why>").
struct CoordinatorRoute {
  int id;
  RouteReader read;  // nullptr: the handler reads what it needs
  RouteHandler handler;
  const char* what = "Message";
};

// A range check of the fields: nullptr when they are usable, else what is wrong.
template <class M>
using FieldCheck = const char* (*)(const M&);

template <class M, FieldCheck<M> C>
bool ReadInto(const char* msg, RouteFields* out, ParseStatus* status) {
  if (!ReadRouteFields<M>(msg, out, status)) return false;
  if (C == nullptr) return true;
  const char* why = C(RouteFieldsOf<M>(*out));
  if (why == nullptr) return true;
  SetWord(status->why, why);
  return false;
}
template <class M, void (*H)(const char*, const M&)>
void RunWithFields(const char* msg, const RouteFields& f) {
  H(msg, RouteFieldsOf<M>(f));
}
template <class M, void (*H)(const char*, const M&), FieldCheck<M> C = nullptr>
constexpr CoordinatorRoute Route(int id = M::kId, const char* what = "Message") {
  return {id, ReadInto<M, C>, RunWithFields<M, H>, what};
}
template <void (*H)(const char*)>
void RunPlain(const char* msg, const RouteFields&) {
  H(msg);
}
template <void (*H)(const char*)>
constexpr CoordinatorRoute PlainRoute(int id) {
  return {id, nullptr, RunPlain<H>};
}

template <int kId>
void Relay(const char* msg) {
  RelayToBucketZero(msg, kId);
}
void Ignore(const char*) {}

const char* LevelCheck(const MsgAvailabilityLevel& m) {
  static_assert(kParityLevels == 4, "the line names the level count");
  return m.level < 1 || m.level > kParityLevels ? "the level is 1 to 4" : nullptr;
}
const char* GroupCheck(const MsgParityAppend& m) {
  return m.group < 0 || m.group >= GroupCount() ? "no such group" : nullptr;
}
const char* IterationCheck(const MsgGroupAndIteration& m) {
  return m.group < 0 || m.group >= GroupCount() || m.records <= 0 || m.records > kMaxSliceRanks
             ? "group or records per iteration out of range"
             : nullptr;
}

const CoordinatorRoute kRoutes[] = {
    // A client's requests to logical bucket 0, whose entry in its table is the coordinator.
    PlainRoute<Relay<kMsgPrintContents>>(kMsgPrintContents),
    PlainRoute<Relay<kMsgClientInsert>>(kMsgClientInsert),
    PlainRoute<Relay<kMsgClientUpdate>>(kMsgClientUpdate),
    PlainRoute<Relay<kMsgClientSearch>>(kMsgClientSearch),
    PlainRoute<Relay<kMsgClientDelete>>(kMsgClientDelete),
    // The clients' own.
    Route<MsgPossibleFailure, HandleAlert>(),  // the lost mark read by the handler
    Route<MsgParityAppend, HandleParityAppend, GroupCheck>(),
    Route<MsgTimingRecovery, HandleTimingRecovery>(),
    Route<MsgBucketRecovery, HandleBucketRecovery>(),
    Route<MsgGroupAndIteration, HandleGroupIteration, IterationCheck>(),
    Route<MsgClientRegistration, HandleRegistration>(),
    Route<MsgAvailabilityLevel, HandleAvailabilityLevel, LevelCheck>(),
    Route<MsgRefreshTable, HandleRefresh>(),
    // The parity buckets'.
    Route<MsgAcceptance, HandleAcceptance>(kMsgAcceptNew, "Acceptance"),
    Route<MsgAcceptance, HandleAcceptance>(kMsgAcceptNew2, "Acceptance"),
    Route<MsgParityCreated, HandleParityCreated>(),
    Route<MsgPresenceAnswer, HandlePresenceAnswer>(),
    Route<MsgAckUpdate, HandleBarrierAnswer>(),
    Route<MsgDataRecoveryDone, HandleDataRecoveryDone>(),
    Route<MsgOrderRefused, HandleOrderRefused>(),
    PlainRoute<Ignore>(kMsgStartAnswer),  // a parity bucket's answer to a start message: nothing to do
    // The data buckets'.
    Route<MsgDbHello, HandleHello>(),
    Route<MsgDbSplitDone, HandleSplitDone>(),
    Route<MsgDbOverflow, HandleOverflow>(),
    Route<MsgDbStatus, HandleStatus>(),
};
}  // namespace

void Dispatch(const char* msg) {
  int id = 0;
  if (!HasPrefix(msg) || !ReadMessageId(msg, &id)) {
    ConsolePrintf("\n Datagram without a message ignored: %.40s", msg);
    return;
  }
  for (const CoordinatorRoute& r : kRoutes) {
    if (r.id != id) continue;
    RouteFields f;
    ParseStatus status;
    if (r.read != nullptr && !r.read(msg, &f, &status)) {
      ConsolePrintf("\n %s %d ignored: %s", r.what, id, status.why);
      return;
    }
    r.handler(msg, f);
    return;
  }
  ConsolePrintf("\n Message %d is not one the coordinator serves: %.60s", id, msg);
}
