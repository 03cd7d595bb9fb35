// The store's open check fed arbitrary files. The input is split in two: its first four bytes
// (little-endian) give the length of fournis.bkt, which is padded with zeros to the size of a
// new directory so that a header can be valid at all; the rest is fournis.eng. A store that
// opens must serve look-ups and writes, and open again once closed.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/pb_fuzz_support.h"
#include "parity_bucket/base/guard.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/matrix.h"
#include "parity_bucket/store/directory.h"
#include "parity_bucket/store/store.h"

namespace {
constexpr size_t kNewDirectory = 102400;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  FuzzInDir in;
  FuzzParityBasics();
  SetParityLevel(1);
  ResetPositionValues();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInDir in;
  if (size < 4) return 0;
  uint32_t split;
  memcpy(&split, data, 4);
  std::string rest(reinterpret_cast<const char*>(data) + 4, size - 4);
  size_t n = rest.empty() ? 0 : split % (rest.size() + 1);
  std::string bkt = rest.substr(0, n), eng = rest.substr(n);
  if (!bkt.empty() && bkt.size() < kNewDirectory) bkt.resize(kNewDirectory, '\0');
  FuzzWriteFile("fournis.bkt", bkt);
  FuzzWriteFile("fournis.eng", eng);
  FuzzWriteFile("fournis.run", "");
  if (OpenStore()) {
    uint8_t field[kRecordSize];
    memset(field, 0x5A, sizeof field);
    int rank, slot;
    for (int r = 0; r < 64; r++) FindByRank(r);
    FindByKey(7, 0, &rank, &slot);
    InsertDataRecord(3, 0, 7, field);
    UpdateByDelta(3, 0, field);
    InsertDataRecord(30, 1, 8, field);
    DeleteDataRecord(3, 0, 7, field);
    CloseStore();
    if (!OpenStore()) abort();  // what the store itself wrote must open again
    CloseStore();
  }
  return 0;
}
