// What the scriptable form says on standard output, apart from the trace (which it drops):
// its answer lines, plain or as JSON objects.
#pragma once
#include <cstddef>
#include <string>

void AnswerPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// s as a JSON string with its quotes: texts are Latin-1, each byte from 0x80 on is its code point.
std::string JsonText(const char* s);
