// What parity buckets ask of the data bucket during creation and recovery, and what a spare
// receives: the whole contents (18 -> 104), a slice (44 -> 105), one record (16 -> 17), the data
// fields of a range of ranks (73 -> 103), the announcement of a parity bucket (48), and rebuilt
// records (50, and slices 101). Handlers run under StoreLock.
#pragma once
#include <cstddef>
#include <string>

#include "data_bucket/state.h"
#include "protocol/codec.h"

void HandleSendWholeContents(const char* msg, const MsgSendWholeContents& m);  // 18
// The next three run only at a bucket in service (the route checks it).
void HandleSendSlice(const char* msg, const MsgSendSliceOfData& m);            // 44
void HandleSendRecordRange(const char* msg, const MsgRecordRangeOfData& m);    // 73
void HandleAskRecord(const char* msg, const MsgAskRecordOfData& m);            // 16
void HandleParityInPlace(const char* msg);                                     // 48, either form
void HandleRebuiltRecord(const char* msg, const MsgRebuiltDataRecord& m);      // 50
// Transfer 101: entries "key data |" for the ranks from firstRank on.
void ReceiveRebuiltSlice(int sender, const char* data, size_t n, int firstRank);

// The entries "key data|" of ranks first to last (as far as the bucket has them).
std::string ContentsEntries(int first, int last);
// The parity bucket a request names by a number that is its level or its entity number (the
// parity buckets write one or the other): an entity of the list first, then a level of it.
bool ResolveParityBucket(int number, Peer* out);
