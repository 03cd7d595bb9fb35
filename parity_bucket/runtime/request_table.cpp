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
#include "wire/catalogue.h"

namespace {
const RequestRoute kRoutes[] = {
    // The store (handlers take StoreGuard themselves).
    {kMsgPrintContents, nullptr, HandlePrintStore},
    {kMsgResetStore, nullptr, HandleResetStore},
    {kMsgParityInsert, nullptr, HandleParityInsert},  // counted before its fields are read
    {kMsgParityDelta, nullptr, HandleParityDelta},    // counted before its fields are read
    {kMsgParityDelete, kLayoutParityDelete, HandleParityDelete},
    {kMsgRebuiltParityRecord, kLayoutRebuiltParity, HandleRebuiltParityRecord},
    {kMsgPrintDirectory, nullptr, HandlePrintDirectory},
    {kMsgSendRecordRange, kLayoutRecordRangePB, HandleSendRecordRange},
    // The server table, the start message and the confirmations.
    {kMsgServerMoved, kLayoutServerMovedPB, HandleServerMoved},
    {kMsgServersMoved, kLayoutServersMoved, HandleServersMoved},
    {kMsgStart, nullptr, HandleStart},  // later copies read no field
    {kMsgConfirmNewParity, nullptr, HandleConfirmNewParity},  // "NULL" needs no address list
    {kMsgConfirmSpareParity, kLayoutConfirmSpare, HandleConfirmSpareParity},
    // Parity creation.
    {kMsgPresenceQuery, kLayoutPresenceQuery, HandlePresenceQuery},  // PresenceReply
    {kMsgCreationValue, kLayoutCreationValue, HandleCreationValue},  // a value for a collection
    {kMsgCreationRecord, kLayoutCreationRecord, HandleCreationRecord},  // a record for a collection
    {kMsgMergeTransfer, kLayoutMergeTransfer, HandleMergeTransfer},  // merge a transfer received
    {kMsgAutoRecovery, nullptr, HandleAutoRecovery},  // prints before reading kLayoutAutoRecovery
    {kMsgGroupLists, kLayoutGroupLists, HandleGroupLists},  // MyDBsList and MyPBsList
    // Record recovery and timing runs.
    {kMsgAskRecord, kLayoutAskParity, HandleAskParity},  // SendParitySymbols
    {kMsgRecordAnswer, kLayoutRecordAnswer, HandleRecordAnswer},  // AcceptPositionReply
    {kMsgParityFieldAnswer, kLayoutParityFieldAnswer, HandleParityFieldAnswer},  // AcceptPositionReply, payload
    {kMsgRecoverRecordRS, kLayoutRecoverRS, HandleRecoverRecordRS, kReadTurn},  // RecoverRecordRS
    {kMsgRecoverRecordXor, kLayoutRecoverXor, HandleRecoverRecordXor, kReadTurn},  // RecoverRecordXor
    {kMsgTimedSearch, kLayoutTimedSearch, HandleTimedSearch},  // TimeSeqSearch
    {kMsgTimedRecoverRS, kLayoutRecoverRS, HandleTimedRecoverRS, kRunTurn},  // TimedRecoverRS
    {kMsgTimedRecoverXor, kLayoutRecoverXor, HandleTimedRecoverXor, kRunTurn},  // TimedRecoverXor
    // Bucket recovery and update buffers.
    {kMsgRecoverBucketXorRanks, kLayoutRecoverXorRanks, HandleRecoverOneBucketXor, kRunTurn},
    {kMsgRecoverParityBuckets, kLayoutRecoverParity, HandleRecoverParityBuckets, kRebuildTurn},
    {kMsgRecoverBucketXor, nullptr, HandleRecoverBucketXor, kRebuildTurn},  // prints before reading kLayoutRecoverBucketXor
    {kMsgRecoverBucketsTranche, nullptr, HandleRecoverBucketsTranche, kRebuildTurn},  // prints before reading kLayoutRecoverTranche
    {kMsgPrepareKeyBuffer, kLayoutPrepareKeyBuffer, HandlePrepareKeyBuffer},
    // The parity buckets of a rebuild brought to the same reports of the lost data buckets.
    {kMsgTailQuery, kLayoutTailQuery, HandleTailQuery},
    {kMsgTailState, kLayoutTailState, HandleTailState},
    {kMsgTailPull, kLayoutTailPull, HandleTailPull},
    {kMsgReplayUpdateBuffer, kLayoutReplayBuffer, HandleReplayUpdateBuffer},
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
