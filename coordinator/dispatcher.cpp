#include "coordinator/dispatcher.h"

#include "coordinator/buckets.h"
#include "coordinator/clients.h"
#include "coordinator/degraded_reads.h"
#include "coordinator/detection.h"
#include "coordinator/enrolment.h"
#include "coordinator/rebuild_orders.h"
#include "platform/console.h"
#include "wire/catalogue.h"
#include "wire/message.h"

void Dispatch(const char* msg) {
  int id = 0;
  if (!HasPrefix(msg) || !ReadMessageId(msg, &id)) {
    ConsolePrintf("\n Datagram without a message ignored: %.40s", msg);
    return;
  }
  switch (id) {
    case kMsgPrintContents:
    case kMsgClientInsert:
    case kMsgClientUpdate:
    case kMsgClientSearch:
    case kMsgClientDelete:
      RelayToBucketZero(msg, id);
      return;
    case kMsgPossibleFailure: HandleAlert(msg); return;
    case kMsgParityAppend: HandleParityAppend(msg); return;
    case kMsgTimingRecovery: HandleTimingRecovery(msg); return;
    case kMsgBucketRecovery: HandleBucketRecovery(msg); return;
    case kMsgGroupAndIteration: HandleGroupIteration(msg); return;
    case kMsgClientRegistration: HandleRegistration(msg); return;
    case kMsgAvailabilityLevel: HandleAvailabilityLevel(msg); return;
    case kMsgRefreshTable: HandleRefresh(msg); return;
    case kMsgAcceptNew:
    case kMsgAcceptNew2:
      HandleAcceptance(msg, id);
      return;
    case kMsgParityCreated: HandleParityCreated(msg); return;
    case kMsgPresenceAnswer: HandlePresenceAnswer(msg); return;
    case kMsgAckUpdateParityRecord: HandleBarrierAnswer(msg); return;
    case kMsgDataRecoveryDone: HandleDataRecoveryDone(msg); return;
    case kMsgOrderRefused: HandleOrderRefused(msg); return;
    case kMsgStartAnswer: return;  // a parity bucket's answer to a start message: nothing to do
    case kMsgDbHello: HandleHello(msg); return;
    case kMsgDbSplitDone: HandleSplitDone(msg); return;
    case kMsgDbOverflow: HandleOverflow(msg); return;
    case kMsgDbStatus: HandleStatus(msg); return;
    default:
      ConsolePrintf("\n Message %d is not one the coordinator serves: %.60s", id, msg);
      return;
  }
}
