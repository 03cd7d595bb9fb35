// Linear hashing at the bucket, without the bucket's state: which bucket holds a key, seen from
// bucket m of level j. The request path (requests.cpp), the split's receiving side (split.cpp)
// and the in-process addressing simulation call these same functions.
#pragma once
#include <cstdint>

constexpr int kMaxForwards = 2;  // linear hashing never needs more
constexpr int kMaxLevel = 30;

// h_j(key) = key mod 2^j, on the key's 32-bit pattern.
uint32_t HashLevel(int32_t key, int level);
// The bucket to which bucket m of level j sends key: m itself when it holds the key.
int BucketFor(int32_t key, int m, int j);
