/*
 * Turns bulk headers into decimal text and back, and finds where the data begin in a whole
 * transfer. SplitBulkFields takes the byte count from the text, cuts that many bytes off the end
 * and gives the rest to ParseBulkFields, which must find one complete header there. The table at
 * the end is built from the same rows as the header structures.
 */
#include "protocol/bulk.h"

#include <cstdio>
#include <cstring>

#include "wire/fields.h"
#include "wire/message.h"

namespace {
bool Fail(ParseStatus* st, const char* what, int field) {
  snprintf(st->why, sizeof st->why, "%s (field %d)", what, field);
  return false;
}
}  // namespace

int FormatBulkFields(char out[kBulkHeaderText], int id, const int32_t* v, int n) {
  int len = snprintf(out, kBulkHeaderText, "%d", id);
  // snprintf returns the length it wanted, not the length it wrote, so a len of kBulkHeaderText or
  // more means the text was cut; the loop stops there, before the room left could turn negative.
  for (int i = 0; i < n && len < kBulkHeaderText; ++i) len += snprintf(out + len, size_t(kBulkHeaderText - len), " %d", v[i]);
  if (len >= kBulkHeaderText) {
    out[0] = '\0';
    return 0;
  }
  return len;
}

// Field numbers count the id as 2, as the data bucket's lines of a bulk header always have (a
// message's prefix is its field 1).
bool ParseBulkFields(const char* text, size_t len, int id, int32_t* v, int n, ParseStatus* status) {
  ParseStatus local;
  ParseStatus* st = status != nullptr ? status : &local;
  *st = ParseStatus();
  // Tested before len is narrowed to int.
  if (len >= (size_t)kBulkHeaderText) return Fail(st, "header longer than its room", 2);
  int size = (int)len, pos = 0, b, l, got;
  const void* nul = memchr(text, '\0', len);
  if (nul != nullptr) size = int((const char*)nul - text);
  for (int k = 0; k <= n; ++k) {
    if (!NextToken(text, size, &pos, &b, &l)) return Fail(st, "missing", k + 2);
    if (!ParseInt(text + b, l, &got)) return Fail(st, k == 0 ? "id not a number" : "not a number", k + 2);
    if (k == 0 && got != id) return Fail(st, "another id", 2);
    if (k > 0) {
      v[k - 1] = got;
      st->count++;
    }
    st->end = pos;
  }
  // With n = 3 the loop has read fields 2 to 5, so one more token is field 6.
  if (NextToken(text, size, &pos, &b, &l)) return Fail(st, "more than its fields", n + 3);
  return true;
}

bool BulkByteCount(const char* head, size_t n, int32_t* bytes) {
  int room = int(n < (size_t)kBulkHeaderText ? n : (size_t)kBulkHeaderText), pos = 0, b = 0, l = 0, v = 0;
  // The count is the third token: in "104 3 5 40" the loop ends on 5.
  for (int k = 0; k < 3; ++k)
    if (!NextToken(head, room, &pos, &b, &l)) return false;
  if (!ParseInt(head + b, l, &v)) return false;
  *bytes = v;
  return true;
}

bool SplitBulkFields(const char* all, size_t size, int id, int32_t* v, int n, size_t* dataAt, ParseStatus* status) {
  ParseStatus local;
  ParseStatus* st = status != nullptr ? status : &local;
  *st = ParseStatus();
  int32_t bytes = -1;
  if (!BulkByteCount(all, size, &bytes) || bytes < 0 || (size_t)bytes > size) return Fail(st, "no byte count that fits", 4);
  *dataAt = size - (size_t)bytes;
  // Fifteen bytes, "104 3 5 40" and 5 of data, give *dataAt = 10. It is set before the header is
  // checked, so it counts only when the result is true.
  if (!ParseBulkFields(all, *dataAt, id, v, n, st)) return false;
  // The split is right only when the header, cut there, still reads the same byte count (a
  // count whose own digits reach into what it puts in the data does not).
  if (n < 2 || v[1] != bytes) return Fail(st, "byte count cut by its own data", 4);
  return true;
}

#define SDDS_BULK_ROW(Name, idValue, from, to) \
  {#Name, idValue, Bulk##Name##Header::kFieldCount, {SDDS_BULK_##Name(SDDS_BULK_NAME)}},
const BulkRow kBulkRows[] = {SDDS_BULK_HEADERS(SDDS_BULK_ROW)};
#undef SDDS_BULK_ROW
const int kBulkRowCount = int(sizeof kBulkRows / sizeof kBulkRows[0]);

const BulkRow* BulkRowOf(int id) {
  for (const BulkRow& r : kBulkRows)
    if (r.id == id) return &r;
  return nullptr;
}
