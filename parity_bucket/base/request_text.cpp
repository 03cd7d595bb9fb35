/*
 * Turns raw messages into printable text for the console lines of requests that are dropped,
 * unknown or refused; each line goes through PrintableText because a message may fill its buffer
 * without a terminator.
 */
#include "parity_bucket/base/request_text.h"

#include <cstring>

#include "platform/console.h"
#include "wire/message.h"

RequestText PrintableText(const char* msg) {
  RequestText t;
  int n = MessageTextLength(msg);
  memcpy(t.s, msg, (size_t)n);
  // n is at most kMessageSize, so index n still falls inside s.
  t.s[n] = '\0';
  return t;
}

void DropMalformed(const char* msg, const ParseStatus& status) {
  ConsolePrintf("\nMessage dropped, %s: %s", status.why, PrintableText(msg).s);
}

void PrintUnknownRequest(const char* msg) {
  ConsolePrintf("\nI don't Known Such Msge Identifier!!!");
  ConsolePrintf("\nRequete: %s", PrintableText(msg).s);
}

void RefuseRequest(const char* msg, const char* why) {
  ConsolePrintf("\nMessage refused, %s: %s", why, PrintableText(msg).s);
}
