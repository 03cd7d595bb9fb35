#include "parity_bucket/runtime/store_requests.h"

#include <cstring>

#include "parity_bucket/base/guard.h"
#include "parity_bucket/base/rank_turns.h"
#include "parity_bucket/base/request_text.h"
#include "parity_bucket/base/server_state.h"
#include "parity_bucket/creation/whole.h"
#include "parity_bucket/recovery/report_tails.h"
#include "parity_bucket/store/store.h"
#include "platform/console.h"
#include "platform/net.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "wire/delivery.h"
#include "wire/message.h"
#include "wire/report_tag.h"
#include "wire/transport.h"

namespace {
// The store files are open; otherwise the request is refused with one line.
bool StoreThere(const char* msg) {
  if (StoreOpen()) return true;
  RefuseRequest(msg, "the store files are not open");
  return false;
}

// The store is there and the message names a rank and a data bucket it can hold.
bool StoreTakes(const char* msg, int rank, int dbNumber) {
  if (rank < 0 || rank >= kMaxSlots) {
    RefuseRequest(msg, "rank outside the record file");
    return false;
  }
  if (dbNumber < 0) {
    RefuseRequest(msg, "negative data bucket number");
    return false;
  }
  return StoreThere(msg);
}

// A change that the store could not keep for want of room (its files cannot grow: a full disk),
// after the guard is given back: refused with one line and never confirmed, so that the data
// bucket never tells its client that the change is safe.
void RefuseUnkept(const char* msg) {
  RefuseRequest(msg, "the store cannot grow, the change is not kept");
  DeliveryNotApplied();
}

// A data word as the store's 100-byte field: its bytes, then zeros.
void DataField(const char* word, uint8_t field[kRecordSize]) {
  memset(field, 0, kRecordSize);
  memcpy(field, word, strnlen(word, kDataWordSize));
}

// The writers run with StoreGuard held; a worker stopped while it waits leaves the store alone.
bool LockStore() { return LockForWriting(StoreGuard, kInfinite) == kWaitSignalled; }

// A writer of one rank: its turn among the messages of that rank (arrival order), then the
// guard. False, and nothing held, when the worker is stopped meanwhile.
bool LockRank() {
  if (!BeginRankTurn()) return false;
  if (LockStore()) return true;
  EndRankTurn();
  return false;
}

// The guard is given back before the turn: the rank's next message then finds it free.
void UnlockRank() {
  UnlockWriting(StoreGuard);
  EndRankTurn();
}

// A data bucket's report in its rank's turn, the guard held: false (guard and turn given back)
// when this very report was applied before (report_tails.h), which then changes nothing.
bool TakeReport(const char* msg, int dbNumber) {
  if (TailTake(dbNumber, msg)) return true;
  UnlockRank();
  ConsoleRequestTrace("\n Report of data bucket %d applied before: %s", dbNumber, PrintableText(msg).s);
  return false;
}

void PrintDelta(const uint8_t delta[kRecordSize]) {
  static const char kHex[] = "0123456789abcdef";
  char line[32 + 5 * kFieldSymbols];
  int n = snprintf(line, sizeof line, "\nDelta Data Received:  ");
  for (int k = 0; k < kFieldSymbols; k++) {
    unsigned s = delta[2 * k] | delta[2 * k + 1] << 8;
    line[n++] = kHex[s >> 12];
    line[n++] = kHex[(s >> 8) & 15];
    line[n++] = kHex[(s >> 4) & 15];
    line[n++] = kHex[s & 15];
    line[n++] = ' ';
  }
  ConsoleWrite(line, (size_t)n);
}
}  // namespace

bool HandlePrintStore(const char* msg) {
  if (!StoreThere(msg)) return true;
  ListStore();
  return true;
}

bool HandlePrintDirectory(const char* msg) {
  if (!StoreThere(msg)) return true;
  ListDirectory();
  return true;
}

bool HandleResetStore(const char* msg) {
  if (!StoreThere(msg)) return true;
  if (!LockStore()) return true;
  ResetStore();
  ResetTails();
  UnlockWriting(StoreGuard);
  return true;
}

bool HandleContentsMark(const char* msg, const MsgContentsMark& m) {
  uint64_t incarnation = 0;
  if (!ParseIncarnation(m.incarnation, &incarnation) || m.number < 0) {
    RefuseRequest(msg, "the incarnation and the report number must be numbers");
    return true;
  }
  if (!WholeCreationAsked(m.bucket)) {
    RefuseRequest(msg, "no creation asked that data bucket for its contents");
    return true;
  }
  TailStartAt(m.bucket, incarnation, (uint32_t)m.number);
  return true;
}

bool HandleParityInsert(const char* msg, const MsgParityInsert& m) {
  if (!StoreTakes(msg, m.rank, m.bucket)) return true;
  ConsoleRequestTrace("\n Insert PR: %s", PrintableText(msg).s);
  uint8_t data[kRecordSize];
  DataField(m.data, data);
  if (!LockRank()) return true;
  if (!TakeReport(msg, m.bucket)) return true;
  bool unkept = !InsertDataRecord(m.rank, m.bucket, m.key, data) && StoreLackedRoom();
  UnlockRank();
  if (unkept) {
    TailGiveBack(m.bucket, msg);
    RefuseUnkept(msg);
  }
  return true;
}

bool HandleParityDelta(const char* msg, const MsgParityDelta& m) {
  int rank = m.rank, key = m.key, dbNumber = m.bucket, ack = m.ack, entity = m.entity;
  const char* ip = m.address;
  const uint8_t* delta = m.delta;
  if (!PayloadFits(m.deltaOffset)) {
    RefuseRequest(msg, "payload offset outside the message");
    return true;
  }
  if (ack != 0 && !EntityHasPorts(entity)) {
    RefuseRequest(msg, "the entity to acknowledge has no ports");
    return true;
  }
  if (!StoreTakes(msg, rank, dbNumber)) return true;
  ConsoleRequestTrace("\nUpdate from DB %d (Key %d, Rank %d)", dbNumber, key, rank);
  PrintDelta(delta);
  char reply[kMessageSize];
  if (ack != 0) {
    MsgAckUpdate a;
    a.key = key;
    Format(a, reply);
  }
  if (!LockRank()) return true;
  if (!TakeReport(msg, dbNumber)) return true;
  ApplyDelta(rank, dbNumber, delta);
  // Only a delta that opens a record during a creation can need the store to grow.
  bool unkept = StoreLackedRoom();
  // The record is updated, which is all that the acknowledgement says: it leaves once the guard
  // and the turn are given back, so that no writer waits for a send (a loopback send wakes the
  // receiver while the sender holds the guard) nor for the console.
  UnlockRank();
  if (unkept) {
    TailGiveBack(dbNumber, msg);
    RefuseUnkept(msg);
    return true;
  }
  if (ack == 0) return true;
  bool sent = SendDatagram(SocketEnvoi.load(), reply, ip, BasePort(entity));
  int sendError = sent ? 0 : OsLastError();
  ConsoleRequestTrace("\nSend AckUpdateParityRecord to %d %s", entity, ip);
  if (!sent) ConsolePrintf("\nError in Sending data on the socket - %d", sendError);
  return true;
}

bool HandleParityDelete(const char* msg, const MsgParityDelete& m) {
  if (!StoreTakes(msg, m.rank, m.bucket)) return true;
  ConsoleRequestTrace("\n Delete PR: %s", PrintableText(msg).s);
  uint8_t data[kRecordSize];
  DataField(m.data, data);
  if (!LockRank()) return true;
  if (!TakeReport(msg, m.bucket)) return true;
  // In the rank's turn: an insert of the rank that arrived before raises MaxRank first.
  MaxRank[PositionInGroup(m.bucket)].store(m.highestRank);
  DeleteDataRecord(m.rank, m.bucket, m.key, data);
  UnlockRank();
  return true;
}

bool HandleRebuiltParityRecord(const char* msg, const MsgRebuiltParityRecord& m) {
  int rank = m.rank;
  if (!StoreTakes(msg, rank, 0)) return true;
  if (!LockRank()) return true;
  // The entity number is taken only with a record that the store took: a refused message
  // changes nothing.
  bool stored = InsertRebuiltRecord(rank, m.keys, m.parity);
  if (stored) ConfirmedEntityNumber.store(m.entity);
  bool unkept = !stored && StoreLackedRoom();
  UnlockRank();
  if (unkept) RefuseUnkept(msg);
  return true;
}

bool HandleSendRecordRange(const char* msg, const MsgRecordRangeOfParity& m) {
  int first = m.first, last = m.last, tag = m.tag, entity = m.entity;
  if (!EntityHasPorts(entity)) {
    RefuseRequest(msg, "the requesting entity has no ports");
    return true;
  }
  if (!StoreTakes(msg, first, 0)) return true;
  SendRecordRange(entity, m.address, first, last, tag, ConfirmedEntityNumber.load());
  return true;
}
