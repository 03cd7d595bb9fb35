// The number readers beneath the message codec (protocol/codec.h): a fixed-width list slot and
// a strict decimal.
#pragma once
#include <cstdint>

// Reads the 3-character slot i of a fixed-width list (leading blanks skipped, digits up to
// the first other character); -1 when the slot lies past the end of the list or holds none.
int ReadListSlot3(const char* list, int i);

// Strict decimal int32 of a whole token; false for anything else.
bool ParseInt(const char* s, int len, int* out);
