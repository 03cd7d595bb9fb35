// The bulk headers of a rebuild's slices, by name: the answer of a source to a slice request
// (73 -> transfer 103) and a rebuilt slice to its spare (transfer 101). A bulk header is its id
// and decimal fields separated by blanks, the data right behind it (wire/catalogue.h has the
// ids; parity_bucket/base/bulk_receiver.h tells where such a header ends).
#pragma once

#include <cstddef>
#include <cstdint>

// 103: the fields of ranks [first, last] of the source, in rank order.
struct BulkRecordRange {
  int32_t sender = 0;      // the data bucket's number, or the parity bucket's entity
  int32_t byteCount = 0;   // whole 100-byte fields
  int32_t fromParity = 0;  // 1 from a parity bucket, 0 from a data bucket
  int32_t slot = 0;        // the slot the request named (0 to 3)
  int32_t count = 0;       // the sender's record count
};

// 101: rebuilt entries "key data |", one per rank from first on.
struct BulkRebuiltSlice {
  int32_t sender = 0;  // the rebuilding parity bucket's entity
  int32_t length = 0;  // bytes of text
  int32_t first = 0;   // the rank of the first entry
};

constexpr size_t kSliceHeaderRoom = 100;  // a header with its terminating zero
// The header text into out (kSliceHeaderRoom bytes); its length.
int FormatBulkHeader(const BulkRecordRange& h, char out[kSliceHeaderRoom]);
int FormatBulkHeader(const BulkRebuiltSlice& h, char out[kSliceHeaderRoom]);
// The named fields of a header read as numbers after its id: fields[0] onwards.
BulkRecordRange RecordRangeFields(const int fields[5]);
BulkRebuiltSlice RebuiltSliceFields(const int fields[3]);
