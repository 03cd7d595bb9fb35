// What every handler of a request shares, whichever subsystem it belongs to: reading the
// message's fields and the console lines of input it cannot take. Any thread.
#pragma once
#include "protocol/codec.h"
#include "wire/message.h"

// The line of a message dropped as malformed (status.why says which field).
void DropMalformed(const char* msg, const ParseStatus& status);
// Reads the fields of message M, for a handler that reads them itself; a malformed message is
// dropped with one line that shows it.
template <class M>
bool ReadRequest(const char* msg, M* m) {
  ParseStatus status;
  if (Parse(msg, m, &status)) return true;
  DropMalformed(msg, status);
  return false;
}
// The two lines of an id that is not handled (or not a number).
void PrintUnknownRequest(const char* msg);
// One line refusing a well-formed message whose values this server cannot take.
void RefuseRequest(const char* msg, const char* why);

// The message text as a terminated string (its bytes up to its first NUL, at most 400).
struct RequestText {
  char s[kMessageSize + 1];
};
RequestText PrintableText(const char* msg);
