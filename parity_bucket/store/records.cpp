// The writers of the parity records: inserts, delta updates and deletes from the data buckets,
// whole records from creation and from a recovering parity bucket, and the reset.
//
// A record always lives at the slot of its rank, and a rank is in the directory at most once,
// so a write for one rank never lands on the record of another and a chain never meets itself.
// RecordCount counts the records of the directory that hold at least one key, whatever wrote
// them, so that the count rebuilt at the next start is the count left by this run.
#include <atomic>
#include <cstring>

#include "parity_bucket/base/guard.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/store/directory.h"
#include "parity_bucket/store/key_index.h"
#include "parity_bucket/store/store.h"
#include "parity_bucket/store/store_state.h"
#include "platform/console.h"

namespace {
uint8_t* FieldOf(ParityRecord* r) { return reinterpret_cast<uint8_t*>(r->ParityField); }

bool Accepted(const char* operation, int rank) {
  gStore.noRoom.store(false, std::memory_order_relaxed);
  if (!gStore.open) {
    ConsolePrintf("\n %s refused: the parity store is not open", operation);
    return false;
  }
  if (rank < 0 || rank >= kMaxSlots) {
    ConsolePrintf("\n %s refused: rank %d outside 0..%d", operation, rank, kMaxSlots - 1);
    return false;
  }
  return true;
}

bool Accepted(const char* operation, int rank, int dbNumber) {
  if (!Accepted(operation, rank)) return false;
  if (dbNumber < 0) {
    ConsolePrintf("\n %s refused: data bucket number %d", operation, dbNumber);
    return false;
  }
  return true;
}

// The keys of a slot before a writer changes them, for the key index: a slot below the bound
// is indexed with what it holds, one at or beyond it is not indexed yet.
struct KeysBefore {
  int32_t keys[kGroupSize];
  bool indexed;
};
KeysBefore Before(int slot) {
  KeysBefore b;
  b.indexed = slot < SlotBound();
  memcpy(b.keys, RecordAt(slot)->KeyList, sizeof b.keys);
  return b;
}
// After the write (and the directory's raise of the bound): the index follows the slot.
void IndexAfter(int slot, const KeysBefore& b) {
  const int32_t* now = RecordAt(slot)->KeyList;
  if (b.indexed) {
    KeyIndexChange(slot, b.keys, now);
  } else if (slot < SlotBound()) {
    KeyIndexAdd(slot, now);
  }
}

void Recount(bool liveBefore, const ParityRecord& r) {
  bool liveAfter = RecordLive(r);
  if (liveAfter != liveBefore) RecordCount += liveAfter ? 1 : -1;
}

// Makes the slot of a rank that the directory does not hold writable: grows the record file as
// often as needed and writes the slots skipped between the slot bound and it as empty records.
// inserer2 frames the growth with its two lines.
bool PrepareSlot(int rank, bool framed) {
  if (rank - SlotBound() > kMaxSlotSkip) {
    ConsolePrintf("\n Rank %d refused: more than %d slots beyond the last record (slot %d)", rank, kMaxSlotSkip,
                  SlotBound() - 1);
    return false;
  }
  if (rank >= CapacitySlots()) {
    if (framed) ConsolePrintf("\n debut extension dans inserer2");
    while (rank >= CapacitySlots()) {
      if (!GrowRecordFile()) {
        gStore.noRoom.store(true, std::memory_order_relaxed);
        return false;
      }
    }
    if (framed) ConsolePrintf("\n fin extension dans inserer2");
  }
  for (int s = SlotBound(); s < rank; ++s) WriteEmptyRecord(s);
  return true;
}

// The whole record of rank: in place when the directory holds it, else at its slot, added to
// the directory.
bool WriteWholeRecord(int rank, const int32_t keys[kGroupSize], const uint8_t parity[kRecordSize], bool framed) {
  int slot = FindByRank(rank);
  bool fresh = slot < 0;
  if (fresh) {
    if (!PrepareSlot(rank, framed)) return false;
    slot = rank;
  }
  ParityRecord* r = RecordAt(slot);
  bool liveBefore = !fresh && RecordLive(*r);
  KeysBefore before = Before(slot);
  r->Rank = rank;
  memcpy(r->KeyList, keys, sizeof r->KeyList);
  memcpy(r->ParityField, parity, kRecordSize);
  bool added = !fresh || AddToDirectory(slot, rank);
  IndexAfter(slot, before);
  if (!added) return false;
  Recount(liveBefore, *r);
  return true;
}

// Fixed-width decimal fields: n digits, all of them.
bool ReadDigits(const char* text, int n, int64_t* value) {
  int64_t v = 0;
  for (int i = 0; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = v;
  return true;
}

bool ReadParityText(const char* text, uint8_t parity[kRecordSize]) {
  if (strnlen(text, kParityTextLength + 1) != size_t(kParityTextLength)) return false;
  for (int k = 0; k < kFieldSymbols; ++k) {
    int64_t v;
    if (!ReadDigits(text + 5 * k, 5, &v) || v > 0xFFFF) return false;
    parity[2 * k] = uint8_t(v);
    parity[2 * k + 1] = uint8_t(v >> 8);
  }
  return true;
}

bool ReadKeysText(const char* text, int32_t keys[kGroupSize]) {
  if (strnlen(text, kKeysTextLength + 1) != size_t(kKeysTextLength)) return false;
  for (int i = 0; i < kGroupSize; ++i) {
    const char* field = text + kKeyTextWidth * i;
    int64_t v;
    if ((field[0] != '+' && field[0] != '-') || !ReadDigits(field + 1, 10, &v)) return false;
    if (field[0] == '-') v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    keys[i] = int32_t(v);
  }
  return true;
}
}  // namespace

bool InsertDataRecord(int rank, int dbNumber, int key, const uint8_t data[kRecordSize]) {
  if (!Accepted("Insert PR", rank, dbNumber)) return false;
  int pos = PositionInGroup(dbNumber);
  int slot = FindByRank(rank);
  if (slot < 0) {
    if (!PrepareSlot(rank, false)) return false;
    ParityRecord* r = RecordAt(rank);
    KeysBefore before = Before(rank);
    r->Rank = rank;
    for (int p = 0; p < kGroupSize; ++p) r->KeyList[p] = -1;
    r->KeyList[pos] = key;
    memset(r->ParityField, 0, kRecordSize);
    GfMulAddField(FieldOf(r), data, pos);
    bool added = AddToDirectory(rank, rank);
    IndexAfter(rank, before);
    if (!added) return false;
    Recount(false, *r);
  } else {
    ParityRecord* r = RecordAt(slot);
    bool liveBefore = RecordLive(*r);
    KeysBefore before = Before(slot);
    r->KeyList[pos] = key;
    IndexAfter(slot, before);
    GfMulAddField(FieldOf(r), data, pos);
    Recount(liveBefore, *r);
  }
  if (rank > MaxRank[pos]) MaxRank[pos] = rank;
  return true;
}

void UpdateByDelta(int rank, int dbNumber, const uint8_t delta[kRecordSize]) {
  if (!Accepted("Update", rank, dbNumber)) return;
  int slot = FindByRank(rank);
  if (slot < 0) {
    ConsolePrintf("\nUpdate of non-existant record. rank = %d", rank);
    return;
  }
  GfMulAddField(FieldOf(RecordAt(slot)), delta, PositionInGroup(dbNumber));
}

namespace {
std::atomic<DeltaTaker> Taker{nullptr};
}  // namespace

void SetDeltaTaker(DeltaTaker taker) { Taker.store(taker); }

void ApplyDelta(int rank, int dbNumber, const uint8_t delta[kRecordSize]) {
  DeltaTaker taker = Taker.load();
  if (taker == nullptr || !taker(rank, dbNumber, delta)) UpdateByDelta(rank, dbNumber, delta);
}

void DeleteDataRecord(int rank, int dbNumber, int key, const uint8_t data[kRecordSize]) {
  if (!Accepted("Delete PR", rank, dbNumber)) return;
  int pos = PositionInGroup(dbNumber);
  int slot = FindByRank(rank);
  if (slot < 0) {
    ConsolePrintf("\n PR key %d Not Found", rank);
    return;
  }
  // The data are copied first: the caller's buffer may be a message that another thread owns.
  uint8_t dataToGF[kRecordSize];
  memcpy(dataToGF, data, kRecordSize);
  ParityRecord* r = RecordAt(slot);
  bool liveBefore = RecordLive(*r);
  KeysBefore before = Before(slot);
  if (r->KeyList[pos] == key) r->KeyList[pos] = -1;
  IndexAfter(slot, before);
  GfMulAddField(FieldOf(r), dataToGF, pos);
  Recount(liveBefore, *r);
  if (MaxRank[pos] == rank) MaxRank[pos] = rank - 1;
}

bool AppendParityRecord(int rank, const int keys[kGroupSize], const uint16_t parity[kFieldSymbols]) {
  if (!Accepted("Append PR", rank)) return false;
  uint8_t field[kRecordSize];
  for (int k = 0; k < kFieldSymbols; ++k) {
    field[2 * k] = uint8_t(parity[k]);
    field[2 * k + 1] = uint8_t(parity[k] >> 8);
  }
  int32_t keyList[kGroupSize];
  for (int p = 0; p < kGroupSize; ++p) keyList[p] = keys[p];
  return WriteWholeRecord(rank, keyList, field, false);
}

bool StoreLackedRoom() { return gStore.noRoom.load(std::memory_order_relaxed); }

void inserer2(int rank, const char* keysText, const char* parityText) {
  InsertRebuiltRecord(rank, keysText, parityText);
}

bool InsertRebuiltRecord(int rank, const char* keysText, const char* parityText) {
  if (!Accepted("inserer2", rank)) return false;
  uint8_t field[kRecordSize];
  int32_t keys[kGroupSize];
  if (!ReadParityText(parityText, field)) {
    ConsolePrintf("\n inserer2 refused: rank %d, the parity text is not %d symbols of 5 digits", rank,
                  kFieldSymbols);
    return false;
  }
  if (!ReadKeysText(keysText, keys)) {
    ConsolePrintf("\n inserer2 refused: rank %d, the keys text is not %d signed keys of 10 digits", rank,
                  kGroupSize);
    return false;
  }
  ConsolePrintf("\nFieldB de PR %d :", rank);
  for (int k = 0; k < 5; ++k) ConsolePrintf("%.2x\t", field[2 * k] | field[2 * k + 1] << 8);
  if (!WriteWholeRecord(rank, keys, field, true)) return false;
  ConsolePrintf("\nInsert of rank %d\n", rank);
  static_assert(kGroupSize == 4, "the insert line shows the keys of four positions");
  ConsolePrintf("%d\t%d\t%d\t%d\t%d\t", rank, keys[0], keys[1], keys[2], keys[3]);
  return true;
}

void ResetStore() {
  if (!gStore.open) {
    ConsolePrintf("\n Reset refused: the parity store is not open");
    return;
  }
  // The bound falls first: a search without the guard must not take a cleared slot (keys 0)
  // for a record of key 0.
  int bound = SlotBound();
  gStore.slotBound = 0;
  KeyIndexClear();
  RecordCount = 0;
  for (int s = 0; s < bound; ++s) {
    ParityRecord* r = RecordAt(s);
    memset(r, 0, sizeof *r);
    r->Next = -1;
  }
  // The old chains would lead later inserts through cleared slots: a new directory.
  StartDirectory(Directory()->DirSize);
  gStore.earlierRun = false;
}

namespace {
std::atomic<ClearedHook> Cleared{nullptr};
}  // namespace

void SetStoreClearedHook(ClearedHook hook) { Cleared.store(hook); }

bool ClearStore(const char* why) {
  if (LockForWriting(StoreGuard, kInfinite) != kWaitSignalled) return false;
  ConsolePrintf("\n The store is cleared: %s", why);
  ResetStore();
  if (ClearedHook hook = Cleared.load()) hook();
  UnlockWriting(StoreGuard);
  return true;
}

bool ClearEarlierRun(const char* why) { return StoreHoldsEarlierRun() ? ClearStore(why) : true; }
