// Record recovery: a degraded read. A parity bucket of the record's group rebuilds one data
// record from four surviving members of the group (Reed-Solomon decoding, or the plain XOR at
// level 0) and sends it to the client that asked (message 52); timed runs of many recoveries
// and of the key-to-rank look-up report their figures on the console.
//
// The callers (the handlers below) have checked the order's fields: a data bucket number not
// below 0, a parity count of 0 to 4, flags at least as long as the counts they describe, a
// client port of 0 to 65535 and a dotted IPv4 client address; XOR orders come only to the
// parity bucket of level 0 with exactly one data bucket position marked unavailable.
#pragma once
#include <cstdint>

#include "parity_bucket/store/store.h"
#include "protocol/codec.h"

enum RecordOutcome {
  kRecordSent,      // the record went to the client
  kRecordNotFound,  // "NotFound" went to the client
  kRecordTimedOut,  // a source did not answer in time: no reply
  kRecordRefused,   // the sources cannot give the record, or a collection already runs: no reply
};

// Message 31: the record of key in data bucket dbNumber, by Reed-Solomon decoding.
RecordOutcome RecoverRecordRS(int key, int dbNumber, int parityCount, const char* dbFlags, const char* pbFlags,
                              int clientPort, const char* clientIp);
// Message 61: the same by XOR with this bucket's level-0 parity.
RecordOutcome RecoverRecordXor(int key, int dbNumber, const char* dbFlags, int clientPort, const char* clientIp);

// Message 53: FindByKey for keys first, first + kGroupSize, ... (n keys) at position PositionInGroup(first).
void TimeSeqSearch(int first, int n);
// Messages 58 and 62: n recoveries of the keys first, first + kGroupSize, ..., then message 59.
void TimedRecoverRS(int parityCount, int first, int n, const char* dbFlags, const char* pbFlags, int clientPort,
                    const char* clientIp);
void TimedRecoverXor(int first, int n, const char* dbFlags, int clientPort, const char* clientIp);

// The decoding step of a Reed-Solomon recovery. columns: the four source columns (0..3 data
// positions, ParityColumn(l) parity levels) and fields their 100-byte fields, in the same order; keys:
// the record's KeyList. Writes into out[i] the data field of position missing[i], or zeros
// when keys holds no record there. False, nothing written, when the columns cannot be
// decoded (a repeated column, or one outside the parity matrix).
bool DecodeMissingFields(const int32_t columns[kGroupSize], const uint8_t* const fields[kGroupSize], const int32_t keys[kGroupSize],
                         const int* missing, int missingCount, uint8_t (*out)[kRecordSize]);

bool HandleRecoverRecordRS(const char* msg, const MsgRecoverRecordRS& m);   // 31
bool HandleRecoverRecordXor(const char* msg, const MsgRecoverRecordXor& m);  // 61
bool HandleTimedSearch(const char* msg, const MsgTimedSearch& m);       // 53
bool HandleTimedRecoverRS(const char* msg, const MsgTimedRecoverRS& m);    // 58
bool HandleTimedRecoverXor(const char* msg, const MsgTimedRecoverXor& m);   // 62
