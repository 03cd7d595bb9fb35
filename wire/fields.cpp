/*
 * Turns the text of a message into an id, numbers and words, following a layout string. ReadFields
 * steps through tokens and layout together: NextToken finds each token, ParseInt converts the
 * integers, and the first field that does not fit ends the reading, with earlier fields left
 * stored. ReadListSlot3 works apart from this, by character position.
 */
#include "wire/fields.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wire/message.h"

static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool ParseInt(const char* s, int len, int* out) {
  int i = 0;
  bool neg = false;
  if (i < len && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  if (i >= len) return false;
  long long v = 0;
  for (; i < len; i++) {
    if (!IsDigit(s[i])) return false;
    v = v * 10 + (s[i] - '0');
    // Tested inside the loop, so a long run of digits cannot overflow v. 2147483648 passes here
    // because it is in range after a minus sign; the last test refuses it without one.
    if (v > 2147483648LL) return false;
  }
  if (neg) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return false;
  *out = (int)v;
  return true;
}

int ReadListSlot3(const char* list, int i) {
  if (i < 0) return -1;
  size_t n = strlen(list);
  size_t at = (size_t)i * 3;
  if (at >= n) return -1;
  const char* p = list + at;
  // The last slot may be cut short: in " 12 4" slot 1 starts at 3 with two characters left and
  // gives 4.
  size_t end = at + 3 < n ? 3 : n - at;
  size_t k = 0;
  while (k < end && p[k] == ' ') k++;
  if (k >= end || !IsDigit(p[k])) return -1;
  int v = 0;
  for (; k < end && IsDigit(p[k]); k++) v = v * 10 + (p[k] - '0');
  return v;
}

static bool Malformed(MessageFields* f, const char* what, int field) {
  snprintf(f->why, sizeof f->why, "%s (field %d)", what, field);
  return false;
}

bool ReadFields(const char* msg, const char* layout, MessageFields* f) {
  int n = MessageTextLength(msg);
  int i = 0;
  f->count = 0;
  f->why[0] = '\0';
  // Tokens 1 and 2 are the prefix and the id; the layout starts at field 3.
  for (int field = 1;; field++) {
    while (*layout == ' ') layout++;
    // Tested only from field 3 on, so an empty layout still reads the prefix and id.
    if (field > 2 && *layout == '\0') break;
    int b, len;
    if (!NextToken(msg, n, &i, &b, &len)) return Malformed(f, "missing", field);
    if (field == 1) continue;
    if (field == 2) {
      if (!ParseInt(msg + b, len, &f->id)) return Malformed(f, "id not a number", field);
      continue;
    }
    int k = field - 3;
    if (k >= kMaxFields) return Malformed(f, "too many fields in layout", field);
    if (*layout == 'd') {
      layout++;
      if (!ParseInt(msg + b, len, &f->num[k])) return Malformed(f, "not a number", field);
    } else if (*layout == 'w') {
      layout++;
      int room = (int)strtol(layout, const_cast<char**>(&layout), 10);
      // A 'w' without a number gives 0 here and so gets the full 399.
      if (room <= 0 || room > kMaxWordRoom) room = kMaxWordRoom;
      if (len > room) return Malformed(f, "word longer than its room", field);
      memcpy(f->word[k], msg + b, (size_t)len);
      f->word[k][len] = '\0';
    } else {
      return Malformed(f, "bad layout", field);
    }
    f->count = k + 1;
    f->end = i;
  }
  return true;
}
