#include "parity_bucket/recovery/report_tails.h"

#include <cstring>

#include "platform/sync.h"
#include "wire/delivery.h"

namespace {
struct Kept {
  uint32_t number = 0;  // 0: empty
  char text[kTrailerOffset];
};

struct Tail {
  int dbNumber = -1;
  TailState state;
  uint32_t first = 0;  // the lowest number seen of the incarnation
  bool floored = false;  // first - 1 is where contents this bucket holds end: nothing lies below
  Kept kept[kTailKept];
};

Mutex TailsLock;
// A power of two: & gives the position of any bucket number, a negative one from a message too.
static_assert((kGroupSize & (kGroupSize - 1)) == 0, "the group size is a power of two");
Tail Tails[kGroupSize];  // by position in the group
bool Seen = false;  // under TailsLock

Tail& TailFor(int dbNumber) { return Tails[dbNumber & (kGroupSize - 1)]; }

void Restart(Tail* t, int dbNumber, uint64_t incarnation, uint32_t first) {
  t->dbNumber = dbNumber;
  t->state = TailState{incarnation, first - 1, first};
  t->first = first;
  t->floored = false;
  for (Kept& k : t->kept) k.number = 0;
}

// The reports from first on that are still kept end where kTailKept newer ones overwrote them.
void Advance(Tail* t) {
  TailState& s = t->state;
  while (t->kept[(s.applied + 1) % kTailKept].number == s.applied + 1) s.applied++;
  uint32_t floor = s.applied >= kTailKept ? s.applied - kTailKept + 1 : 1;
  s.oldest = floor > t->first ? floor : t->first;
}
}  // namespace

bool TailTake(int dbNumber, const char* msg) {
  ReportTag tag;
  if (dbNumber < 0 || !ReadReportTag(msg, &tag)) return true;
  uint32_t n = tag.number;
  Lock l(TailsLock);
  Seen = true;
  Tail& t = TailFor(dbNumber);
  if (t.dbNumber != dbNumber || t.state.incarnation == 0 || tag.incarnation > t.state.incarnation)
    Restart(&t, dbNumber, tag.incarnation, n);
  else if (tag.incarnation < t.state.incarnation)
    return true;
  if (n >= t.first && n <= t.state.applied) return false;
  Kept& k = t.kept[n % kTailKept];
  if (k.number == n) return false;
  if (n < t.first) {
    if (t.floored) return false;  // the contents this bucket was made from hold it
    // The workers apply a stream's reports side by side, so an earlier report can come after
    // the first one seen: the run of applied reports then starts at it, as long as the ring
    // still holds that whole run.
    if (t.state.applied - n >= (uint32_t)kTailKept) return true;
    t.first = n;
    t.state.applied = n - 1;
  }
  k.number = n;
  memcpy(k.text, msg, sizeof k.text);
  Advance(&t);
  return true;
}

void TailStartAt(int dbNumber, uint64_t incarnation, uint32_t number) {
  if (dbNumber < 0 || incarnation == 0) return;
  Lock l(TailsLock);
  Seen = true;
  Tail& t = TailFor(dbNumber);
  if (t.dbNumber == dbNumber && t.state.incarnation > incarnation) return;
  if (t.dbNumber != dbNumber || t.state.incarnation != incarnation || number > t.state.applied) {
    // Newer than anything applied here: the contents are where the run starts.
    Restart(&t, dbNumber, incarnation, number + 1);
  } else if (t.first > number + 1) {
    // Reports after the contents came first; those between were taken for applied.
    t.first = number + 1;
    t.state.applied = number;
    Advance(&t);
  }
  t.floored = true;
}

void TailGiveBack(int dbNumber, const char* msg) {
  ReportTag tag;
  if (dbNumber < 0 || !ReadReportTag(msg, &tag)) return;
  Lock l(TailsLock);
  Tail& t = TailFor(dbNumber);
  if (t.dbNumber != dbNumber || t.state.incarnation != tag.incarnation) return;
  Kept& k = t.kept[tag.number % kTailKept];
  if (k.number == tag.number) k.number = 0;
  if (tag.number <= t.state.applied) t.state.applied = tag.number - 1;
}

TailState TailOf(int dbNumber) {
  Lock l(TailsLock);
  const Tail& t = TailFor(dbNumber);
  return t.dbNumber == dbNumber ? t.state : TailState{};
}

bool TaggedReportsSeen() {
  Lock l(TailsLock);
  return Seen;
}

bool TailCopiesAfter(int dbNumber, uint64_t incarnation, uint32_t after, std::vector<std::string>* out) {
  out->clear();
  Lock l(TailsLock);
  const Tail& t = TailFor(dbNumber);
  if (t.dbNumber != dbNumber || t.state.incarnation != incarnation) return false;
  if (after >= t.state.applied) return true;
  if (after + 1 < t.state.oldest) return false;
  for (uint32_t n = after + 1; n <= t.state.applied; n++) {
    const Kept& k = t.kept[n % kTailKept];
    if (k.number != n) {  // overwritten by a report that came ahead of its turn
      out->clear();
      return false;
    }
    out->emplace_back(k.text, kTrailerOffset);
  }
  return true;
}

void ResetTails() {
  Lock l(TailsLock);
  Seen = false;
  for (Tail& t : Tails) {
    t.dbNumber = -1;
    t.state = TailState{};
  }
}
