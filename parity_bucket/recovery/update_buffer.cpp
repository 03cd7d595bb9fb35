// Update buffers: a data bucket's batch of inserts, deletes and moves, received over TCP into
// Update<p>.dat (header 102) and replayed by a worker (message 90 through the request queue)
// under one hold of StoreGuard. One buffer per position exists at a time: a second one for the
// same position waits, for a bounded time, until the first has been replayed, so that no buffer
// is ever overwritten before its replay. Also the key buffer of a position (message 65).
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "parity_bucket/base/bulk_receiver.h"
#include "parity_bucket/base/guard.h"
#include "parity_bucket/base/queue.h"
#include "parity_bucket/base/request_text.h"
#include "parity_bucket/base/server_state.h"
#include "parity_bucket/recovery/bucket_plan.h"
#include "parity_bucket/recovery/bucket_recovery.h"
#include "parity_bucket/store/directory.h"
#include "parity_bucket/store/store.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/net.h"
#include "platform/sync.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "wire/fields.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
constexpr int kUpdateWaitMs = 10000;  // a buffer waits this long for the one before it
constexpr int kKeyEntryRoom = 124;  // key buffer bytes per slot

enum UpdateState { kUpdateFree = 0, kUpdateFilling, kUpdateQueued, kUpdateReplaying };
struct UpdateSlot {
  UpdateState state = kUpdateFree;
  MappedFile file;
  long bytes = 0;
  Event* free = nullptr;  // set while the slot is free
};
Mutex UpdateLock;
UpdateSlot Updates[kGroupSize];

// Takes the position's slot for a new buffer; false when the one before has not been replayed
// within the wait.
bool ClaimUpdateSlot(int p) {
  int64_t deadline = ClockMs() + kUpdateWaitMs;
  for (;;) {
    Event* e;
    {
      Lock l(UpdateLock);
      UpdateSlot& u = Updates[p];
      if (u.free == nullptr) u.free = EventCreate(true);
      if (u.free == nullptr) return false;
      if (u.state == kUpdateFree) {
        u.state = kUpdateFilling;
        EventReset(u.free);
        return true;
      }
      e = u.free;
    }
    int64_t left = deadline - ClockMs();
    if (left <= 0 || EventWait(e, int(left)) != kWaitSignalled) return false;
  }
}

void FreeUpdateSlot(int p) {
  Lock l(UpdateLock);
  UpdateSlot& u = Updates[p];
  if (u.file.fd != kNoFile) UnmapFile(&u.file);
  u.state = kUpdateFree;
  u.bytes = 0;
  if (u.free != nullptr) EventSet(u.free);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Up to five blank-separated tokens of the entry text (five: one too many is seen).
int Tokens(const char* s, long n, const char* start[5], int len[5]) {
  int count = 0;
  long i = 0;
  while (count < 5) {
    while (i < n && IsBlank(s[i])) i++;
    if (i >= n) break;
    start[count] = s + i;
    while (i < n && !IsBlank(s[i])) i++;
    len[count] = int(s + i - start[count]);
    count++;
  }
  return count;
}

bool RankFits(int r) { return r == -1 || (r >= 0 && r < kMaxSlots); }

void RefuseEntry(const char* entry, long n, const char* why) {
  ConsolePrintf("\n Update entry refused, %s: %.*s", why, int(n > 120 ? 120 : n), entry);
}

void ReplayUpdateBuffer(long byteCount, int position, const char* buffer) {
  int64_t start = ClockMs();
  int inserts = 0, deletes = 0;
  if (LockForWriting(StoreGuard, kInfinite) != kWaitSignalled) return;
  long offset = 0;
  while (offset < byteCount) {
    const char* entry = buffer + offset;
    const char* bar = static_cast<const char*>(memchr(entry, '|', size_t(byteCount - offset)));
    long n = bar != nullptr ? long(bar - entry) : byteCount - offset;
    offset += n + 1;
    const char* t[5];
    int len[5];
    int count = Tokens(entry, n, t, len);
    if (count == 0) continue;  // blanks between entries
    int key, from, to;
    if (count != 4 || !ParseInt(t[0], len[0], &key) || !ParseInt(t[1], len[1], &from) ||
        !ParseInt(t[2], len[2], &to)) {
      RefuseEntry(entry, n, "not a key, two ranks and a data token");
      continue;
    }
    if (len[3] > kRecordSize) {
      static_assert(kRecordSize == 100, "the refusal names the record size");
      RefuseEntry(entry, n, "data token longer than 100 characters");
      continue;
    }
    if (!RankFits(from) || !RankFits(to)) {
      RefuseEntry(entry, n, "rank outside the record file");
      continue;
    }
    uint8_t field[kRecordSize] = {};  // afresh for every entry: a shorter token leaves zeros
    memcpy(field, t[3], size_t(len[3]));
    if (from != -1) {
      DeleteDataRecord(from, position, key, field);
      deletes++;
    }
    if (to != -1) {
      InsertDataRecord(to, position, key, field);
      inserts++;
    }
  }
  UnlockWriting(StoreGuard);
  ConsolePrintf("\n Performing %d Inserts and %d Deletes in %d ms", inserts, deletes, int(ClockMs() - start));
}
}  // namespace

void ReceiveUpdateBuffer(const BulkHeader& h, BulkConnection* c) {
  BulkUpdateBufferHeader named = BulkFieldsOf<BulkUpdateBufferHeader>(h);
  int dbNumber = named.bucket, byteCount = named.bytes;
  int p = PositionInGroup(dbNumber);
  // Nothing announced, nothing to keep: no file is made and no replay is queued.
  if (byteCount <= 0) {
    ConsolePrintf("\n Update DB buffer from %d is empty", dbNumber);
    return;
  }
  if (!ClaimUpdateSlot(p)) {
    ConsolePrintf("\n Update buffer from %d refused: the buffer before it is not yet replayed", dbNumber);
    return;
  }
  char name[32];
  snprintf(name, sizeof name, "Update%d.dat", p);
  MappedFile f;
  if (!MapFile(name, size_t(byteCount > 0 ? byteCount : 1), kMapCreateAlways, &f)) {
    ConsolePrintf("\nError in creating mmf: DB%d.dat", p);
    FreeUpdateSlot(p);
    return;
  }
  // No lock is held while the data come: the slot is this receiver's until it is queued.
  long got = 0;
  while (got < byteCount) {
    long r = BulkReceive(c, f.view.base + got, size_t(byteCount - got));
    if (r <= 0) break;
    got += r;
  }
  {
    Lock l(UpdateLock);
    Updates[p].file = f;
    Updates[p].bytes = got;
    if (got > 0) Updates[p].state = kUpdateQueued;
  }
  if (got == 0) {
    ConsolePrintf("\n Update DB buffer from %d is empty", dbNumber);
    FreeUpdateSlot(p);
    return;
  }
  char msg[kMessageSize];
  Format(MsgReplayUpdateBuffer{.position = p, .count = int(got)}, msg);
  if (!PutMessage(msg)) {
    ConsolePrintf("\nLe serveur indisponible");
    FreeUpdateSlot(p);
  }
}

bool HandleReplayUpdateBuffer(const char* msg, const MsgReplayUpdateBuffer& m) {
  int p = m.position, n = m.count;
  const char* buffer = nullptr;
  {
    Lock l(UpdateLock);
    if (p >= 0 && p < kGroupSize && Updates[p].state == kUpdateQueued && n > 0 && n <= Updates[p].bytes) {
      Updates[p].state = kUpdateReplaying;
      buffer = Updates[p].file.view.base;
    }
  }
  if (buffer == nullptr) {
    RefuseRequest(msg, "no update buffer of that position and size awaits its replay");
    return true;
  }
  ReplayUpdateBuffer(n, p, buffer);
  FreeUpdateSlot(p);
  return true;
}

bool HandlePrepareKeyBuffer(const char* msg, const MsgPrepareKeyBuffer& m) {
  int requester = m.requester, dbNumber = m.bucket;
  if (dbNumber < 0) {
    RefuseRequest(msg, "negative data bucket number");
    return true;
  }
  if (!EntityHasPorts(requester)) {
    RefuseRequest(msg, "the requesting entity has no ports");
    return true;
  }
  if (!StoreOpen()) {
    RefuseRequest(msg, "the store files are not open");
    return true;
  }
  int p = PositionInGroup(dbNumber);
  ConsolePrintf("\nPrepare buffer to %d", requester);
  int count = RecordCount.load();
  int slots = count < SlotBound() ? count : SlotBound();
  char* buffer = new (std::nothrow) char[size_t(count > 0 ? count : 0) * kKeyEntryRoom + 1];
  if (buffer == nullptr) {
    RefuseRequest(msg, "no room for the key buffer");
    return true;
  }
  ConsolePrintf("\n");
  long length = 0;
  std::string keys;
  for (int s = 0; s < slots; ++s) {
    const ParityRecord* r = RecordAt(s);
    char text[kRecordSize + 1];
    RecordText(reinterpret_cast<const uint8_t*>(r->ParityField), kRecordSize, text);
    length += snprintf(buffer + length, kKeyEntryRoom + 1, "%d %s %s", r->KeyList[p], text, "|");
    char k[16];
    snprintf(k, sizeof k, "%d\t", r->KeyList[p]);
    keys += k;
  }
  ConsolePrintf("%s\n", keys.c_str());
  char reply[kMessageSize];
  Format(MsgKeyBufferPrepared{.count = count, .parts = 1, .length = int(length)}, reply);
  ServerAddress a = LocalEntityAddress(requester);
  if (!SendDatagram(SocketEnvoi.load(), reply, a.IPaddress, a.Port)) {
    ConsolePrintf("\nError in Sending Message %s on the socket - %d", reply, OsLastError());
  }
  ConsolePrintf("Send %d bytes to %d", int(length), requester);
  delete[] buffer;
  return true;
}
