// Linear hashing at the bucket (which bucket holds a key: hashing.h), forwarding of a request
// that reached the wrong bucket, and the split the coordinator orders (114): the records that the
// new bucket holds from now on go to it (106), the moves reach both groups' parity buckets
// (deletes here, inserts at the new bucket), then 115 tells the coordinator.
#pragma once
#include <cstddef>
#include <cstdint>

#include "data_bucket/hashing.h"
#include "protocol/codec.h"

void HandleSplit(const char* msg, const MsgDbSplit& m);  // 114
// Transfer 106: entries "key data|" from bucket `from`; false when this bucket took none of
// them (a spare, or entries that are not its own), or when its parity buckets did not confirm
// them all: the sender then keeps its records. Called under StoreLock.
bool ReceiveSplitRecords(int from, const char* data, size_t n, int records);
// Before a 106 is taken, without StoreLock: waits until the bucket knows its group's parity
// buckets (the coordinator sends their list just before it orders the split, and the transfer
// can overtake it), at most kParityListWaitMs; false, with its line, when it never came.
bool AwaitParityList(int from);
