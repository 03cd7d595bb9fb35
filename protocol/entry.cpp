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
  if (!NextToken(entry, n, &pos, &b, &tokenLen)) return true;
  if (tokenLen > kEntryDataRoom) return false;
  memcpy(out->data, entry + b, (size_t)tokenLen);
  out->words = 1;
  while (NextToken(entry, n, &pos, &b, &tokenLen)) out->words++;
  return true;
}
