// Bounded positional reading of message fields. A layout lists the fields after the id:
// 'd' a decimal integer, 'wN' a word of at most N characters (the room of its field).
// A message whose text lacks a field, holds a word longer than its room or a number that does
// not parse is malformed: nothing is copied beyond a field's room.
#pragma once
#include <cstdint>

constexpr int kMaxFields = 16;     // fields after the id
constexpr int kMaxWordRoom = 399;

struct MessageFields {
  int id = 0;
  int count = 0;                        // fields read after the id
  int num[kMaxFields] = {};             // num[k]: field k + 3 when it is an integer
  char word[kMaxFields][kMaxWordRoom + 1] = {};  // word[k]: field k + 3 when it is a word
  int end = 0;                          // offset just past the last field read
  char why[80] = {};                    // what made the message malformed
};

// Reads prefix, id and the fields of layout from a 400-byte message; false when malformed.
bool ReadFields(const char* msg, const char* layout, MessageFields* f);

// Reads the 3-character slot i of a fixed-width list (leading blanks skipped, digits up to
// the first other character); -1 when the slot lies past the end of the list or holds none.
int ReadListSlot3(const char* list, int i);

// Strict decimal int32 of a whole token; false for anything else.
bool ParseInt(const char* s, int len, int* out);
