// Linear hashing at the bucket: which bucket a key is sent on to, from buckets of several
// levels, negative keys by their low bits.
#include <gtest/gtest.h>

#include "data_bucket/split.h"

TEST(Addressing, ABucketKeepsItsKeysAndSendsTheOthersWhereTheFileHasThem) {
  struct Case {
    int key, bucket, level, target;
  } cases[] = {
      {5, 0, 0, 0},    // a file of one bucket holds every key
      {6, 0, 1, 0},    // bucket 0 of level 1 keeps the even keys
      {5, 0, 1, 1},    // and sends the odd ones to bucket 1
      {3, 0, 2, 1},    // h2 = 3, but h1 = 1 lies between: bucket 1 may not have split yet
      {2, 0, 2, 2},    // h2 = 2 > 0 and h1 = 0: bucket 2
      {7, 2, 2, 3},    // h1 = 1 lies below bucket 2: h2 = 3 stands
      {13, 1, 2, 1},   // 13 mod 4 = 1: its own
      {-1, 0, 2, 1},   // low bits 11: h2 = 3, h1 = 1 between 0 and 3
      {-1, 3, 2, 3},
      {12, 4, 3, 4},   // 12 mod 8 = 4
      {13, 4, 3, 5},   // h3 = 5, h2 = 1 lies below 4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key) + " at bucket " + std::to_string(c.bucket) + " level " +
                 std::to_string(c.level));
    EXPECT_EQ(BucketFor(c.key, c.bucket, c.level), c.target);
  }
  EXPECT_EQ(HashLevel(-2, 31), 0x7FFFFFFEu);
  EXPECT_EQ(HashLevel(-2, 32), 0xFFFFFFFEu);
}
