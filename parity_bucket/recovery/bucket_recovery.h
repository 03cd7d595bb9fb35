// Bucket recovery as the dispatcher and the TCP receiver reach it: lost data buckets rebuilt
// onto spares (Reed-Solomon or XOR, slice by slice over TCP, or rank by rank over UDP), lost
// parity buckets rebuilt with them, and the update buffers of the data buckets replayed.
// Every request is checked whole before anything is sent: a request that cannot be carried out
// is refused with one line and tells nobody anything.
#pragma once
#include "protocol/codec.h"

struct BulkHeader;
struct BulkConnection;

// The lines of messages 72 and 71 printed before their fields are read.
void PrintRecoverBucketsHeading(const char* msg);
void PrintRecoverBucketXorHeading(const char* msg);
bool HandleRecoverBucketsTranche(const char* msg, const MsgRecoverBucketsTranche& m);  // 72
bool HandleRecoverBucketXor(const char* msg, const MsgRecoverBucketXor& m);       // 71
bool HandleRecoverOneBucketXor(const char* msg, const MsgRecoverXorRanks& m);    // 25
bool HandleRecoverParityBuckets(const char* msg, const MsgRecoverParityBuckets& m);   // 32
bool HandleReplayUpdateBuffer(const char* msg, const MsgReplayUpdateBuffer& m);     // 90
bool HandlePrepareKeyBuffer(const char* msg, const MsgPrepareKeyBuffer& m);       // 65

// Header 103: a source's fields for the slice being recovered. An answer that no slice awaits
// (late, repeated, or for a slot not asked), or whose byte count is not whole 100-byte fields
// within the slice's ranks, is refused with one line and changes nothing.
void ReceiveRecoverySlice(const BulkHeader& h, BulkConnection* c);
// Header 102: a data bucket's update buffer, replayed later by message 90.
void ReceiveUpdateBuffer(const BulkHeader& h, BulkConnection* c);
