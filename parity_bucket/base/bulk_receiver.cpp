#include "parity_bucket/base/bulk_receiver.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/net.h"
#include "wire/auth.h"
#include "wire/catalogue.h"
#include "wire/fields.h"
#include "wire/transport.h"

std::atomic<int> RepliedFlags[kGroupSize];
std::atomic<int> MaxPositionCount{0};

namespace {
constexpr int kLastFieldRoom = 11;  // a sign and 10 digits

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void DropHeader(const BulkConnection* c, long upTo, const char* why) {
  int n = (int)std::min<long>(upTo, kBulkHeaderRoom);
  ConsolePrintf("\nBulk header dropped, %s: %.*s", why, n, c->bytes);
}

// Reads at most room bytes more; false when the thread was stopped. A sender that sends
// nothing for kTcpProgressMs is taken as gone: one line, and the transfer ends there, cut.
bool ReadMore(BulkConnection* c, long room) {
  int r = TcpReceiveTimed(c->socket, c->bytes + c->size, (size_t)room, kTcpProgressMs);
  if (r == kNetStopped) return false;
  if (r == kNetTimeout) {
    ConsolePrintf("\nBulk transfer: nothing received for %d ms after %ld bytes, connection closed", kTcpProgressMs,
                  c->size);
    c->timedOut = true;
  } else if (r < 0 && c->capacity <= kBulkHeaderRoom) {
    ConsolePrintf("\nProblem to get tete buffer");
  }
  if (r <= 0) {
    c->closed = true;
  } else {
    c->size += r;
  }
  return true;
}

enum Scan { kScanMore, kScanDone, kScanUnknown, kScanBad };

// Scans the header in the bytes read so far: the id and the fields before the last, each
// ended by a blank, and the start of the last field. `complete` when no more header bytes
// will come.
Scan ScanHeader(BulkConnection* c, BulkHeader* h, bool complete, const char** why) {
  const char* b = c->bytes;
  long i = 0;
  int expected = -1;
  for (int k = 0;; k++) {
    while (i < c->size && b[i] == ' ') i++;
    if (i >= c->size) {
      if (!complete) return kScanMore;
      if (k == 0) return kScanUnknown;
      *why = "a field is missing";
      return kScanBad;
    }
    if (k == expected) {
      c->lastFieldAt = i;
      return kScanDone;
    }
    long start = i;
    while (i < c->size && b[i] != ' ') i++;
    if (i >= c->size && !complete) return kScanMore;  // the token may go on
    int v;
    bool number = ParseInt(b + start, (int)(i - start), &v);
    if (k == 0) {
      if (!number || BulkFieldCount(v) == 0) return kScanUnknown;
      h->id = v;
      h->fieldCount = expected = BulkFieldCount(v);
      continue;
    }
    if (!number) {
      *why = "a field is not a number";
      return kScanBad;
    }
    h->field[k - 1] = v;
  }
}

const char* CheckFields(const BulkHeader& h) {
  if (BulkByteCountOf(h) < 0 || BulkByteCountOf(h) > kBulkMaxBytes) return "byte count out of range";
  if (h.id == kBulkRecordRange) {
    static_assert(kGroupSize == 4, "the refusal names the slots");
    int32_t slot = BulkFieldsOf<BulkRecordRangeHeader>(h).slot;
    if (slot < 0 || slot >= kGroupSize) return "slot outside 0 to 3";
  } else if (BulkSenderOf(h) < 0) {
    return "negative data bucket number";
  }
  return nullptr;
}

BulkStatus HeaderOutcome(Scan s, const BulkHeader& h, BulkConnection* c, const char* why) {
  if (s == kScanUnknown) {
    PrintUnknownBulkHeader();
    return kBulkDropped;
  }
  if (s == kScanBad) {
    DropHeader(c, c->size, why);
    return kBulkDropped;
  }
  why = CheckFields(h);
  if (why != nullptr) {
    DropHeader(c, c->size, why);
    return kBulkDropped;
  }
  return kBulkHeaderRead;
}

// The last field and where the data begin (rule in the header), on the bytes read.
BulkStatus SplitLastField(BulkHeader* h, BulkConnection* c) {
  long byteCount = BulkByteCountOf(*h);
  long cap = c->lastFieldAt + kLastFieldRoom + byteCount;
  const char* b = c->bytes;
  long total = std::min(c->size, cap);
  long p = c->lastFieldAt;
  long digits = p + (b[p] == '-' ? 1 : 0);
  long q = digits;
  while (q < total && IsDigit(b[q]) && q - digits < kLastFieldRoom - 1) q++;
  int v = 0;
  long end = total - byteCount;  // where the data begin when the sender sent what it announced
  if (!(end > digits && end <= q && ParseInt(b + p, (int)(end - p), &v))) {
    for (end = q; end > digits && !ParseInt(b + p, (int)(end - p), &v); end--) {
    }
    if (end == digits) {
      DropHeader(c, p + 1, "the last field is not a number");
      return kBulkDropped;
    }
    ConsolePrintf("\nBulk transfer %d: %ld bytes of data where its header announced %ld", h->id,
                  total - end, byteCount);
  }
  h->field[h->fieldCount - 1] = v;
  c->dataAt = c->at = end;
  c->dataEnd = std::min(total, end + byteCount);
  return kBulkHeaderRead;
}

}  // namespace

void PrintUnknownBulkHeader() { ConsolePrintf("\nI don't know such Msge Id"); }

int BulkFieldCount(int id) {
  switch (id) {
    case kBulkUpdateBuffer:
    case kBulkWholeContents: return 3;
    case kBulkRecordRange:
    case kBulkSliceContents: return 5;
    default: return 0;
  }
}

BulkStatus ReadBulkHeader(int socket, BulkHeader* h, BulkConnection* c) {
  *h = BulkHeader();
  *c = BulkConnection();
  c->socket = socket;
  c->capacity = kBulkHeaderRoom;
  c->bytes = static_cast<char*>(malloc((size_t)c->capacity));
  if (c->bytes == nullptr) return kBulkDropped;
  const char* why = nullptr;
  for (;;) {
    if (!ReadMore(c, c->capacity - c->size)) return kBulkStopped;
    // A sender that went silent before its first byte has had its line.
    if (c->timedOut && c->size == 0) return kBulkDropped;
    Scan s = ScanHeader(c, h, c->closed || c->size >= c->capacity, &why);
    if (s == kScanMore) continue;
    return HeaderOutcome(s, *h, c, why);
  }
}

BulkStatus ReadBulkData(BulkHeader* h, BulkConnection* c) {
  long byteCount = BulkByteCountOf(*h);
  // With a file secret, the seal follows the data: it is taken off before the split.
  long sealRoom = AuthOn() ? kAuthSealSize : 0;
  long cap = c->lastFieldAt + kLastFieldRoom + byteCount + sealRoom;
  if (cap > c->capacity) {
    char* grown = static_cast<char*>(realloc(c->bytes, (size_t)cap));
    if (grown == nullptr) {
      ConsolePrintf("\nBulk transfer %d: no memory for %ld bytes", h->id, byteCount);
      return kBulkDropped;
    }
    c->bytes = grown;
    c->capacity = cap;
  }
  while (!c->closed && c->size < cap) {
    if (!ReadMore(c, cap - c->size)) return kBulkStopped;
  }
  if (sealRoom > 0) {
    NetPeer from;
    TcpPeer(c->socket, &from);
    size_t n = (size_t)c->size;
    if (!AuthOpenTransfer(c->bytes, &n, from)) return kBulkDropped;
    c->size = (long)n;
  }
  return SplitLastField(h, c);
}

BulkStatus SplitBulkTransfer(BulkHeader* h, BulkConnection* c) {
  *h = BulkHeader();
  c->closed = true;
  // The header lies within the first bytes, as a single read of them would see it.
  long all = c->size;
  c->size = std::min<long>(all, kBulkHeaderRoom);
  const char* why = nullptr;
  Scan s = ScanHeader(c, h, true, &why);
  c->size = all;
  BulkStatus st = HeaderOutcome(s, *h, c, why);
  return st == kBulkHeaderRead ? SplitLastField(h, c) : st;
}

long BulkReceive(BulkConnection* c, void* out, size_t n) {
  long k = std::min<long>((long)n, c->dataEnd - c->at);
  if (k <= 0) return 0;
  memcpy(out, c->bytes + c->at, (size_t)k);
  c->at += k;
  return k;
}

long BulkReceiveAll(BulkConnection* c, void* out, size_t n) { return BulkReceive(c, out, n); }

void BulkRelease(BulkConnection* c) {
  free(c->bytes);
  c->bytes = nullptr;
  c->size = c->capacity = 0;
}
