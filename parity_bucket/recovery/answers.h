// The answers to the queries of a collection, and this bucket's own answer to a peer's query.
//
// A collection that asks its slots of members by message 16 (record recovery, bucket recovery)
// gets each slot back as message 17 (a data bucket's record) or 60 (a peer parity bucket's
// parity field). Answers carry no request identifier: an answer is taken only when the running
// collection is one that asks by 16 and awaits that very slot; anything else (no collection, a
// creation slice running, a slot outside 0..3, a slot already answered) changes nothing.
#pragma once
#include <cstdint>

#include "parity_bucket/store/store.h"
#include "protocol/codec.h"

// Stores one answer: under CollectionLock, when the running collection (kRecordCollection or
// kBucketCollection) awaits slot and the answer names what the slot was asked for (tag: the key
// of a 17, the rank of a 60), copies the 100 bytes into PositionBuffers[slot] and counts the
// answer (CollectionEvent is set at the fourth). False, and nothing changed, otherwise; the
// caller prints its own line. An ask repeated after a loss may be answered twice: the second
// answer finds its slot done, and the answer of an earlier rank names another key or rank.
bool AcceptPositionReply(const uint8_t data[kRecordSize], int slot, int32_t tag);

// Message 16 from a peer parity bucket: message 60 to requesterIp at the requester's base
// port with the parity field of the record of rank (found through the directory), or 100 zero
// bytes when the store holds no record of that rank.
void SendParitySymbols(int rank, int slot, int requesterEntity, const char* requesterIp);

bool HandleAskParity(const char* msg, const MsgAskParitySymbols& m);         // 16
bool HandleRecordAnswer(const char* msg, const MsgRecordAnswer& m);      // 17
bool HandleParityFieldAnswer(const char* msg, const MsgParityFieldAnswer& m); // 60
