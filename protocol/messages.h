// Every message of the system, once: its id, who sends it to whom, and its fields in the order
// they travel, each with a name, a kind and (for words) its room. From this table come the
// structures the handlers receive, their parsers and their formatters (protocol/codec.h): a new
// field is one change in its row, a new message one row plus its handler.
//
// A row is SDDS_FIELDS_<Name>(I, R, W, T, P, N), one macro per message, listed in SDDS_MESSAGES.
// The field kinds:
//   I(name)              a decimal int32
//   R(name)              the record's rank, a decimal int32 (the parity bucket serves the
//                        messages of one rank in their order of arrival: protocol/rank.h)
//   W(name, room)        a word of at most room characters
//   T(name, room, text)  a word its sender always writes as text; read as any word of room
//                        (text may begin with a blank: the sender's extra blank is kept)
//   P(name)              the last text field: the offset L of a record's field (kRecordSize
//                        raw bytes) at byte L + 4,
//                        written by AttachPayload (name##Offset, and the bytes in name)
//   N(name, max)         at most max decimal int32 to the end of the text (name##Count of them
//                        in name; the list ends at the first token that is no number)
// Several ids may share the layout of one row (74, 86 and 94; 75, 87 and 95): Format takes the
// id to write.
#pragma once

#include "protocol/catalogue.h"

// ---- Client -> coordinator, data buckets, parity buckets ----
#define SDDS_FIELDS_PrintContents(I, R, W, T, P, N)
// 2 to 5: "forwards" counts the buckets that passed the request on, "seen" is the level of the
// first bucket reached (-1 before any forward), "addressed" the bucket the client aimed at.
// "reserved" is written 20 and read by nobody.
#define SDDS_FIELDS_ClientInsert(I, R, W, T, P, N) \
  I(forwards) I(seen) I(addressed) I(reserved) I(key) W(data, kDataWordSize) W(flag, 11) I(zone) I(port) W(address, 15)
#define SDDS_FIELDS_ClientUpdate(I, R, W, T, P, N) \
  I(forwards) I(seen) I(addressed) I(reserved) I(key) W(data, kDataWordSize) I(ack) I(zone) I(port) W(address, 15)
#define SDDS_FIELDS_ClientSearch(I, R, W, T, P, N) \
  I(forwards) I(seen) I(addressed) I(reserved) I(key) I(port) W(address, 15)
#define SDDS_FIELDS_ClientDelete(I, R, W, T, P, N) \
  I(forwards) I(seen) I(addressed) I(reserved) I(key) W(flag, 11) I(port) W(address, 15)
// 6: a bucket that did not answer (sent instead of a search when the client's table marks it
// lost: then with the mark kLostMark, one more word a reader that does not know it never reads).
#define SDDS_FIELDS_PossibleFailure(I, R, W, T, P, N) I(group) I(bucket) I(key) I(port) W(address, 15)
#define SDDS_FIELDS_KnownLossAlert(I, R, W, T, P, N) \
  I(group) I(bucket) I(key) I(port) W(address, 15) W(mark, 1)
#define SDDS_FIELDS_ParityAppend(I, R, W, T, P, N) I(group)
#define SDDS_FIELDS_TimingRecovery(I, R, W, T, P, N) I(group) I(bucket) I(records) I(port) W(address, 15)
#define SDDS_FIELDS_BucketRecovery(I, R, W, T, P, N) I(group) I(records) I(port) W(address, 15)
#define SDDS_FIELDS_GroupAndIteration(I, R, W, T, P, N) I(group) I(records)
#define SDDS_FIELDS_ClientRegistration(I, R, W, T, P, N) I(port) W(address, 15)
#define SDDS_FIELDS_AvailabilityLevel(I, R, W, T, P, N) I(level)
#define SDDS_FIELDS_RefreshTable(I, R, W, T, P, N) I(port) W(address, 15)

// ---- To the client ----
#define SDDS_FIELDS_ServerMovedClient(I, R, W, T, P, N) I(lost) I(spare)
#define SDDS_FIELDS_AckAdjust(I, R, W, T, P, N) \
  I(forwards) I(seen) I(key) I(addressed) I(zone) I(bucket) I(entity) W(address, 15)
#define SDDS_FIELDS_SearchReply(I, R, W, T, P, N) \
  W(data, kDataWordSize) I(level) I(key) I(bucket) I(entity) I(forwards) W(address, 15)
#define SDDS_FIELDS_ReleaseZone(I, R, W, T, P, N) I(key) I(zone)
#define SDDS_FIELDS_RegistrationDone(I, R, W, T, P, N) I(entity)
// 92: the entries "entity address|" follow the two fields (ParseStatus::end).
#define SDDS_FIELDS_AddressingTable(I, R, W, T, P, N) I(count) I(first)
#define SDDS_FIELDS_Availability(I, R, W, T, P, N) I(group) I(data) I(parity) I(level)
#define SDDS_FIELDS_RecoveredRecord(I, R, W, T, P, N) I(key) W(data, kDataWordSize)
#define SDDS_FIELDS_TimedRunEnd(I, R, W, T, P, N) I(first) I(count)

// ---- Data bucket -> parity bucket ----
#define SDDS_FIELDS_ParityInsert(I, R, W, T, P, N) I(bucket) R(rank) I(key) W(data, kDataWordSize) I(reserved1) I(reserved2)
#define SDDS_FIELDS_ParityDelta(I, R, W, T, P, N) \
  R(rank) I(key) I(bucket) I(ack) I(entity) W(address, 15) P(delta)
#define SDDS_FIELDS_ParityDelete(I, R, W, T, P, N) R(rank) I(key) I(bucket) W(data, kDataWordSize) I(highestRank)
#define SDDS_FIELDS_RecordAnswer(I, R, W, T, P, N) I(bucket) I(slot) I(key) W(data, kDataWordSize)
#define SDDS_FIELDS_CreationValue(I, R, W, T, P, N) I(bucket) I(value)
#define SDDS_FIELDS_CreationRecord(I, R, W, T, P, N) I(bucket) W(data, kDataWordSize) I(key) I(rank)

// ---- Parity bucket -> data bucket ----
#define SDDS_FIELDS_AskRecordOfData(I, R, W, T, P, N) I(asker) I(slot) I(key)
#define SDDS_FIELDS_SendWholeContents(I, R, W, T, P, N) I(entity) I(level) W(address, 15)
#define SDDS_FIELDS_SendSliceOfData(I, R, W, T, P, N) I(first) I(last) I(number) I(index)
#define SDDS_FIELDS_ParityInPlaceWhole(I, R, W, T, P, N) I(entity) W(address, 15) I(level) I(autoRecovery)
#define SDDS_FIELDS_ParityInPlaceSliced(I, R, W, T, P, N) I(entity) I(index)
#define SDDS_FIELDS_RebuiltDataRecord(I, R, W, T, P, N) \
  T(origin, 11, "fournis") I(spare) I(entity) I(key) W(data, kDataWordSize) T(mark, 11, "T") I(slice) I(reported)
#define SDDS_FIELDS_RecordRangeOfData(I, R, W, T, P, N) I(first) I(last) I(asker) I(slot)
#define SDDS_FIELDS_AckUpdate(I, R, W, T, P, N) I(key)
// 124: the parity of the slice from rank "first" was read; the data bucket's held changes go on.
#define SDDS_FIELDS_SliceRead(I, R, W, T, P, N) I(first)

// ---- Parity bucket <-> parity bucket, coordinator -> parity bucket ----
#define SDDS_FIELDS_ServerMovedParity(I, R, W, T, P, N) W(origin, 11) I(first) I(second) I(from) I(to)
#define SDDS_FIELDS_ConfirmNewParity(I, R, W, T, P, N)                                                   \
  T(origin, 3, "PB") I(reserved) I(entity) I(group) I(level) I(buckets) I(sliceSize) W(entities, 15) \
  W(addresses, 63)
// 13 that creates nothing: "NULL" for the entities, and no address list.
#define SDDS_FIELDS_ConfirmNewParityBare(I, R, W, T, P, N) \
  T(origin, 3, "PB") I(reserved) I(entity) I(group) I(level) I(buckets) I(sliceSize) W(entities, 15)
#define SDDS_FIELDS_AskParitySymbols(I, R, W, T, P, N) I(entity) I(slot) I(rank) W(address, 15)
#define SDDS_FIELDS_Start(I, R, W, T, P, N) I(reserved) I(entity) I(group) I(level) I(extra)
#define SDDS_FIELDS_RecoverXorRanks(I, R, W, T, P, N) \
  I(tag) W(dbEntities, 31) W(dbFlags, 19) I(spareEntity)
#define SDDS_FIELDS_PresenceQuery(I, R, W, T, P, N) I(tag) W(asker, 15)
#define SDDS_FIELDS_RecoverRecordRS(I, R, W, T, P, N)                                                   \
  I(tag) I(parityCount) W(dbEntities, 31) W(dbFlags, 19) W(pbEntities, 99) W(pbFlags, 99) I(bucket) \
  I(key) I(port) W(address, 15)
#define SDDS_FIELDS_TimedRecoverRS(I, R, W, T, P, N)                                                    \
  I(tag) I(parityCount) W(dbEntities, 31) W(dbFlags, 19) W(pbEntities, 99) W(pbFlags, 99) I(first) \
  I(count) I(port) W(address, 15)
#define SDDS_FIELDS_RecoverParityBuckets(I, R, W, T, P, N)                                                 \
  W(origin, 11) I(first) I(second) W(via, 3) I(tag) I(parityCount) W(dbEntities, 31) W(dbFlags, 19) \
  W(pbEntities, 99) W(pbFlags, 99) W(spareData, 99) W(spareParity, 99)
#define SDDS_FIELDS_RebuiltParityRecord(I, R, W, T, P, N) \
  T(origin, 11, "fournis") I(entity) I(spare) T(via, 3, "UDP") R(rank) W(parity, 399) W(keys, 79)
// 35 of a rebuild that lost data buckets too: the same fields, one more blank before "UDP".
#define SDDS_FIELDS_RebuiltParityRecordWithData(I, R, W, T, P, N) \
  T(origin, 11, "fournis") I(entity) I(spare) T(via, 3, " UDP") R(rank) W(parity, 399) W(keys, 79)
#define SDDS_FIELDS_ServersMoved(I, R, W, T, P, N) I(count) W(from, 24) W(to, 99)
#define SDDS_FIELDS_TimedSearch(I, R, W, T, P, N) I(first) I(count)
#define SDDS_FIELDS_ParityFieldAnswer(I, R, W, T, P, N) I(entity) I(slot) I(rank) P(data)
#define SDDS_FIELDS_RecoverRecordXor(I, R, W, T, P, N) \
  I(tag) W(dbEntities, 31) W(dbFlags, 19) I(bucket) I(key) I(port) W(address, 15)
#define SDDS_FIELDS_TimedRecoverXor(I, R, W, T, P, N) \
  I(tag) W(dbEntities, 31) W(dbFlags, 19) I(first) I(count) I(port) W(address, 15)
#define SDDS_FIELDS_PrepareKeyBuffer(I, R, W, T, P, N) W(origin, 11) I(requester) I(reserved) I(bucket)
#define SDDS_FIELDS_RecoverBucketXor(I, R, W, T, P, N) \
  I(group) W(spareEntities, 31) W(dbFlags, 19) I(position) I(sliceSize) W(spareAddresses, 63)
#define SDDS_FIELDS_RecoverBucketsTranche(I, R, W, T, P, N)                                               \
  I(tag) I(group) I(parityCount) W(dbEntities, 31) W(dbFlags, 19) W(pbEntities, 99) W(pbFlags, 99) \
  W(spareEntities, 99) I(lostCount) I(sliceSize) W(spareAddresses, 63)
#define SDDS_FIELDS_RecordRangeOfParity(I, R, W, T, P, N) I(first) I(last) I(tag) I(entity) W(address, 15)
#define SDDS_FIELDS_ConfirmSpareParity(I, R, W, T, P, N) I(entity) I(level) I(group)
#define SDDS_FIELDS_MergeTransfer(I, R, W, T, P, N) I(bucket) I(count)
#define SDDS_FIELDS_ReplayUpdateBuffer(I, R, W, T, P, N) I(position) I(count)
#define SDDS_FIELDS_AutoRecovery(I, R, W, T, P, N) I(count) W(entities, 15) W(addresses, 63)
#define SDDS_FIELDS_GroupLists(I, R, W, T, P, N) \
  I(tag) I(buckets) I(parityCount) W(dbEntities, 15) W(dbAddresses, 63) W(pbEntities, 15) W(pbAddresses, 63)
#define SDDS_FIELDS_Invitation(I, R, W, T, P, N) I(coordinator) W(coordinatorAddress, 15) I(offered) I(group)

// ---- Parity bucket -> coordinator ----
#define SDDS_FIELDS_Acceptance(I, R, W, T, P, N) W(address, 15) I(offered) I(group)
#define SDDS_FIELDS_StartAnswerFirst(I, R, W, T, P, N) I(entity) I(asker)
#define SDDS_FIELDS_StartAnswerLater(I, R, W, T, P, N) T(origin, 11, "fournis") I(entity) I(reserved)
#define SDDS_FIELDS_PresenceAnswer(I, R, W, T, P, N) I(entity) I(level) T(mark, 1, "p")
#define SDDS_FIELDS_ParityCreated(I, R, W, T, P, N) T(via, 3, "TCP") I(entity) I(group) I(level) W(address, 15)
// 98: the records sent to each spare follow, in the order of the lost positions.
#define SDDS_FIELDS_DataRecoveryDone(I, R, W, T, P, N) I(group) N(records, kGroupSize)
#define SDDS_FIELDS_ParityRecoveryDone(I, R, W, T, P, N)                                               \
  I(tag) W(dbEntities, 31) W(dbFlags, 19) W(pbEntities, 99) W(pbFlags, 99) W(spareData, 99) \
  W(spareParity, 99)
#define SDDS_FIELDS_KeyBufferPrepared(I, R, W, T, P, N) T(origin, 11, "fournis") I(count) I(parts) I(length)
// 120: an order the parity bucket will not carry out (its queue is full, or the order waited
// there past its time); the last four as a read order names them, -1, -1, 0, "-" otherwise.
#define SDDS_FIELDS_OrderRefused(I, R, W, T, P, N) \
  I(entity) I(order) I(group) I(bucket) I(key) I(port) W(address, 15)

// ---- Parity bucket -> parity bucket, before a rebuild that decodes from several parity records
// (the tagged reports of wire/report_tag.h). The incarnation is an unsigned 64-bit decimal, read
// and written as a word (ParseIncarnation). ----
#define SDDS_FIELDS_TailQuery(I, R, W, T, P, N) I(bucket) I(entity) W(address, 15)
#define SDDS_FIELDS_TailState(I, R, W, T, P, N) I(bucket) W(incarnation, 20) I(applied) I(oldest) I(entity)
#define SDDS_FIELDS_TailPull(I, R, W, T, P, N) I(bucket) W(incarnation, 20) I(after) I(entity) W(address, 15)
// Data bucket -> the parity bucket it sends its whole contents: they hold its reports up to number.
#define SDDS_FIELDS_ContentsMark(I, R, W, T, P, N) I(bucket) W(incarnation, 20) I(number)

// ---- Data buckets <-> coordinator (private ids) ----
#define SDDS_FIELDS_DbHello(I, R, W, T, P, N) I(entity) W(address, 15) I(bucket) I(level)
#define SDDS_FIELDS_DbAssign(I, R, W, T, P, N) I(bucket) I(level)
#define SDDS_FIELDS_DbParityList(I, R, W, T, P, N) I(count) W(entities, 63) W(addresses, 99)
#define SDDS_FIELDS_DbBucketEntry(I, R, W, T, P, N) I(bucket) I(entity) W(address, 15)
#define SDDS_FIELDS_DbSplit(I, R, W, T, P, N) I(bucket) I(entity) W(address, 15)
#define SDDS_FIELDS_DbSplitDone(I, R, W, T, P, N) I(bucket) I(level) I(kept) I(moved)
#define SDDS_FIELDS_DbOverflow(I, R, W, T, P, N) I(bucket) I(records)
#define SDDS_FIELDS_DbStatusQuery(I, R, W, T, P, N) I(tag)
#define SDDS_FIELDS_DbStatus(I, R, W, T, P, N) I(tag) I(entity) I(bucket) I(level) I(records) I(highestRank)
// 119, any peer -> the sender of numbered messages (wire/delivery.h): stream, every number up
// to this one applied.
#define SDDS_FIELDS_DeliveryConfirm(I, R, W, T, P, N) I(stream) I(applied)

// The table: X(Name, id, sender, receiver).
#define SDDS_MESSAGES(X)                                                                             \
  X(PrintContents, kMsgPrintContents, "client", "coordinator, data and parity buckets")            \
  X(ClientInsert, kMsgClientInsert, "client", "data bucket")                                       \
  X(ClientUpdate, kMsgClientUpdate, "client", "data bucket")                                       \
  X(ClientSearch, kMsgClientSearch, "client, coordinator", "data bucket")                          \
  X(ClientDelete, kMsgClientDelete, "client", "data bucket")                                       \
  X(PossibleFailure, kMsgPossibleFailure, "client", "coordinator")                                 \
  X(KnownLossAlert, kMsgPossibleFailure, "client", "coordinator")                                  \
  X(ParityAppend, kMsgParityAppend, "client", "coordinator")                                       \
  X(TimingRecovery, kMsgTimingRecovery, "client", "coordinator")                                   \
  X(BucketRecovery, kMsgBucketRecovery, "client", "coordinator")                                   \
  X(GroupAndIteration, kMsgGroupAndIteration, "client", "coordinator")                             \
  X(ClientRegistration, kMsgClientRegistration, "client", "coordinator")                           \
  X(AvailabilityLevel, kMsgAvailabilityLevel, "client", "coordinator")                             \
  X(RefreshTable, kMsgRefreshTable, "client", "coordinator")                                       \
  X(ServerMovedClient, kMsgServerMoved, "coordinator", "client")                                   \
  X(AckAdjust, kMsgAckWithAdjustment, "data bucket", "client")                                     \
  X(SearchReply, kMsgSearchReply, "data bucket", "client")                                         \
  X(ReleaseZone, kMsgReleaseZone, "data bucket", "client")                                         \
  X(RegistrationDone, kMsgRegistrationDone, "coordinator", "client")                               \
  X(AddressingTable, kMsgAddressingTable, "coordinator", "client")                                 \
  X(Availability, kMsgSendSlice, "coordinator", "client")                                          \
  X(RecoveredRecord, kMsgRecoveredRecord, "parity bucket", "client")                               \
  X(TimedRunEnd, kMsgTimedRunEnd, "parity bucket", "client")                                       \
  X(ParityInsert, kMsgParityInsert, "data bucket", "parity bucket")                                \
  X(ParityDelta, kMsgParityDelta, "data bucket, coordinator", "parity bucket")                     \
  X(ParityDelete, kMsgParityDelete, "data bucket", "parity bucket")                                \
  X(RecordAnswer, kMsgRecordAnswer, "data bucket", "parity bucket")                                \
  X(CreationValue, kMsgCreationValue, "data bucket", "parity bucket")                              \
  X(CreationRecord, kMsgCreationRecord, "data bucket", "parity bucket")                            \
  X(AskRecordOfData, kMsgAskRecord, "parity bucket", "data bucket")                                \
  X(SendWholeContents, kMsgSendWholeContents, "parity bucket", "data bucket")                      \
  X(SendSliceOfData, kMsgSendSlice, "parity bucket", "data bucket")                                \
  X(ParityInPlaceWhole, kMsgParityInPlace, "parity bucket, coordinator", "data bucket")            \
  X(ParityInPlaceSliced, kMsgParityInPlace, "parity bucket", "data bucket")                        \
  X(RebuiltDataRecord, kMsgRebuiltDataRecord, "parity bucket", "data bucket")                      \
  X(RecordRangeOfData, kMsgSendRecordRange, "parity bucket", "data bucket")                        \
  X(AckUpdate, kMsgAckUpdateParityRecord, "parity bucket", "data bucket, coordinator")             \
  X(SliceRead, kMsgSliceRead, "parity bucket", "data bucket")                                      \
  X(ServerMovedParity, kMsgServerMoved, "coordinator", "parity bucket")                            \
  X(ConfirmNewParity, kMsgConfirmNewParity, "coordinator", "parity bucket")                        \
  X(ConfirmNewParityBare, kMsgConfirmNewParity, "coordinator", "parity bucket")                    \
  X(AskParitySymbols, kMsgAskRecord, "parity bucket", "parity bucket")                             \
  X(Start, kMsgStart, "coordinator", "parity bucket")                                              \
  X(RecoverXorRanks, kMsgRecoverBucketXorRanks, "coordinator", "parity bucket")                    \
  X(PresenceQuery, kMsgPresenceQuery, "coordinator", "parity bucket")                              \
  X(RecoverRecordRS, kMsgRecoverRecordRS, "coordinator", "parity bucket")                          \
  X(TimedRecoverRS, kMsgTimedRecoverRS, "coordinator", "parity bucket")                            \
  X(RecoverParityBuckets, kMsgRecoverParityBuckets, "coordinator", "parity bucket")                \
  X(RebuiltParityRecord, kMsgRebuiltParityRecord, "parity bucket", "parity bucket")                \
  X(RebuiltParityRecordWithData, kMsgRebuiltParityRecord, "parity bucket", "parity bucket")        \
  X(ServersMoved, kMsgServersMoved, "coordinator", "parity bucket")                                \
  X(TimedSearch, kMsgTimedSearch, "coordinator", "parity bucket")                                  \
  X(ParityFieldAnswer, kMsgParityFieldAnswer, "parity bucket", "parity bucket")                    \
  X(RecoverRecordXor, kMsgRecoverRecordXor, "coordinator", "parity bucket")                        \
  X(TimedRecoverXor, kMsgTimedRecoverXor, "coordinator", "parity bucket")                          \
  X(PrepareKeyBuffer, kMsgPrepareKeyBuffer, "parity bucket", "parity bucket")                      \
  X(RecoverBucketXor, kMsgRecoverBucketXor, "coordinator", "parity bucket")                        \
  X(RecoverBucketsTranche, kMsgRecoverBucketsTranche, "coordinator", "parity bucket")              \
  X(RecordRangeOfParity, kMsgSendRecordRange, "parity bucket, launcher", "parity bucket")          \
  X(ConfirmSpareParity, kMsgConfirmSpareParity, "coordinator", "parity bucket")                    \
  X(MergeTransfer, kMsgMergeTransfer, "parity bucket", "parity bucket")                            \
  X(ReplayUpdateBuffer, kMsgReplayUpdateBuffer, "parity bucket", "its own queue")                  \
  X(AutoRecovery, kMsgAutoRecovery, "parity bucket", "parity bucket")                              \
  X(GroupLists, kMsgGroupLists, "coordinator", "parity bucket")                                    \
  X(Invitation, kMsgInvitationNew, "coordinator", "blank parity buckets (also 86, 94)")            \
  X(Acceptance, kMsgAcceptNew, "parity bucket", "coordinator (also 87, 95)")                       \
  X(StartAnswerFirst, kMsgStartAnswer, "parity bucket", "its asker")                               \
  X(StartAnswerLater, kMsgStartAnswer, "parity bucket", "coordinator")                             \
  X(PresenceAnswer, kMsgPresenceAnswer, "parity bucket", "coordinator")                            \
  X(ParityCreated, kMsgParityCreated, "parity bucket", "coordinator")                              \
  X(DataRecoveryDone, kMsgDataRecoveryDone, "parity bucket", "coordinator")                        \
  X(ParityRecoveryDone, kMsgParityRecoveryDone, "parity bucket", "coordinator")                    \
  X(KeyBufferPrepared, kMsgKeyBufferPrepared, "parity bucket", "parity bucket")                    \
  X(OrderRefused, kMsgOrderRefused, "parity bucket", "coordinator")                                \
  X(TailQuery, kMsgTailQuery, "parity bucket", "parity bucket")                                  \
  X(TailState, kMsgTailState, "parity bucket", "parity bucket")                                  \
  X(TailPull, kMsgTailPull, "parity bucket", "parity bucket")                                    \
  X(ContentsMark, kMsgContentsMark, "data bucket", "parity bucket")                              \
  X(DbHello, kMsgDbHello, "data bucket", "coordinator")                                            \
  X(DbAssign, kMsgDbAssign, "coordinator", "data bucket")                                          \
  X(DbParityList, kMsgDbParityList, "coordinator", "data bucket")                                  \
  X(DbBucketEntry, kMsgDbBucketEntry, "coordinator", "data bucket")                                \
  X(DbSplit, kMsgDbSplit, "coordinator", "data bucket")                                            \
  X(DbSplitDone, kMsgDbSplitDone, "data bucket", "coordinator")                                    \
  X(DbOverflow, kMsgDbOverflow, "data bucket", "coordinator")                                      \
  X(DbStatusQuery, kMsgDbStatusQuery, "coordinator", "data bucket")                                \
  X(DbStatus, kMsgDbStatus, "data bucket", "coordinator")                                          \
  X(DeliveryConfirm, kMsgDeliveryConfirm, "any peer", "the sender of numbered messages")
