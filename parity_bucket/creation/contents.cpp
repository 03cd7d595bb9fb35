#include "parity_bucket/creation/contents.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "wire/fields.h"

namespace {
bool IsBlank(char ch) { return ch == ' '; }

// The end of the token that starts at p: the next blank before end, or end. The data tokens
// are most of the bytes of a transfer, so the search goes by memchr rather than byte by byte.
const char* TokenEnd(const char* p, const char* end) {
  const char* blank = static_cast<const char*>(memchr(p, ' ', (size_t)(end - p)));
  return blank == nullptr ? end : blank;
}
}  // namespace

namespace {
// The entry at the cursor, without its data copied: where its token lies (and its length).
EntryStatus ScanEntry(ContentsCursor* c, int* key, long* wordAt, long* wordLength, const char** why) {
  const char* start = c->bytes + c->at;
  long left = c->length - c->at;
  if (left <= 0) return kEntriesEnd;
  const char* bar = static_cast<const char*>(memchr(start, '|', (size_t)left));
  if (bar == nullptr) return kEntriesEnd;
  const char* end = bar;
  const char* p = start;
  while (p < end && IsBlank(*p)) p++;
  const char* keyAt = p;
  p = TokenEnd(p, end);
  if (!ParseInt(keyAt, (int)(p - keyAt), key)) {
    *why = "a key that is not a number";
    return kEntryBad;
  }
  while (p < end && IsBlank(*p)) p++;
  const char* word = p;
  p = TokenEnd(p, end);
  long length = p - word;
  while (p < end && IsBlank(*p)) p++;
  if (p != end) {
    *why = "more than one data token";
    return kEntryBad;
  }
  if (length > kDataWordSize) {
    *why = "a data token longer than " SDDS_DATA_WORD_TEXT " characters";
    return kEntryBad;
  }
  *wordAt = word - c->bytes;
  *wordLength = *key == -1 ? 0 : length;
  c->at = (bar - c->bytes) + 1;
  c->entry += 1;
  return kEntryRead;
}
}  // namespace

EntryStatus NextEntry(ContentsCursor* c, int* key, uint8_t data[kRecordSize], const char** why) {
  long wordAt = 0, wordLength = 0;
  EntryStatus s = ScanEntry(c, key, &wordAt, &wordLength, why);
  if (s != kEntryRead) return s;
  memset(data, 0, kRecordSize);
  memcpy(data, c->bytes + wordAt, (size_t)wordLength);
  return kEntryRead;
}

void EntryData(const char* bytes, const ContentsEntry& e, uint8_t data[kRecordSize]) {
  memset(data, 0, kRecordSize);
  memcpy(data, bytes + e.wordAt, (size_t)e.wordLength);
}

long ReadContents(const char* bytes, long length, long keep, ContentsList* list, int* entry, const char** why) {
  ContentsCursor c;
  c.bytes = bytes;
  c.length = length;
  list->count = 0;
  for (;;) {
    int key = 0;
    long wordAt = 0, wordLength = 0;
    EntryStatus s = ScanEntry(&c, &key, &wordAt, &wordLength, why);
    if (s == kEntriesEnd) break;
    if (s == kEntryBad) {
      *entry = c.entry;
      return -1;
    }
    if (list->count >= keep) continue;  // counted, not kept: the caller refuses that many
    if (list->count == list->capacity) {
      // Entries take 4 bytes at least: a first guess from the length, then doubled.
      long grown = list->capacity == 0 ? std::min(keep, std::max(16L, length / 32)) : std::min(keep, 2 * list->capacity);
      void* more = realloc(list->entries, (size_t)grown * sizeof(ContentsEntry));
      if (more == nullptr) {
        *entry = c.entry - 1;
        *why = "no memory to read its entries";
        return -1;
      }
      list->entries = static_cast<ContentsEntry*>(more);
      list->capacity = grown;
    }
    list->entries[list->count++] = ContentsEntry{key, (int32_t)wordAt, (int32_t)wordLength};
  }
  list->trailing = length - c.at;
  return c.entry;
}

void FreeContents(ContentsList* list) {
  free(list->entries);
  *list = ContentsList();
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
