/*
 * Writes the two bulk headers as text and rebuilds their structures from numbers already parsed.
 */
#include "protocol/slice_headers.h"

#include <cstdio>

#include "wire/catalogue.h"

int FormatBulkHeader(const BulkRecordRange& h, char out[kSliceHeaderRoom]) {
  // The returned length leaves out the terminating zero.
  return snprintf(out, kSliceHeaderRoom, kFmtBulkHeader6, int(kBulkRecordRange), int(h.sender), int(h.byteCount),
                  int(h.fromParity), int(h.slot), int(h.count));
}

int FormatBulkHeader(const BulkRebuiltSlice& h, char out[kSliceHeaderRoom]) {
  return snprintf(out, kSliceHeaderRoom, kFmtBulkHeader4, int(kBulkRebuiltSlice), int(h.sender), int(h.length),
                  int(h.first));
}

// Initialisation is by position, so the order of the structure's members must stay that of the
// header's fields.
BulkRecordRange RecordRangeFields(const int fields[5]) {
  return BulkRecordRange{fields[0], fields[1], fields[2], fields[3], fields[4]};
}

BulkRebuiltSlice RebuiltSliceFields(const int fields[3]) { return BulkRebuiltSlice{fields[0], fields[1], fields[2]}; }
