// The file's geometry: how many data buckets share a group's parity, how many parity buckets a
// group may have, how large a record's field is and how it divides into code symbols. Every
// program and the parity bucket's coding take these numbers from here, so that a change of
// geometry is one edit here plus what the static checks beside fixed-width code then point at.
// Two quantities that happen to be equal today (the group size and the parity level count are
// both 4) have names of their own and are never used for one another.
#pragma once

// A group: kGroupSize data buckets (positions 0 .. kGroupSize - 1) whose records of one rank
// share the parity records of that rank. Any kGroupSize buckets of a group, data or parity,
// give back the others, so a recovery reads from kGroupSize sources.
constexpr int kGroupSize = 4;

// The parity buckets a group may have: levels 0 .. kParityLevels - 1.
constexpr int kParityLevels = 4;

// The data buckets a file may have: the client's addressing table holds one entry per bucket.
constexpr int kMaxFileBuckets = 100;
constexpr int kMaxFileGroups = kMaxFileBuckets / kGroupSize;

// A record's field, data or parity, in bytes. A data field is the data word and zero bytes
// behind it; a parity field is the code of kGroupSize data fields.
constexpr int kRecordSize = 100;
// The longest data word: its field always keeps one zero byte, so a word reads as a C string.
constexpr int kDataWordSize = kRecordSize - 1;

// The code works on 16-bit symbols, little-endian in the field: symbol k is bytes 2k and 2k + 1.
constexpr int kSymbolBytes = 2;
constexpr int kFieldSymbols = kRecordSize / kSymbolBytes;
static_assert(kRecordSize % kSymbolBytes == 0, "a field is whole symbols");

// The group of a data bucket and its position in that group; the bucket at a position.
constexpr int GroupOf(int bucket) { return bucket / kGroupSize; }
constexpr int PositionInGroup(int bucket) { return bucket % kGroupSize; }
constexpr int BucketAt(int group, int position) { return group * kGroupSize + position; }

// The column of the group's code that holds parity level `level` (columns 0 .. kGroupSize - 1
// are the data positions).
constexpr int ParityColumn(int level) { return kGroupSize + level; }

// The data word's width in texts that name it ("99"), built from the same number: a literal
// needs the width as a macro, so it is written once so and the constant checked against it.
// (Other texts that name a size, such as "slot outside 0 to 3", stand beside a static_assert on
// the constant they name.)
#define SDDS_DATA_WORD_DIGITS 99
#define SDDS_TEXT_OF_(x) #x
#define SDDS_TEXT_OF(x) SDDS_TEXT_OF_(x)
#define SDDS_DATA_WORD_TEXT SDDS_TEXT_OF(SDDS_DATA_WORD_DIGITS)  // "99", for texts that name the size
static_assert(SDDS_DATA_WORD_DIGITS == kDataWordSize, "the texts' data word width is the data word size");
