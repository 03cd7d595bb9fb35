// The file of the addressing simulation (bench/addressing_sim.cpp, tests/addressing/): its
// buckets as a data bucket knows them (each its own level) and the coordinator's level and split
// pointer, and the path of one request through the data buckets' own forwarding check. No
// network; the client's side is its own image functions (sdds_client/hashing.h).
#pragma once
#include <cstdint>
#include <vector>

#include "data_bucket/hashing.h"
#include "sdds_client/hashing.h"

struct SimFile {
  ImageLevels state{0, 0};     // the coordinator's level and split pointer
  std::vector<int> levels{0};  // bucket m's own level
  int Buckets() const { return (int)levels.size(); }
  // The split the coordinator orders next: bucket n splits into n + 2^i, both at level i + 1.
  void Split() {
    int m = state.split;
    levels[m]++;
    levels.push_back(levels[m]);
    if (++state.split == 1 << state.level) state = ImageLevels{state.level + 1, 0};
  }
};

inline SimFile FileOf(int buckets) {
  SimFile f;
  while (f.Buckets() < buckets) f.Split();
  return f;
}

// Buckets an image believes the file has.
inline int64_t Extent(ImageLevels im) { return ((int64_t)1 << im.level) + im.split; }

// Where a request addressed to bucket `addressed` ends: the bucket (at), the level of the first
// bucket that forwarded it (seen, -1 when none did: what message 11 carries back) and the
// forwards. astray when it was addressed outside the file, or would need a forward more than
// kMaxForwards or to a bucket past the file: then next is where that forward would go.
struct SimPath {
  int at = -1, seen = -1, forwards = 0, next = -1;
  bool astray = false;
};

inline SimPath Walk(const SimFile& f, int addressed, int32_t key) {
  SimPath p;
  p.at = addressed;
  if (addressed < 0 || addressed >= f.Buckets()) {
    p.astray = true;
    return p;
  }
  for (int next = BucketFor(key, p.at, f.levels[p.at]); next != p.at; next = BucketFor(key, p.at, f.levels[p.at])) {
    if (p.forwards >= kMaxForwards || next >= f.Buckets()) {
      p.astray = true;
      p.next = next;
      return p;
    }
    if (p.forwards == 0) p.seen = f.levels[p.at];
    p.forwards++;
    p.at = next;
  }
  return p;
}
