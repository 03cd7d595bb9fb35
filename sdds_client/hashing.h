// Linear hashing on an image of the file, without the client's state: the level i and split
// pointer n of an image are all these functions see. The client's own image (image.cpp, under
// ImageLock) and the in-process addressing simulation call these same functions.
#pragma once
#include <cstdint>

// The image of a file as a client sees it: buckets below `split` have split to level + 1.
struct ImageLevels {
  int level;
  int split;
};

// The logical bucket of key on the image: h_i(key), or h_(i+1)(key) below the split pointer.
// The level is 0 to 30 (kMaxImageLevel); the caller checks it.
int ImageAddress(ImageLevels image, int32_t key);
// The image after message 11 of a forwarded request: the client had addressed bucket a, whose
// level was j (0 to 30, a >= 0; the caller checks both). Bucket a and the buckets before it have
// split at level j - 1: the image takes level j - 1 with its split pointer just past a, or level
// j with none when a is the last bucket of level j - 1 (or j is 0).
ImageLevels AdjustedImage(int a, int j);
