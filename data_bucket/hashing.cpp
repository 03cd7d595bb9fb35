#include "data_bucket/hashing.h"

uint32_t HashLevel(int32_t key, int level) {
  uint32_t k = (uint32_t)key;
  if (level <= 0) return 0;
  if (level >= 32) return k;
  return k & ((1u << level) - 1u);
}

int BucketFor(int32_t key, int m, int j) {
  uint32_t a = HashLevel(key, j);
  if (a == (uint32_t)m) return m;
  // A bucket of a lower level has not split yet: the key stays one level down.
  uint32_t a2 = HashLevel(key, j - 1);
  if (a2 > (uint32_t)m && a2 < a) a = a2;
  return (int)a;
}
