#include "parity_bucket/runtime/request_table.h"

#include "parity_bucket/creation/requests.h"
#include "parity_bucket/creation/sliced.h"
#include "parity_bucket/creation/whole.h"
#include "parity_bucket/recovery/answers.h"
#include "parity_bucket/recovery/bucket_recovery.h"
#include "parity_bucket/recovery/record_recovery.h"
#include "parity_bucket/recovery/report_agreement.h"
#include "parity_bucket/runtime/control_requests.h"
#include "parity_bucket/runtime/store_requests.h"
#include "parity_bucket/store/store.h"
#include "protocol/catalogue.h"

namespace {
const RequestRoute kRoutes[] = {
    // The store (handlers take StoreGuard themselves).
    PlainRoute<HandlePrintStore>(kMsgPrintContents),
    PlainRoute<HandleResetStore>(kMsgResetStore),
    Route<MsgParityInsert, HandleParityInsert>(kNoTurn, nullptr, &InsertQueries),
    Route<MsgParityDelta, HandleParityDelta>(kNoTurn, nullptr, &UpdateQueries),
    Route<MsgParityDelete, HandleParityDelete>(),
    Route<MsgRebuiltParityRecord, HandleRebuiltParityRecord>(),
    PlainRoute<HandlePrintDirectory>(kMsgPrintDirectory),
    Route<MsgRecordRangeOfParity, HandleSendRecordRange>(),
    // The server table, the start message and the confirmations.
    Route<MsgServerMovedParity, HandleServerMoved>(),
    Route<MsgServersMoved, HandleServersMoved>(),
    PlainRoute<HandleStart>(kMsgStart),                        // later copies read no field
    PlainRoute<HandleConfirmNewParity>(kMsgConfirmNewParity),  // "NULL" needs no address list
    Route<MsgConfirmSpareParity, HandleConfirmSpareParity>(),
    // Parity creation.
    Route<MsgPresenceQuery, HandlePresenceQuery>(),    // PresenceReply
    Route<MsgCreationValue, HandleCreationValue>(),    // a value for a collection
    Route<MsgCreationRecord, HandleCreationRecord>(),  // a record for a collection
    Route<MsgMergeTransfer, HandleMergeTransfer>(),    // merge a transfer received
    Route<MsgAutoRecovery, HandleAutoRecovery>(kNoTurn, PrintAutoRecoveryHeading),
    Route<MsgGroupLists, HandleGroupLists>(),  // MyDBsList and MyPBsList
    // Record recovery and timing runs.
    Route<MsgAskParitySymbols, HandleAskParity>(),             // SendParitySymbols
    Route<MsgRecordAnswer, HandleRecordAnswer>(),              // AcceptPositionReply
    Route<MsgParityFieldAnswer, HandleParityFieldAnswer>(),    // AcceptPositionReply, payload
    Route<MsgRecoverRecordRS, HandleRecoverRecordRS>(kReadTurn),    // RecoverRecordRS
    Route<MsgRecoverRecordXor, HandleRecoverRecordXor>(kReadTurn),  // RecoverRecordXor
    Route<MsgTimedSearch, HandleTimedSearch>(),                     // TimeSeqSearch
    Route<MsgTimedRecoverRS, HandleTimedRecoverRS>(kRunTurn),       // TimedRecoverRS
    Route<MsgTimedRecoverXor, HandleTimedRecoverXor>(kRunTurn),     // TimedRecoverXor
    // Bucket recovery and update buffers.
    Route<MsgRecoverXorRanks, HandleRecoverOneBucketXor>(kRunTurn),
    Route<MsgRecoverParityBuckets, HandleRecoverParityBuckets>(kRebuildTurn),
    // The heading comes first: a malformed order still takes its turn, as its line says.
    Route<MsgRecoverBucketXor, HandleRecoverBucketXor>(kRebuildTurn, PrintRecoverBucketXorHeading),
    Route<MsgRecoverBucketsTranche, HandleRecoverBucketsTranche>(kRebuildTurn, PrintRecoverBucketsHeading),
    Route<MsgPrepareKeyBuffer, HandlePrepareKeyBuffer>(),
    // The parity buckets of a rebuild brought to the same reports of the lost data buckets.
    Route<MsgTailQuery, HandleTailQuery>(),
    Route<MsgTailState, HandleTailState>(),
    Route<MsgTailPull, HandleTailPull>(),
    Route<MsgContentsMark, HandleContentsMark>(),
    Route<MsgReplayUpdateBuffer, HandleReplayUpdateBuffer>(),
};

struct BulkRoute {
  int id;
  BulkReceiver receiver;
};
const BulkRoute kBulkRoutes[] = {
    {kBulkUpdateBuffer, ReceiveUpdateBuffer},
    {kBulkRecordRange, ReceiveRecoverySlice},
    {kBulkWholeContents, ReceiveBucketContents},
    {kBulkSliceContents, ReceiveSlice},
};
}  // namespace

const CreateWholeStep CreateParityWholeStep = CreateParityWhole;    // CreateParityWhole
const CreateSlicedStep CreateParitySlicedStep = CreateParitySliced;  // CreateParitySliced

const RequestRoute* FindRequestRoute(int id) {
  for (const RequestRoute& r : kRoutes) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

BulkReceiver FindBulkReceiver(int id) {
  for (const BulkRoute& r : kBulkRoutes) {
    if (r.id == id) return r.receiver;
  }
  return nullptr;
}
