// The bulk header splitter on a whole transfer: the header within its first 100 bytes, the last
// field told from the data by the byte count, the data handed out by BulkReceive.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "parity_bucket/base/bulk_receiver.h"
#include "wire/auth.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // With a secret, the input sealed and its seal checked and taken off, as the receiver does.
  std::string sent = FuzzTransfer(data, size);
  size_t opened = sent.size();
  if (!AuthOpenTransfer(sent.data(), &opened, NetPeer()) || opened != size) abort();
  BulkConnection c;
  c.capacity = c.size = (long)size;
  c.bytes = static_cast<char*>(malloc(size > 0 ? size : 1));  // the input alone: a read past it is caught
  if (c.bytes == nullptr) return 0;
  if (size > 0) memcpy(c.bytes, data, size);
  BulkHeader h;
  if (SplitBulkTransfer(&h, &c) == kBulkHeaderRead) {
    if (h.fieldCount != BulkFieldCount(h.id) || c.dataAt < 0 || c.dataEnd > c.size || c.dataAt > c.dataEnd ||
        c.dataEnd - c.dataAt > h.field[1])
      abort();
    char buf[512];
    long total = 0;
    for (long n; (n = BulkReceive(&c, buf, sizeof buf)) > 0;) total += n;
    if (total != c.dataEnd - c.dataAt) abort();
  }
  BulkRelease(&c);
  return 0;
}
