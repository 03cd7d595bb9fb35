// Parity creation by whole buckets: every data bucket of the group is asked once (message 18)
// for all its records, answers with one transfer (header 104), and each transfer is merged into
// the store rank by rank with the insert operation, so the order of arrival does not matter.
// When every asked data bucket has been merged, the coordinator (message 45, unless the creation
// is a re-creation) and the data buckets (message 48) are told; otherwise, after 10000 ms, the
// store is cleared.
#pragma once
#include <atomic>
#include <cstdint>

#include "parity_bucket/base/bulk_receiver.h"
#include "protocol/codec.h"
#include "wire/geometry.h"

constexpr int kWholeCreationWaitMs = 10000;

// Time of the creation in progress, for its report: the query phase and the receptions
// (CommTime), the parsing and merging (ProcTime), in milliseconds.
extern std::atomic<int64_t> CommTime;
extern std::atomic<int64_t> ProcTime;

// The creation, on the worker of message 13 (autoRecovery 0) or 96 (1); returns at its end.
void CreateParityWhole(int n, const char* entities, const char* addresses, int autoRecovery);
// Header 104, on the TCP receiver's thread: the data, whole in memory, are merged from there
// when the running creation awaits this data bucket (no working file is written).
void ReceiveBucketContents(const BulkHeader& h, BulkConnection* c);
// Merges the entries of a bucket's contents into the store in rank order, StoreGuard taken as
// writer for each batch of ranks (a report waits for one batch at most). Contents that do not
// hold together are refused whole, with one line naming the data bucket, and merge nothing.
// Returns the entries merged, -1 when refused.
long MergeContents(const char* buffer, long length, int position, int dbNumber);

// True when the creation running, or the last one, asked data bucket dbNumber for its contents.
bool WholeCreationAsked(int dbNumber);

// The lines of message 96 printed before its fields are read.
void PrintAutoRecoveryHeading(const char* msg);
bool HandleAutoRecovery(const char* msg, const MsgAutoRecovery& m);   // 96
bool HandleMergeTransfer(const char* msg, const MsgMergeTransfer& m);  // 89
