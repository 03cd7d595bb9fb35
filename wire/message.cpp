/*
 * Builds and reads messages in a buffer of kMessageSize bytes: blank-separated text first, then
 * optionally a binary record field. Readers rescan tokens from the start up to the first zero
 * byte, whereas the field is found by its offset, since its bytes may be zeros or blanks.
 */
#include "wire/message.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "wire/fields.h"

int MessageTextLength(const char* msg) {
  const void* nul = memchr(msg, '\0', kMessageSize);
  return nul ? (int)((const char*)nul - msg) : kMessageSize;
}

bool FormatMessage(char* msg, const char* fmt, ...) {
  memset(msg, 0, kMessageSize);
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(msg, kMessageSize, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length it needed, so n equal to kMessageSize already means a lost
  // character; a cut text is wiped, not left to be sent.
  if (n < 0 || n >= kMessageSize) {
    memset(msg, 0, kMessageSize);
    return false;
  }
  return true;
}

static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Moves pos only when a token is found, so repeated calls walk the text.
bool NextToken(const char* msg, int n, int* pos, int* start, int* len) {
  int i = *pos;
  while (i < n && IsBlank(msg[i])) i++;
  if (i >= n) return false;
  *start = i;
  while (i < n && !IsBlank(msg[i])) i++;
  *len = i - *start;
  *pos = i;
  return true;
}

// Finds token number k (0-based) of the text; false when the text has fewer tokens.
static bool Token(const char* msg, int k, const char** start, int* len) {
  int n = MessageTextLength(msg);
  int pos = 0, b = 0;
  for (int t = 0; t <= k; t++) {
    if (!NextToken(msg, n, &pos, &b, len)) return false;
  }
  *start = msg + b;
  return true;
}

void ReadPrefix(const char* msg, char out[kPrefixRoom + 1]) {
  const char* s;
  int len;
  if (!Token(msg, 0, &s, &len)) {
    out[0] = '\0';
    return;
  }
  if (len > kPrefixRoom) len = kPrefixRoom;
  memcpy(out, s, (size_t)len);
  out[len] = '\0';
}

bool HasPrefix(const char* msg) {
  const char* s;
  int len;
  return Token(msg, 0, &s, &len) && len == 3 && memcmp(s, kPrefix, 3) == 0;
}

bool ReadMessageId(const char* msg, int* id) {
  const char* s;
  int len;
  return Token(msg, 1, &s, &len) && ParseInt(s, len, id);
}

bool AttachPayload(char* msg, const uint8_t payload[kRecordSize]) {
  int len = (int)strnlen(msg, kMessageSize);
  // Two digits make the number and its blanks exactly four characters: a 25-byte text gets " 25 "
  // at 25 and the payload at 29, over snprintf's closing zero.
  if (len < 10 || len > 99) return false;
  snprintf(msg + len, 5, " %d ", len);
  memcpy(msg + len + 4, payload, kRecordSize);
  return true;
}

bool TakePayload(const char* msg, int offset, uint8_t out[kRecordSize]) {
  if (offset < 0 || offset + 4 + kRecordSize > kMessageSize) return false;
  // Here offset is the text length before attaching.
  memcpy(out, msg + offset + 4, kRecordSize);
  return true;
}
