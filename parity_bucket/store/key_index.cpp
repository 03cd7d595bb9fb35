// Per position, an open-addressing table key -> lowest slot (linear probing, deletion by
// backward shift), and beside it the ordered set of the other (key, slot) pairs of keys held at
// several slots, so that removing the lowest slot of such a key finds the next one without a
// scan. A key at several slots is rare (a client may insert one key twice in different
// buckets of a position); the table serves the usual case with one probe or two.
#include "parity_bucket/store/key_index.h"

#include <climits>
#include <set>
#include <utility>
#include <vector>

#include "parity_bucket/store/store_state.h"
#include "platform/sync.h"

namespace {
struct Entry {
  int32_t key;
  int32_t slot;  // -1: the entry is free
};

struct PositionIndex {
  std::vector<Entry> table;  // power-of-two size, at most half full
  size_t used = 0;
  std::set<std::pair<int32_t, int32_t>> more;  // (key, slot) beyond the lowest slot of key

  size_t Home(int32_t key) const {
    return (uint32_t(key) * 0x9E3779B1u) & (table.size() - 1);
  }
  // The entry of key, or the free entry where it would go.
  size_t Probe(int32_t key) const {
    size_t i = Home(key);
    while (table[i].slot != -1 && table[i].key != key) i = (i + 1) & (table.size() - 1);
    return i;
  }
  void Grow() {
    std::vector<Entry> old;
    old.swap(table);
    table.assign(old.empty() ? 1024 : old.size() * 2, Entry{0, -1});
    for (const Entry& e : old) {
      if (e.slot != -1) table[Probe(e.key)] = e;
    }
  }
  void Add(int32_t key, int32_t slot) {
    if ((used + 1) * 2 > table.size()) Grow();
    size_t i = Probe(key);
    Entry& e = table[i];
    if (e.slot == -1) {
      e = Entry{key, slot};
      ++used;
    } else if (slot < e.slot) {
      more.insert({key, e.slot});
      e.slot = slot;
    } else if (slot != e.slot) {
      more.insert({key, slot});
    }
  }
  void Remove(int32_t key, int32_t slot) {
    if (table.empty()) return;
    size_t i = Probe(key);
    if (table[i].slot == -1) return;
    if (table[i].slot != slot) {
      more.erase({key, slot});
      return;
    }
    auto next = more.lower_bound({key, INT32_MIN});
    if (next != more.end() && next->first == key) {
      table[i].slot = next->second;
      more.erase(next);
      return;
    }
    // Backward shift: every entry after the hole that may move into it does.
    size_t mask = table.size() - 1, hole = i;
    for (size_t j = (i + 1) & mask; table[j].slot != -1; j = (j + 1) & mask) {
      size_t home = Home(table[j].key);
      bool between = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
      if (!between) {
        table[hole] = table[j];
        hole = j;
      }
    }
    table[hole].slot = -1;
    --used;
  }
  int Find(int32_t key) const {
    if (table.empty()) return -1;
    return table[Probe(key)].slot;
  }
};

Mutex gIndexLock;
PositionIndex gIndex[kGroupSize];
}  // namespace

void KeyIndexChange(int slot, const int32_t before[kGroupSize], const int32_t after[kGroupSize]) {
  Lock l(gIndexLock);
  for (int p = 0; p < kGroupSize; ++p) {
    if (before[p] == after[p]) continue;
    if (before[p] != -1) gIndex[p].Remove(before[p], slot);
    if (after[p] != -1) gIndex[p].Add(after[p], slot);
  }
}

void KeyIndexAdd(int slot, const int32_t keys[kGroupSize]) {
  Lock l(gIndexLock);
  for (int p = 0; p < kGroupSize; ++p) {
    if (keys[p] != -1) gIndex[p].Add(keys[p], slot);
  }
}

int KeyIndexFind(int position, int32_t key) {
  Lock l(gIndexLock);
  return gIndex[position].Find(key);
}

void KeyIndexClear() {
  Lock l(gIndexLock);
  for (PositionIndex& x : gIndex) x = PositionIndex();
}

void KeyIndexRebuild(int bound) {
  KeyIndexClear();
  Lock l(gIndexLock);
  const ParityRecord* slots = Slots();
  for (int s = 0; s < bound; ++s) {
    for (int p = 0; p < kGroupSize; ++p) {
      if (slots[s].KeyList[p] != -1) gIndex[p].Add(slots[s].KeyList[p], s);
    }
  }
}
