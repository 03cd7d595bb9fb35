// The id of every message and bulk header (their fields: protocol/messages.h and protocol/bulk.h,
// the one description of each), the mark of a lost bucket and the blank parity buckets' group.
#pragma once
#include "wire/geometry.h"

enum MessageId {
  // Client and data buckets, parity buckets, coordinator.
  kMsgPrintContents = 1,
  kMsgClientInsert = 2,
  kMsgClientUpdate = 3,
  kMsgClientSearch = 4,
  kMsgClientDelete = 5,
  kMsgPossibleFailure = 6,
  kMsgParityAppend = 8,
  kMsgServerMoved = 10,
  kMsgAckWithAdjustment = 11,
  kMsgSearchReply = 12,
  kMsgConfirmNewParity = 13,
  kMsgAskRecord = 16,
  kMsgRecordAnswer = 17,
  kMsgSendWholeContents = 18,
  kMsgResetStore = 19,
  kMsgCreationValue = 21,
  kMsgStart = 22,
  kMsgParityInsert = 23,
  kMsgParityDelta = 24,
  kMsgRecoverBucketXorRanks = 25,
  kMsgParityDelete = 26,
  kMsgPresenceQuery = 28,
  kMsgRecoverRecordRS = 31,
  kMsgRecoverParityBuckets = 32,
  kMsgPresenceAnswer = 33,
  kMsgRebuiltParityRecord = 35,
  kMsgCreationRecord = 37,
  kMsgServersMoved = 40,
  kMsgSendSlice = 44,  // also the availability report sent to a client
  kMsgParityCreated = 45,
  kMsgStartAnswer = 47,
  kMsgParityInPlace = 48,
  kMsgRebuiltDataRecord = 50,
  kMsgParityRecoveryDone = 51,
  kMsgRecoveredRecord = 52,
  kMsgTimedSearch = 53,
  kMsgTimingRecovery = 57,
  kMsgTimedRecoverRS = 58,
  kMsgTimedRunEnd = 59,
  kMsgParityFieldAnswer = 60,
  kMsgRecoverRecordXor = 61,
  kMsgTimedRecoverXor = 62,
  kMsgPrepareKeyBuffer = 65,
  kMsgKeyBufferPrepared = 66,
  kMsgPrintDirectory = 69,
  kMsgBucketRecovery = 70,
  kMsgRecoverBucketXor = 71,
  kMsgRecoverBucketsTranche = 72,
  kMsgSendRecordRange = 73,
  kMsgInvitationNew = 74,
  kMsgAcceptNew = 75,
  kMsgAckUpdateParityRecord = 76,
  kMsgReleaseZone = 77,
  kMsgConfirmSpareParity = 81,
  kMsgClientRegistration = 83,
  kMsgRegistrationDone = 84,
  kMsgAvailabilityLevel = 85,
  kMsgInvitationNew2 = 86,
  kMsgAcceptNew2 = 87,
  kMsgMergeTransfer = 89,
  kMsgReplayUpdateBuffer = 90,
  kMsgRefreshTable = 91,
  kMsgAddressingTable = 92,
  kMsgGroupAndIteration = 93,
  kMsgInvitationSpare = 94,
  kMsgAcceptSpare = 95,
  kMsgAutoRecovery = 96,
  kMsgGroupLists = 97,
  kMsgDataRecoveryDone = 98,

  // Private ids between data buckets and the coordinator (ids no program of the catalogue
  // uses).
  kMsgDbHello = 110,        // data bucket -> coordinator at start: entity, address, bucket (-1 spare), level
  kMsgDbAssign = 111,       // coordinator -> data bucket: bucket, level (the bucket it serves from now)
  kMsgDbParityList = 112,   // coordinator -> data bucket: count, entities "e|e|", addresses "a|a|" by level
  kMsgDbBucketEntry = 113,  // coordinator -> data bucket: bucket, entity, address (where bucket b is served)
  kMsgDbSplit = 114,        // coordinator -> data bucket: new bucket, its entity, its address
  kMsgDbSplitDone = 115,    // data bucket -> coordinator: bucket, new level, records kept, records moved
  kMsgDbOverflow = 116,     // data bucket -> coordinator: bucket, record count (past its capacity)
  kMsgDbStatusQuery = 117,  // coordinator -> data bucket: tag
  kMsgDbStatus = 118,       // data bucket -> coordinator: tag, entity, bucket, level, records, highest rank
  // Any peer -> the sender of numbered messages (wire/delivery.h): stream, every number up to
  // this one applied.
  kMsgDeliveryConfirm = 119,
  // Parity bucket -> coordinator: a recovery order it will not carry out (its queue is full, or
  // the order waited there past its time): entity, order id, group, data bucket, key, client
  // port, client address (the last four as a read order names them; -1, -1, 0, "-" otherwise).
  kMsgOrderRefused = 120,
  // Parity bucket -> parity bucket, before a rebuild that decodes from several parity records
  // (the tagged reports of wire/report_tag.h): how far the receiver has applied a data bucket's
  // reports (121: data bucket, the asker's entity and address), its answer (122: data bucket,
  // incarnation, reports applied, oldest report kept whole, the answerer's entity), and a request
  // for the kept reports after a number (123: data bucket, incarnation, number, the asker's
  // entity and address), which are sent to the asker, numbered, as they were applied.
  kMsgTailQuery = 121,
  kMsgTailState = 122,
  kMsgTailPull = 123,
  // Parity bucket -> the data buckets it asked a slice of a rebuild (73): it has read the parity
  // of the slice too (first rank of the slice); until then they keep their records as sent.
  kMsgSliceRead = 124,
  // Data bucket -> a parity bucket it sends its whole contents (104) for a creation, numbered,
  // before the transfer: the contents hold its tagged reports up to a number (data bucket,
  // incarnation, number), so the parity bucket's run of them starts there (report_tails.h).
  kMsgContentsMark = 125,
};

// Ids of the TCP bulk headers.
enum BulkId {
  kBulkRebuiltSlice = 101,
  kBulkUpdateBuffer = 102,
  kBulkRecordRange = 103,
  kBulkWholeContents = 104,
  kBulkSliceContents = 105,
  // Private: records moved by a split, data bucket to data bucket (protocol/bulk.h).
  kBulkSplitRecords = 106,
};

// A lost data bucket, as the coordinator tells its clients and they tell it back. Both marks
// are one more word behind the fields of their message, which a reader that does not know the
// mark never reads:
// - an entry of the addressing table (92) "entity address L|": the logical bucket is lost and
//   its records are read through its group's parity until a table without the mark comes (the
//   entry keeps within the 23 characters of an entry's text);
// - an alert (6) "... port address L": sent instead of a search, since the client's table marks
//   the bucket lost.
constexpr char kLostMark[] = "L";

// Multicast group of the blank parity buckets.
constexpr char kBlankGroupAddress[] = "233.1.1.2";
constexpr int kBlankGroupPort = 10001;
