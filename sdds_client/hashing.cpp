#include "sdds_client/hashing.h"

int ImageAddress(ImageLevels image, int32_t key) {
  uint32_t k = (uint32_t)key;
  uint32_t h = k & ((1u << image.level) - 1u);
  if ((int32_t)h < image.split) h = k & ((1u << (image.level + 1)) - 1u);
  return (int)h;
}

ImageLevels AdjustedImage(int a, int j) {
  if (j >= 1 && (int64_t)a + 1 < ((int64_t)1 << (j - 1))) return ImageLevels{j - 1, a + 1};
  return ImageLevels{j, 0};
}
