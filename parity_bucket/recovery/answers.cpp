/*
 * Checks incoming messages, then either answers a peer from the store or files a payload with the
 * running collection. An ask goes from HandleAskParity to SendParitySymbols, which copies the
 * parity field out under the reader's guard and sends one datagram. The two answer handlers meet
 * in AcceptPositionReply, which does its checks, copy and count under one hold of CollectionLock.
 * The handlers return true for refused messages too, so their result does not tell whether
 * anything was served or stored.
 */
#include "parity_bucket/recovery/answers.h"

#include <cstring>

#include "parity_bucket/base/collection.h"
#include "parity_bucket/base/guard.h"
#include "parity_bucket/base/request_text.h"
#include "parity_bucket/base/server_state.h"
#include "parity_bucket/recovery/addresses.h"
#include "parity_bucket/store/directory.h"
#include "platform/console.h"
#include "platform/net.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "wire/message.h"
#include "wire/transport.h"

bool AcceptPositionReply(const uint8_t data[kRecordSize], int slot, int32_t tag) {
  Lock lock(CollectionLock);
  CollectionOwner owner = CollectionOwnerNow;
  if (owner != kRecordCollection && owner != kBucketCollection) return false;
  // The slot is tested before it indexes PositionBuffers: a slot that is not awaited, or whose tag
  // names another key or rank, leaves here with the buffers untouched.
  if (!CollectionAwaitsLocked(owner, slot) || !CollectionTagFitsLocked(slot, tag)) return false;
  // The bytes go in before the slot is counted, because the fourth count sets CollectionEvent and
  // the buffers must be whole by then.
  memcpy(PositionBuffers[slot], data, kRecordSize);
  return CollectionAnswerLocked(owner, slot);
}

void SendParitySymbols(int rank, int slot, int requesterEntity, const char* requesterIp) {
  uint8_t field[kRecordSize] = {};
  // The directory is read as the guard's reader: a writer may be growing the record file or
  // splitting a chain. A rank the store does not hold answers as zeros, the parity of no record.
  if (LockForReading(StoreGuard, kInfinite) != kWaitSignalled) return;
  int found = FindByRank(rank);
  if (found >= 0) memcpy(field, RecordAt(found)->ParityField, kRecordSize);
  // The field is already copied out, so formatting and sending keep no writer waiting.
  UnlockReading(StoreGuard);

  char answer[kMessageSize];
  // Slot and rank go back as they came: the asker matches them as slot and tag.
  MsgParityFieldAnswer a{.entity = ConfirmedEntityNumber.load(), .slot = slot, .rank = rank};
  memcpy(a.data, field, kRecordSize);
  if (Format(a, answer) == 0) {
    ConsolePrintf("\n Answer to PB %d not sent: its text does not leave room for the payload", requesterEntity);
    return;
  }
  if (!SendDatagram(SocketEnvoi.load(), answer, requesterIp, BasePort(requesterEntity)))
    ConsolePrintf("\nError in Sending data on the socket - %d", OsLastError());
}

bool HandleAskParity(const char* msg, const MsgAskParitySymbols& m) {
  int entity = m.entity, slot = m.slot, rank = m.rank;
  const char* ip = m.address;
  if (!EntityHasPorts(entity)) {
    RefuseRequest(msg, "the requesting entity has no ports");
  } else if (!IsDottedIPv4(ip)) {
    RefuseRequest(msg, "the requester's address is not a dotted IPv4 address");
  } else if (slot < 0 || slot >= kGroupSize) {
    static_assert(kGroupSize == 4, "the refusal names the slots");
    RefuseRequest(msg, "slot outside 0 to 3");
  } else if (!StoreOpen()) {
    RefuseRequest(msg, "the store files are not open");
  } else {
    SendParitySymbols(rank, slot, entity, ip);
  }
  return true;
}

bool HandleRecordAnswer(const char* msg, const MsgRecordAnswer& m) {
  int slot = m.slot, key = m.key;
  // The record as the store holds data: the token, then zero bytes.
  uint8_t data[kRecordSize] = {};
  // The token may fill its word with no terminator, hence the bounded length. A token of 3
  // characters gives 3 bytes and 97 zeros.
  memcpy(data, m.data, strnlen(m.data, kDataWordSize));
  if (!AcceptPositionReply(data, slot, key)) RefuseRequest(msg, "no running recovery awaits this slot");
  return true;
}

bool HandleParityFieldAnswer(const char* msg, const MsgParityFieldAnswer& m) {
  int entity = m.entity, slot = m.slot, rank = m.rank;
  // The text runs into the payload unterminated: the lines name the fields, not the text.
  if (!PayloadFits(m.dataOffset)) {
    ConsolePrintf("\nMessage refused, payload offset %d outside the message: answer of PB %d for rank %d",
                  m.dataOffset, entity, rank);
  } else if (!AcceptPositionReply(m.data, slot, rank)) {
    ConsolePrintf("\nMessage refused, no running recovery awaits slot %d: answer of PB %d for rank %d", slot,
                  entity, rank);
  }
  return true;
}
