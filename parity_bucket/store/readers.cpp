// The readers of the store: the search by key, the two listings and the sending of a range of
// parity fields. Every scan stops at the slot bound: a record behind an emptied one is still
// found, and no slot that holds no record of this run is read as one.
#include <cstdio>
#include <cstring>
#include <new>

#include "parity_bucket/base/guard.h"
#include "parity_bucket/store/directory.h"
#include "parity_bucket/store/key_index.h"
#include "parity_bucket/store/store.h"
#include "parity_bucket/store/store_state.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "protocol/bulk.h"
#include "wire/transport.h"

namespace {
// Builds symbol k from its two bytes, low byte first, so the result does not depend on the host's
// byte order: bytes 34 12 (hex) give 1234.
uint16_t SymbolOf(const ParityRecord& r, int k) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(r.ParityField);
  return uint16_t(b[2 * k] | b[2 * k + 1] << 8);
}

constexpr char kRule[] = "\n*--------------------------------------------------------------------------*";
}  // namespace

bool FindByKey(int key, int dbNumber, int* rank, int* slot) {
  *rank = *slot = -1;
  // A position without a record holds key -1, so a search for -1 would match empty places instead
  // of a record.
  if (!gStore.open || key == -1) return false;
  if (dbNumber < 0) {
    ConsolePrintf("\n Search refused: data bucket number %d", dbNumber);
    return false;
  }
  int s = KeyIndexFind(PositionInGroup(dbNumber), key);
  if (s < 0) return false;
  *rank = Slots()[s].Rank;
  *slot = s;
  return true;
}

bool FindByKeyScan(int key, int dbNumber, int* rank, int* slot) {
  *rank = *slot = -1;
  if (!gStore.open || key == -1 || dbNumber < 0) return false;
  int pos = PositionInGroup(dbNumber);
  int bound = SlotBound();
  const ParityRecord* slots = Slots();
  // Slots are tried in ascending order, so a key held twice at this position yields its lowest
  // slot, the one KeyIndexFind returns too.
  for (int s = 0; s < bound; ++s) {
    if (slots[s].KeyList[pos] == key) {
      *rank = slots[s].Rank;
      *slot = s;
      return true;
    }
  }
  return false;
}

namespace {
// When this returns true the caller holds StoreGuard as reader and must end with UnlockReading;
// when false it holds nothing and must just return.
bool ListingAllowed() {
  if (!gStore.open) {
    ConsolePrintf("\n Listing refused: the parity store is not open");
    return false;
  }
  return LockForReading(StoreGuard, kInfinite) == kWaitSignalled;
}
}  // namespace

void ListStore() {
  if (!ListingAllowed()) return;
  int m = MaxRank[0];
  for (int p = 1; p < kGroupSize; ++p) {
    if (MaxRank[p] > m) m = MaxRank[p];
  }
  m = m == INT32_MAX ? m : m + 1;  // a maximal rank from a message may be any number
  ConsolePrintf("\n\n Maximal Rank %d", m);
  ConsolePrintf("\n %d Insert Queries Received", InsertQueries.load());
  ConsolePrintf("\n %d Update Queries Received", UpdateQueries.load());
  ConsolePrintf("\n");
  ConsolePrintf("%s", kRule);
  ConsolePrintf("\n  Rank  |           Key List           |  Parity Field (1st 10 char in hex)");
  ConsolePrintf("%s\n", kRule);
  // The heading has already shown the uncapped number; the loop must stay inside the mapped slots.
  // With 200 slots mapped and a highest rank of 500, the heading says 501 and 200 lines follow.
  if (m > CapacitySlots()) m = CapacitySlots();
  for (int s = 0; s < m; ++s) {
    const ParityRecord& r = *RecordAt(s);
    char line[160];
    static_assert(kGroupSize == 4, "a listing line shows the keys of four positions");
    // Five numbers of at most 11 characters, five symbols of 4 digits and the separators make 89
    // characters at most, so a line is not cut.
    snprintf(line, sizeof line, "   %d\t%d\t%d\t%d\t%d\t%.4x %.4x %.4x %.4x %.4x \n", r.Rank, r.KeyList[0],
             r.KeyList[1], r.KeyList[2], r.KeyList[3], SymbolOf(r, 0), SymbolOf(r, 1), SymbolOf(r, 2),
             SymbolOf(r, 3), SymbolOf(r, 4));
    ConsolePrintf("%s", line);
  }
  ConsolePrintf("%s\n", kRule);
  UnlockReading(StoreGuard);
}

void ListDirectory() {
  if (!ListingAllowed()) return;
  int buckets = Directory()->CellsUsed - 2;
  // One budget of steps serves all the chains together. A slot belongs to at most one chain, so
  // intact chains never use it up, while a chain that loops still ends.
  int steps = SlotBound();
  for (int b = 0; b < buckets; ++b) {
    ConsolePrintf("\n Bucket %d: %d records", b, DirectoryBucket(b)[0]);
    ConsolePrintf("\n");
    for (int s = DirectoryBucket(b)[1]; s != -1 && steps-- > 0; s = RecordAt(s)->Next) {
      ConsolePrintf("%d//%d----", RecordAt(s)->Rank, RecordAt(s)->KeyList[2]);
    }
    ConsolePrintf("\n");
  }
  UnlockReading(StoreGuard);
}

void SendRecordRange(int entity, const char* ip, int first, int last, int tag, int senderEntity) {
  // Taken before the wait for the guard, so the time printed at the end covers waiting, copying
  // and sending.
  int64_t start = ClockMs();
  if (!gStore.open) {
    ConsolePrintf("\n Range refused: the parity store is not open");
    return;
  }
  if (first < 0) {
    ConsolePrintf("\n Range refused: first slot %d", first);
    return;
  }
  if (LockForReading(StoreGuard, kInfinite) != kWaitSignalled) return;
  int end = SlotBound() - 1;
  if (last < end) end = last;
  // With a slot bound of 10, a request for 8..50 is cut to 8..9 and n is 2; a request starting at
  // 12 gives 0, and the header is still sent.
  int n = end >= first ? end - first + 1 : 0;
  // The extra byte keeps the allocation non-empty when n is 0. A shortage comes back as nullptr
  // rather than an exception, so the branch below can release the guard.
  uint8_t* buffer = new (std::nothrow) uint8_t[size_t(n) * kRecordSize + 1];
  if (buffer == nullptr) {
    UnlockReading(StoreGuard);
    ConsolePrintf("\n Range refused: no room for %d records", n);
    return;
  }
  for (int j = 0; j < n; ++j) {
    // Only the parity fields travel, packed without rank or keys: the field of slot first + j
    // starts at byte j * kRecordSize.
    memcpy(buffer + size_t(j) * kRecordSize, RecordAt(first + j)->ParityField, kRecordSize);
  }
  // Read while the guard is still held, so it belongs to the same state as the copied fields. It
  // counts the live records of the whole store, not the n being sent.
  int count = RecordCount;
  // The buffer is a copy: writers need not wait for the transfer.
  UnlockReading(StoreGuard);
  BulkRecordRangeHeader range;
  range.sender = senderEntity, range.bytes = n * kRecordSize, range.fromParity = 1, range.slot = tag;
  range.records = count;
  char header[kBulkHeaderText];
  FormatBulkHeader(range, header);
  SendTcpBuffer(entity, ip, buffer, header, size_t(n) * kRecordSize);
  ConsolePrintf("\n Sending %d Records (%d Bytes) to [%d, %s] in %d ms", n, n * kRecordSize, entity, ip,
                int(ClockMs() - start));
  delete[] buffer;
}
