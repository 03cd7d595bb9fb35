// What the user types at the menu: blank-separated tokens from the shared standard input, read
// as integers or as words. A token that is not a number leaves the value as it was (one line
// says so); a word longer than its field is cut to the field. At the end of input nothing is
// read and InputEnded() turns true: the client then ends as option 10 would.
#pragma once

// Reads one integer into *value; false (value unchanged) when the token is not a number or
// input has ended.
bool ReadInt(int* value);
// Reads one word, keeping at most room characters (out has room + 1 bytes); the rest of the
// word is dropped. False (out unchanged) when input has ended.
bool ReadWord(char* out, int room);
bool InputEnded();
