/*
 * Reads and writes single entries of a bulk transfer's data, a decimal key and one data word,
 * without allocating.
 */
#include "protocol/entry.h"

#include <cstring>

#include "wire/fields.h"
#include "wire/message.h"

bool ReadBulkEntry(const char* entry, size_t len, BulkEntry* out) {
  *out = BulkEntry{};
  if (len > (size_t)kEntryRoom) return false;
  const void* nul = memchr(entry, '\0', len);
  int n = nul != nullptr ? (int)((const char*)nul - entry) : (int)len;
  int pos = 0, b, tokenLen;
  if (!NextToken(entry, n, &pos, &b, &tokenLen) || !ParseInt(entry + b, tokenLen, &out->key)) return false;
  // A key alone is a valid entry, with words 0 and data empty.
  if (!NextToken(entry, n, &pos, &b, &tokenLen)) return true;
  if (tokenLen > kEntryDataRoom) return false;
  memcpy(out->data, entry + b, (size_t)tokenLen);
  out->words = 1;
  while (NextToken(entry, n, &pos, &b, &tokenLen)) out->words++;
  return true;
}

size_t WriteBulkEntry(char* out, int32_t key, const char* data, bool blankBeforeBar) {
  char digits[12];
  int d = 0;
  // Negated as unsigned because the lowest int32 has no positive counterpart.
  uint32_t v = key < 0 ? 0u - uint32_t(key) : uint32_t(key);
  // Digits come out last first, 120 as 0, 2, 1, and are copied back in reverse; the body runs once
  // even for key 0.
  do {
    digits[d++] = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  size_t n = 0;
  if (key < 0) out[n++] = '-';
  while (d > 0) out[n++] = digits[--d];
  out[n++] = ' ';
  size_t len = 0;
  while (len < (size_t)kEntryDataRoom && data[len] != 0) len++;
  memcpy(out + n, data, len);
  n += len;
  if (blankBeforeBar) out[n++] = ' ';
  out[n++] = '|';
  return n;
}
