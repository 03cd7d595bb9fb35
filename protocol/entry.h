// One entry "key data" of a bulk transfer's data (the bar that ends each entry already taken
// off): the entries of the whole contents, a slice, a split and a rebuilt slice.
#pragma once
#include <cstddef>
#include <cstdint>

#include "wire/geometry.h"

constexpr int kEntryDataRoom = kDataWordSize;  // the longest data word an entry carries
constexpr int kEntryRoom = 299;     // the longest entry read; a longer one is malformed

struct BulkEntry {
  int32_t key = 0;
  char data[kEntryDataRoom + 1] = {};  // empty when the entry is its key alone
  int words = 0;                       // tokens after the key
};

// The longest entry written: a key of 11 characters, a blank, the data word, a blank, the bar.
constexpr int kEntryWrittenRoom = 11 + 1 + kEntryDataRoom + 2;

// Writes the entry "key data|" of key and data (the data word: data up to its first zero byte,
// kEntryDataRoom bytes at most) into out (room for kEntryWrittenRoom bytes): its length. With
// blankBeforeBar, "key data |", as the parity bucket's rebuilt slices have always written them.
// A writer of many entries calls it once per rank: the key's digits are written by hand.
size_t WriteBulkEntry(char* out, int32_t key, const char* data, bool blankBeforeBar = false);

// Reads an entry of len bytes (a zero byte ends it early): false when it is longer than
// kEntryRoom, holds no token, its key is no decimal int32 or its data word is longer than its
// room. The tokens past the data word are counted in words, not read.
bool ReadBulkEntry(const char* entry, size_t len, BulkEntry* out);
