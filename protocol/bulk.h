// The headers of the TCP bulk transfers, once: a header is its id and its fields in decimal,
// one blank between them and none after the last, and the data follow at once (the byte count,
// the second field of every header, tells where they begin). From each row come the header's
// structure, its formatter and its reader.
//
//   BulkWholeContentsHeader h;
//   h.bucket = 3, h.bytes = int32_t(data.size()), h.highestRank = 40;
//   std::string header = BulkHeaderText(h);                 // "104 3 <bytes> 40"
//   size_t at;
//   if (ReadBulkTransfer(all, size, &h, &at, &status)) ... the data are all[at, size)
//
// A row is SDDS_BULK_<Name>(F), one F(name) per field in the order they travel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/catalogue.h"
#include "protocol/codec.h"

// 101: a rebuilt slice's records "key data|" (parity bucket -> the spare data bucket): the
// sender's entity, the byte count, the first rank of the slice.
#define SDDS_BULK_RebuiltSlice(F) F(sender) F(bytes) F(first)
// 102: a data bucket's update buffer: its bucket number, the byte count, its highest rank.
#define SDDS_BULK_UpdateBuffer(F) F(bucket) F(bytes) F(highestRank)
// 103: a range of records' fields (kRecordSize bytes each): the sender's number (a data bucket's
// bucket, a parity bucket's entity), the byte count, 1 when a parity bucket sends its parity,
// the slot asked (a parity bucket writes the asker's tag there), the sender's record count.
#define SDDS_BULK_RecordRange(F) F(sender) F(bytes) F(fromParity) F(slot) F(records)
// 104: a data bucket's whole contents: its bucket number, the byte count, its highest rank.
#define SDDS_BULK_WholeContents(F) F(bucket) F(bytes) F(highestRank)
// 105: a slice of a data bucket's contents: its bucket number, the byte count, the ranks of the
// slice (the parity bucket reads neither), the data bucket's record count.
#define SDDS_BULK_SliceContents(F) F(bucket) F(bytes) F(first) F(last) F(records)
// 106: the records a split moves, data bucket to data bucket: the sending bucket, the byte
// count, the record count (the sender ends its direction; the receiver answers "106 received"
// once it holds them).
#define SDDS_BULK_SplitRecords(F) F(bucket) F(bytes) F(count)

// The table: X(Name, id, sender, receiver).
#define SDDS_BULK_HEADERS(X)                                            \
  X(RebuiltSlice, kBulkRebuiltSlice, "parity bucket", "data bucket")    \
  X(UpdateBuffer, kBulkUpdateBuffer, "data bucket", "parity bucket")    \
  X(RecordRange, kBulkRecordRange, "data and parity buckets", "parity bucket, launcher") \
  X(WholeContents, kBulkWholeContents, "data bucket", "parity bucket")  \
  X(SliceContents, kBulkSliceContents, "data bucket", "parity bucket")  \
  X(SplitRecords, kBulkSplitRecords, "data bucket", "data bucket")

constexpr int kBulkHeaderText = 100;  // a header's text lies within its first 100 bytes
constexpr int kMaxBulkFields = 5;

// The generic halves (bulk.cpp) the rows' functions drive.
// Writes "id v[0] .. v[n-1]" and a NUL into out: the length (0, out empty, when it did not fit).
int FormatBulkFields(char out[kBulkHeaderText], int id, const int32_t* v, int n);
// Reads a header that is exactly text[0, len): the id (it must be id) and n fields, nothing more.
bool ParseBulkFields(const char* text, size_t len, int id, int32_t* v, int n, ParseStatus* status);
// Reads the header of a whole transfer (size bytes, header and data): its byte count (the
// second field) puts the data at the end, *dataAt where they begin, and what lies before them
// is read as the header.
bool SplitBulkFields(const char* all, size_t size, int id, int32_t* v, int n, size_t* dataAt, ParseStatus* status);

// The byte count (the second field) of any header, read from its first n bytes: what sizes the
// room of a transfer before the rest of it has come.
bool BulkByteCount(const char* head, size_t n, int32_t* bytes);

#define SDDS_BULK_DECL(f) int32_t f = 0;
#define SDDS_BULK_COUNT(f) +1
#define SDDS_BULK_GET(f) v[i++] = h.f;
#define SDDS_BULK_SET(f) h->f = v[i++];
#define SDDS_BULK_NAME(f) #f,
#define SDDS_DECLARE_BULK(Name, idValue, from, to)                                                          \
  struct Bulk##Name##Header {                                                                               \
    static constexpr int kId = idValue;                                                                     \
    static constexpr const char* kName = #Name;                                                             \
    static constexpr int kFieldCount = 0 SDDS_BULK_##Name(SDDS_BULK_COUNT);                                 \
    static_assert(kFieldCount <= kMaxBulkFields, "a bulk header has at most kMaxBulkFields fields");        \
    SDDS_BULK_##Name(SDDS_BULK_DECL)                                                                        \
  };                                                                                                        \
  inline int FormatBulkHeader(const Bulk##Name##Header& h, char out[kBulkHeaderText]) {                     \
    int32_t v[kMaxBulkFields];                                                                              \
    int i = 0;                                                                                              \
    SDDS_BULK_##Name(SDDS_BULK_GET) return FormatBulkFields(out, idValue, v, i);                            \
  }                                                                                                         \
  inline bool ParseBulkHeader(const char* text, size_t len, Bulk##Name##Header* h, ParseStatus* st = nullptr) { \
    int32_t v[kMaxBulkFields];                                                                              \
    if (!ParseBulkFields(text, len, idValue, v, Bulk##Name##Header::kFieldCount, st)) return false;         \
    int i = 0;                                                                                              \
    SDDS_BULK_##Name(SDDS_BULK_SET) return true;                                                            \
  }                                                                                                         \
  inline bool ReadBulkTransfer(const char* all, size_t size, Bulk##Name##Header* h, size_t* dataAt,         \
                               ParseStatus* st = nullptr) {                                                 \
    int32_t v[kMaxBulkFields];                                                                              \
    if (!SplitBulkFields(all, size, idValue, v, Bulk##Name##Header::kFieldCount, dataAt, st)) return false; \
    int i = 0;                                                                                              \
    SDDS_BULK_##Name(SDDS_BULK_SET) return true;                                                            \
  }
SDDS_BULK_HEADERS(SDDS_DECLARE_BULK)
#undef SDDS_DECLARE_BULK

// The header's text, for the senders that queue it beside their data.
template <class H>
std::string BulkHeaderText(const H& h) {
  char out[kBulkHeaderText];
  int n = FormatBulkHeader(h, out);
  return std::string(out, size_t(n));
}

// Every header's row, for the tests and the receivers that take several ids.
struct BulkRow {
  const char* name;
  int id;
  int fieldCount;
  const char* fields[kMaxBulkFields];
};
extern const BulkRow kBulkRows[];
extern const int kBulkRowCount;
// The row of id; nullptr when no header has it.
const BulkRow* BulkRowOf(int id);
