// The 400-byte message: a text "VEK <id> <fields...>" ended by a NUL, always sent whole.
// Messages 24 and 60 carry a record's field (kRecordSize raw bytes) at byte L + 4, L being
// their last text field.
#pragma once
#include <cstdint>

#include "wire/geometry.h"

constexpr int kMessageSize = 400;
constexpr int kPrefixRoom = 7;  // the prefix field holds 7 characters and its terminator
constexpr char kPrefix[] = "VEK";

struct Message {
  char text[kMessageSize];
};

// Length of the text: up to its first NUL, or 400 when it holds none.
int MessageTextLength(const char* msg);
// The next token of a message text of length n from *pos on (blanks separate tokens): its
// start and length, *pos left just past it; false when only blanks remain.
bool NextToken(const char* msg, int n, int* pos, int* start, int* len);
// Writes a printf-style text at the start of a zeroed 400-byte buffer; false (buffer zeroed)
// when the text would not fit in 399 characters.
bool FormatMessage(char* msg, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The first token taken into an 8-byte field (7 characters kept): what the workers compare.
void ReadPrefix(const char* msg, char out[kPrefixRoom + 1]);
// True when the first token is exactly "VEK".
bool HasPrefix(const char* msg);
// The id: the second token as a decimal number; false when it is missing or not a number.
bool ReadMessageId(const char* msg, int* id);

// Appends " L " to the text already in msg (L = its length) and the payload at byte L + 4.
// False when L is not two digits (10 to 99), the only lengths the rule allows.
bool AttachPayload(char* msg, const uint8_t payload[kRecordSize]);
// Copies the payload of a message whose PayloadOffset field read L; false when L puts it
// outside the 400 bytes.
bool TakePayload(const char* msg, int offset, uint8_t out[kRecordSize]);
