// Every message of the system: its id, the format its sender writes and the layout its
// receiver reads (the fields after the id, 'd' an integer, 'wN' a word of room N). A data
// word's field is SDDS_W_DATA, built from the data word size (wire/geometry.h); the other
// widths are rooms of texts (addresses, lists) that do not follow the record's size.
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
  // uses). Layouts below, after "VEK <id>".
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
  // Private: records moved by a split, data bucket to data bucket. Header "106 %d %d %d":
  // sending bucket, byte count, record count; entries "key data|" as in 104. The sender ends
  // its direction; the receiver answers "106 received" once it holds the records.
  kBulkSplitRecords = 106,
};

// ---- Private layouts (fields after the id) ----
constexpr char kLayoutDbHello[] = "d w15 d d";       // 110
constexpr char kLayoutDbAssign[] = "d d";            // 111
constexpr char kLayoutDbParityList[] = "d w63 w99";  // 112 (at most 4 levels)
constexpr char kLayoutDbBucketEntry[] = "d d w15";   // 113
constexpr char kLayoutDbSplit[] = "d d w15";         // 114
constexpr char kLayoutDbSplitDone[] = "d d d d";     // 115
constexpr char kLayoutDbOverflow[] = "d d";          // 116
constexpr char kLayoutDbStatusQuery[] = "d";         // 117
constexpr char kLayoutDbStatus[] = "d d d d d d";    // 118
constexpr char kLayoutDeliveryConfirm[] = "d d";     // 119
constexpr char kLayoutOrderRefused[] = "d d d d d d w15";  // 120
constexpr char kFmtDbHello[] = "VEK %d %d %s %d %d";
constexpr char kFmtDbAssign[] = "VEK %d %d %d";
constexpr char kFmtDbParityList[] = "VEK %d %d %s %s";
constexpr char kFmtDbBucketEntry[] = "VEK %d %d %d %s";
constexpr char kFmtDbSplit[] = "VEK %d %d %d %s";
constexpr char kFmtDbSplitDone[] = "VEK %d %d %d %d %d";
constexpr char kFmtDbOverflow[] = "VEK %d %d %d";
constexpr char kFmtDbStatusQuery[] = "VEK %d %d";
constexpr char kFmtDbStatus[] = "VEK %d %d %d %d %d %d %d";
constexpr char kFmtOrderRefused[] = "VEK %d %d %d %d %d %d %d %s";
constexpr char kLayoutTailQuery[] = "d d w15";        // 121
constexpr char kLayoutTailState[] = "d w20 d d d";    // 122
constexpr char kLayoutTailPull[] = "d w20 d d w15";   // 123
constexpr char kFmtTailQuery[] = "VEK %d %d %d %s";
constexpr char kFmtTailState[] = "VEK %d %d %llu %d %d %d";
constexpr char kFmtTailPull[] = "VEK %d %d %llu %d %d %s";
constexpr char kLayoutSliceRead[] = "d";  // 124
constexpr char kFmtSliceRead[] = "VEK %d %d";
constexpr char kLayoutContentsMark[] = "d w20 d";  // 125
constexpr char kFmtContentsMark[] = "VEK %d %d %llu %d";

// ---- What the data bucket reads ----
constexpr char kLayoutClientInsert[] = "d d d d d " SDDS_W_DATA " w11 d d w15";  // 2
constexpr char kLayoutClientUpdate[] = "d d d d d " SDDS_W_DATA " d d d w15";    // 3
constexpr char kLayoutClientSearch[] = "d d d d d d w15";            // 4
constexpr char kLayoutClientDelete[] = "d d d d d w11 d w15";        // 5
constexpr char kLayoutAskRecordDB[] = "d d d";                       // 16 to a data bucket
constexpr char kLayoutSendWholeContents[] = "d d w15";               // 18
constexpr char kLayoutSendSliceDB[] = "d d d d";                     // 44 to a data bucket
constexpr char kLayoutParityInPlaceWhole[] = "d w15 d d";            // 48 (whole)
constexpr char kLayoutParityInPlaceSliced[] = "d d";                 // 48 (slices)
constexpr char kLayoutRebuiltDataRecord[] = "w11 d d d " SDDS_W_DATA " w11 d d"; // 50
constexpr char kLayoutRecordRangeDB[] = "d d d d";                   // 73 to a data bucket
constexpr char kLayoutAckUpdate[] = "d";                             // 76

// ---- What the data bucket writes ----
constexpr char kFmtAckAdjust[] = "VEK %d %d %d %d %d %d %d %d %s";   // 11
constexpr char kFmtSearchReply[] = "VEK %d %s %d %d %d %d %d %s";    // 12
constexpr char kFmtReleaseZone[] = "VEK %d %d %d";                   // 77
constexpr char kFmtRecordAnswer[] = "VEK %d %d %d %d %s";            // 17
constexpr char kFmtParityInsert[] = "VEK %d %d %d %d %s %d %d";      // 23
constexpr char kFmtParityDelta[] = "VEK %d %d %d %d %d %d %s";       // 24, then the offset and the delta
constexpr char kFmtParityDelete[] = "VEK %d %d %d %d %s %d";         // 26

// ---- What the parity bucket reads (layouts of the fields after the id) ----
constexpr char kLayoutServerMovedPB[] = "w11 d d d d";       // 10
constexpr char kLayoutConfirmNew[] = "w3 d d d d d d w15 w63";  // 13
constexpr char kLayoutAskParity[] = "d d d w15";           // 16 to a parity bucket
constexpr char kLayoutRecordAnswer[] = "d d d " SDDS_W_DATA;        // 17
constexpr char kLayoutCreationValue[] = "d d";             // 21
constexpr char kLayoutStart[] = "d d d d d";               // 22
constexpr char kLayoutParityInsert[] = "d d d " SDDS_W_DATA " d d";    // 23
constexpr char kLayoutParityDelta[] = "d d d d d w15 d";   // 24
constexpr char kLayoutRecoverXorRanks[] = "d w31 w19 d";   // 25
constexpr char kLayoutParityDelete[] = "d d d " SDDS_W_DATA " d";      // 26
constexpr char kLayoutPresenceQuery[] = "d w15";           // 28
constexpr char kLayoutRecoverRS[] = "d d w31 w19 w99 w99 d d d w15";  // 31 and 58
constexpr char kLayoutRecoverParity[] = "w11 d d w3 d d w31 w19 w99 w99 w99 w99";  // 32
constexpr char kLayoutRebuiltParity[] = "w11 d d w3 d w399 w79";  // 35
constexpr char kLayoutCreationRecord[] = "d " SDDS_W_DATA " d d";      // 37
constexpr char kLayoutServersMoved[] = "d w24 w99";        // 40
constexpr char kLayoutTimedSearch[] = "d d";               // 53
constexpr char kLayoutParityFieldAnswer[] = "d d d d";     // 60
constexpr char kLayoutRecoverXor[] = "d w31 w19 d d d w15";  // 61 and 62
constexpr char kLayoutPrepareKeyBuffer[] = "w11 d d d";    // 65
constexpr char kLayoutRecoverBucketXor[] = "d w31 w19 d d w63";  // 71
constexpr char kLayoutRecoverTranche[] = "d d d w31 w19 w99 w99 w99 d d w63";  // 72
constexpr char kLayoutRecordRangePB[] = "d d d d w15";     // 73 to a parity bucket
constexpr char kLayoutConfirmSpare[] = "d d d";            // 81
constexpr char kLayoutMergeTransfer[] = "d d";             // 89
constexpr char kLayoutReplayBuffer[] = "d d";              // 90
constexpr char kLayoutAutoRecovery[] = "d w15 w63";        // 96
constexpr char kLayoutGroupLists[] = "d d d w15 w63 w15 w63";  // 97
constexpr char kLayoutInvitation[] = "d w15 d d";          // 74, 86, 94

// ---- What the client reads ----
constexpr char kLayoutAckAdjust[] = "d d d d d d d w15";   // 11
constexpr char kLayoutSearchReply[] = SDDS_W_DATA " d d d d d w15"; // 12
constexpr char kLayoutReleaseZone[] = "d d";               // 77
constexpr char kLayoutRegistrationDone[] = "d";            // 84
constexpr char kLayoutAddressingTable[] = "d d";           // 92, entries from byte 11
constexpr char kLayoutServerMovedClient[] = "d d";         // 10
constexpr char kLayoutAvailability[] = "d d d d";          // 44
constexpr char kLayoutRecoveredRecord[] = "d " SDDS_W_DATA;         // 52
constexpr char kLayoutTimedRunEnd[] = "d d";               // 59

// ---- What the parity bucket writes ----
constexpr char kFmtAcceptance[] = "VEK %d %s %d %d";               // 75, 87, 95
constexpr char kFmtStartAnswerFirst[] = "VEK %d %d %d";            // 47, first
constexpr char kFmtStartAnswerLater[] = "VEK %d fournis %d %d";    // 47, later
constexpr char kFmtAckUpdate[] = "VEK %d %d";                      // 76
constexpr char kFmtDeliveryConfirm[] = "VEK %d %d %d";             // 119
constexpr char kFmtPresenceAnswer[] = "VEK %d %d %d p";            // 33
constexpr char kFmtParityCreated[] = "VEK %d TCP %d %d %d %s";     // 45
constexpr char kFmtDataRecoveryDone[] = "VEK %d %d";               // 98, then the records each spare was sent
constexpr char kFmtParityRecoveryDone[] = "VEK %d %d %s %s %s %s %s %s";  // 51
constexpr char kFmtSendWholeContents[] = "VEK %d %d %d %s";        // 18
constexpr char kFmtParityInPlaceWhole[] = "VEK %d %d %s %d %d";    // 48 (whole)
constexpr char kFmtParityInPlaceSliced[] = "VEK %d %d %d";         // 48 (slices)
constexpr char kFmtSendSlice[] = "VEK %d %d %d %d %d";             // 44 to a data bucket
constexpr char kFmtKeyBufferPrepared[] = "VEK %d fournis %d %d %d"; // 66
constexpr char kFmtReplayUpdateBuffer[] = "VEK %d %d %d";           // 90, into the own queue
constexpr char kFmtAskRecordDB[] = "VEK %d %d %d %d";              // 16 to a data bucket
constexpr char kFmtAskParityPB[] = "VEK %d %d %d %d %s";           // 16 to a parity bucket
constexpr char kFmtParityFieldAnswer[] = "VEK %d %d %d %d";        // 60, then the payload
constexpr char kFmtRecoveredRecord[] = "VEK %d %d %s";             // 52
constexpr char kFmtTimedRunEnd[] = "VEK %d %d %d";                 // 59
constexpr char kFmtRecordRangeDB[] = "VEK %d %d %d %d %d";         // 73 to a data bucket
constexpr char kFmtRecordRangePB[] = "VEK %d %d %d %d %d %s";      // 73 to a parity bucket
constexpr char kFmtRebuiltDataRecord[] = "VEK %d fournis %d %d %d %s T %d %d";  // 50
constexpr char kFmtRebuiltParityRecord[] = "VEK %d fournis %d %d UDP %d %s %s";  // 35
constexpr char kFmtRebuiltParityRecordWithData[] = "VEK %d fournis %d %d  UDP %d %s %s";  // 35, data lost too

// ---- What the client writes (the prefix goes through the first %s) ----
constexpr char kFmtPrintContents[] = "%s %d";                              // 1
constexpr char kFmtClientInsert[] = "%s %d %d %d %d %d %d %s %s %d %d %s";    // 2
constexpr char kFmtClientUpdate[] = "%s %d %d %d %d %d %d %s %d %d %d %s";    // 3
constexpr char kFmtClientSearch[] = "%s %d %d %d %d %d %d %d %s";             // 4
constexpr char kFmtClientDelete[] = "%s %d %d %d %d %d %d %s %d %s";          // 5
constexpr char kFmtPossibleFailure[] = "%s %d %d %d %d %d %s";                // 6
constexpr char kFmtParityAppend[] = "%s %d %d";                               // 8
constexpr char kFmtTimingRecovery[] = "%s %d %d %d %d %d %s";                 // 57
constexpr char kFmtBucketRecovery[] = "%s %d %d %d %d %s";                    // 70
constexpr char kFmtGroupAndIteration[] = "%s %d %d %d";                       // 93
constexpr char kFmtClientRegistration[] = "%s %d %d %s";                      // 83
constexpr char kFmtAvailabilityLevel[] = "%s %d %d";                          // 85
constexpr char kFmtRefreshTable[] = "%s %d %d %s";                            // 91

// A lost data bucket, as the coordinator tells its clients and they tell it back. Both marks
// are one more word behind the fields of their message, which a reader that does not know the
// mark never reads:
// - an entry of the addressing table (92) "entity address L|": the logical bucket is lost and
//   its records are read through its group's parity until a table without the mark comes (the
//   entry keeps within the 23 characters of an entry's text);
// - an alert (6) "... port address L": sent instead of a search, since the client's table marks
//   the bucket lost.
constexpr char kLostMark[] = "L";
constexpr char kFmtKnownLossAlert[] = "%s %d %d %d %d %d %s %s";  // 6 with the mark

// ---- TCP bulk headers ----
constexpr char kFmtBulkHeader4[] = "%d %d %d %d";        // 101, 102, 104
constexpr char kFmtBulkHeader6[] = "%d %d %d %d %d %d";  // 103, 105

// Multicast group of the blank parity buckets.
constexpr char kBlankGroupAddress[] = "233.1.1.2";
constexpr int kBlankGroupPort = 10001;
