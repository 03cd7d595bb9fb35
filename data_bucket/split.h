// Linear hashing at the bucket: which bucket holds a key, forwarding of a request that reached
// the wrong bucket, and the split the coordinator orders (114): the records that the new bucket
// holds from now on go to it (106), the moves reach both groups' parity buckets (deletes here,
// inserts at the new bucket), then 115 tells the coordinator.
#pragma once
#include <cstddef>
#include <cstdint>

#include "protocol/codec.h"

constexpr int kMaxForwards = 2;  // linear hashing never needs more
constexpr int kMaxLevel = 30;

// h_j(key) = key mod 2^j, on the key's 32-bit pattern.
uint32_t HashLevel(int32_t key, int level);
// The bucket to which bucket m of level j sends key: m itself when it holds the key.
int BucketFor(int32_t key, int m, int j);

void HandleSplit(const char* msg, const MsgDbSplit& m);  // 114
// Transfer 106: entries "key data|" from bucket `from`; false when this bucket took none of
// them (a spare, or entries that are not its own), or when its parity buckets did not confirm
// them all: the sender then keeps its records. Called under StoreLock.
bool ReceiveSplitRecords(int from, const char* data, size_t n, int records);
// Before a 106 is taken, without StoreLock: waits until the bucket knows its group's parity
// buckets (the coordinator sends their list just before it orders the split, and the transfer
// can overtake it), at most kParityListWaitMs; false, with its line, when it never came.
bool AwaitParityList(int from);
