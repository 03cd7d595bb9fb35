#include "parity_bucket/creation/contents.h"

#include <cstring>

#include "wire/fields.h"

namespace {
bool IsBlank(char ch) { return ch == ' '; }
}  // namespace

EntryStatus NextEntry(ContentsCursor* c, int* key, uint8_t data[kRecordSize], const char** why) {
  const char* start = c->bytes + c->at;
  long left = c->length - c->at;
  if (left <= 0) return kEntriesEnd;
  const char* bar = static_cast<const char*>(memchr(start, '|', (size_t)left));
  if (bar == nullptr) return kEntriesEnd;
  const char* end = bar;
  const char* p = start;
  while (p < end && IsBlank(*p)) p++;
  const char* keyAt = p;
  while (p < end && !IsBlank(*p)) p++;
  if (!ParseInt(keyAt, (int)(p - keyAt), key)) {
    *why = "a key that is not a number";
    return kEntryBad;
  }
  while (p < end && IsBlank(*p)) p++;
  const char* word = p;
  while (p < end && !IsBlank(*p)) p++;
  long wordLength = p - word;
  while (p < end && IsBlank(*p)) p++;
  if (p != end) {
    *why = "more than one data token";
    return kEntryBad;
  }
  if (wordLength > kDataWordSize) {
    *why = "a data token longer than " SDDS_DATA_WORD_TEXT " characters";
    return kEntryBad;
  }
  memset(data, 0, kRecordSize);
  if (*key != -1) memcpy(data, word, (size_t)wordLength);
  c->at = (bar - c->bytes) + 1;
  c->entry += 1;
  return kEntryRead;
}

long CheckContents(const char* bytes, long length, long* trailing, int* entry, const char** why) {
  ContentsCursor c;
  c.bytes = bytes;
  c.length = length;
  int key;
  uint8_t data[kRecordSize];
  for (;;) {
    EntryStatus s = NextEntry(&c, &key, data, why);
    if (s == kEntriesEnd) break;
    if (s == kEntryBad) {
      *entry = c.entry;
      return -1;
    }
  }
  *trailing = length - c.at;
  return c.entry;
}
