/*
 * Reads and writes the text of numbered messages field by field, driven by the code generated from
 * the message table. FieldReader moves one position through the tokens and records in the caller's
 * ParseStatus how far it came. FieldWriter appends to a zeroed buffer and remembers the first
 * failure, so its callers check nothing until Finish.
 */
#include "protocol/codec.h"

#include <cstdio>
#include <cstring>

#include "wire/fields.h"

FieldReader::FieldReader(const char* msg, ParseStatus* status) : msg_(msg), st_(status), n_(MessageTextLength(msg)) {
  st_->count = 0;
  st_->end = 0;
  st_->why[0] = '\0';
}

// Field numbers count the prefix as 1 and the id as 2, as the console lines have always said.
bool FieldReader::Fail(const char* what) {
  snprintf(st_->why, sizeof st_->why, "%s (field %d)", what, field_);
  return false;
}

bool FieldReader::Next(int* b, int* len) {
  // Counted before the token is sought, so that a failure names the field that is missing or
  // malformed.
  field_++;
  return NextToken(msg_, n_, &pos_, b, len) || Fail("missing");
}

bool FieldReader::Start() {
  int b, len, id;
  if (!Next(&b, &len) || !Next(&b, &len)) return false;
  // The id only has to be a number; its value is dropped, and neither token adds to the status
  // count.
  return ParseInt(msg_ + b, len, &id) || Fail("id not a number");
}

bool FieldReader::Int(int32_t* out) {
  int b, len, v;
  if (!Next(&b, &len)) return false;
  if (!ParseInt(msg_ + b, len, &v)) return Fail("not a number");
  *out = v;
  st_->count++;
  st_->end = pos_;
  return true;
}

bool FieldReader::Word(char* out, int room) {
  int b, len;
  if (!Next(&b, &len)) return false;
  if (len > room) return Fail("word longer than its room");
  memcpy(out, msg_ + b, (size_t)len);
  out[len] = '\0';
  st_->count++;
  st_->end = pos_;
  return true;
}

bool FieldReader::Payload(int32_t* offset, uint8_t out[kRecordSize]) {
  if (!Int(offset)) return false;
  // An offset that does not fit still returns true and leaves out as it was, so the caller has to
  // test PayloadFits before using the bytes.
  if (PayloadFits(*offset)) memcpy(out, msg_ + *offset + 4, kRecordSize);
  return true;
}

bool FieldReader::List(int32_t* out, int* count, int max) {
  *count = 0;
  while (*count < max) {
    int save = pos_, b, len, v;
    if (!NextToken(msg_, n_, &pos_, &b, &len) || !ParseInt(msg_ + b, len, &v)) {
      // The token that is no number is given back for the next field: "7 9 abc" yields 7 and 9,
      // and abc is read next. An empty list is no failure, and a list of any length counts as one
      // field.
      pos_ = save;
      break;
    }
    out[(*count)++] = v;
    st_->end = pos_;
  }
  st_->count++;
  return true;
}

FieldWriter::FieldWriter(char* out, const char* prefix, int id) : out_(out) {
  memset(out_, 0, kMessageSize);
  Word(prefix);
  Int(id);
}

void FieldWriter::Put(const char* s, int len) {
  // No text may follow the payload; trying it spoils the whole message.
  if (!ok_ || payload_) {
    ok_ = false;
    return;
  }
  // The last byte stays zero to end the text.
  if (len_ + len >= kMessageSize) {
    ok_ = false;
    return;
  }
  memcpy(out_ + len_, s, (size_t)len);
  len_ += len;
}

void FieldWriter::Int(int32_t v) {
  char t[16];
  int n = snprintf(t, sizeof t, len_ == 0 ? "%d" : " %d", v);
  Put(t, n);
}

void FieldWriter::Word(const char* s) {
  if (len_ != 0) Put(" ", 1);
  Put(s, (int)strlen(s));
}

void FieldWriter::Text(const char* s) { Word(s); }

void FieldWriter::Payload(const uint8_t bytes[kRecordSize]) {
  if (!ok_ || !AttachPayload(out_, bytes)) {
    ok_ = false;
    return;
  }
  payload_ = true;
}

void FieldWriter::List(const int32_t* v, int count) {
  for (int i = 0; i < count; ++i) Int(v[i]);
}

int FieldWriter::Finish() {
  if (!ok_) {
    memset(out_, 0, kMessageSize);
    return 0;
  }
  return len_;
}

bool SetWord(char* field, int room, const char* s) {
  // Looks at no more than room + 1 bytes of s, enough to tell that it is too long: with room 4,
  // "abcdef" is stored as "abcd" and returns false.
  size_t n = strnlen(s, (size_t)room + 1);
  bool whole = n <= (size_t)room;
  if (!whole) n = (size_t)room;
  memcpy(field, s, n);
  field[n] = '\0';
  return whole;
}

#define SDDS_ROW(Name, idValue, from, to) {#Name, idValue, from, to, Msg##Name::kFields},
const MessageRow kMessageRows[] = {SDDS_MESSAGES(SDDS_ROW)};
#undef SDDS_ROW
const int kMessageRowCount = int(sizeof kMessageRows / sizeof kMessageRows[0]);
