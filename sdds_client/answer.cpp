/*
 * Formats answer lines for the console and quotes text for JSON.
 */
#include "sdds_client/answer.h"

#include <cstdarg>
#include <cstdio>

#include "platform/console.h"

void AnswerPrintf(const char* fmt, ...) {
  char line[4096];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // A longer line is cut to 4095 bytes, since vsnprintf returns the length it needed.
  ConsoleAnswer(line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
}

std::string JsonText(const char* s) {
  std::string out = "\"";
  for (const unsigned char* p = (const unsigned char*)s; *p; p++) {
    if (*p == '"' || *p == '\\') {
      out += '\\';
      out += (char)*p;
    } else if (*p < 0x20 || *p >= 0x7F) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", *p);
      out += esc;
    } else {
      out += (char)*p;
    }
  }
  return out + "\"";
}
