// The contents a data bucket sends after header 104 or 105: one entry per rank in rank order,
// each the key in decimal, one blank, the data as one blank-free token and '|'. The r-th entry
// is rank r (of the slice, for 105); key -1 marks a rank without a record.
//
// The bytes come from the network: an entry is read only up to its '|' and within the bytes
// that arrived, and an entry that does not hold together (no '|', a key that is not a decimal
// int32, a data token longer than kDataWordSize characters, a second token) is refused.
#pragma once
#include <cstdint>

#include "wire/geometry.h"

struct ContentsCursor {
  const char* bytes = nullptr;
  long length = 0;
  long at = 0;
  int entry = 0;  // entries read so far: the rank of the next one
};

enum EntryStatus { kEntryRead, kEntriesEnd, kEntryBad };

// Reads the next entry: its key and its data field (the token followed by zeros; all
// zeros for key -1). kEntriesEnd when no '|' follows the cursor (the bytes after the last '|'
// are not an entry); kEntryBad, with *why, for an entry that does not hold together.
EntryStatus NextEntry(ContentsCursor* c, int* key, uint8_t data[kRecordSize], const char** why);
// Walks all entries without using them: their count, or -1 with *why and *entry (the rank of
// the bad one) when one does not hold together. *trailing: bytes after the last '|'.
long CheckContents(const char* bytes, long length, long* trailing, int* entry, const char** why);

// Every entry of a transfer, read once: what a merge needs to take the entries in order
// without reading the bytes again.
struct ContentsEntry {
  int32_t key;
  int32_t wordAt;      // where the data token begins in the bytes
  int32_t wordLength;  // 0 for key -1
};
struct ContentsList {
  ContentsEntry* entries = nullptr;  // grown as entries come; FreeContents
  long count = 0;                    // entries kept
  long capacity = 0;
  long trailing = 0;  // bytes after the last '|'
};
// Reads all entries of the bytes (kBulkMaxBytes at most) into list, keeping the first `keep`:
// their count (kept or not), or -1 with *why and *entry (the rank of the bad one) when one does
// not hold together or no memory is left for the list.
long ReadContents(const char* bytes, long length, long keep, ContentsList* list, int* entry, const char** why);
void FreeContents(ContentsList* list);
// The data field of an entry read by ReadContents: its token followed by zeros.
void EntryData(const char* bytes, const ContentsEntry& e, uint8_t data[kRecordSize]);
