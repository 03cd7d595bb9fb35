/*
 * Carries the steps that a record recovery goes through before and after decoding: find the key's
 * rank and key list, choose the sources, gather their fields, answer the client. A source's index
 * in the SourceList is also its slot in the collection and its row in PositionBuffers and fields,
 * so the list must keep its order from choosing to decoding. StoreGuard covers the look-up alone;
 * CollectionLock is held while the queries go out, released for the wait, and taken again to copy
 * the answers.
 */
#include <cstring>

#include "parity_bucket/base/collection.h"
#include "parity_bucket/base/group_lists.h"
#include "parity_bucket/base/guard.h"
#include "parity_bucket/base/server_state.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/recovery/addresses.h"
#include "parity_bucket/recovery/reask.h"
#include "parity_bucket/recovery/record_steps.h"
#include "platform/console.h"
#include "platform/net.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "wire/message.h"
#include "wire/transport.h"

// Copies what the recovery needs while the read lock is held, so the caller can go on with out
// after the store is free to change. False stands both for a lock that was not obtained and for a
// key that was not found; out is untouched in either case.
bool LookUpRecord(int key, int dbNumber, LocalRecord* out) {
  if (LockForReading(StoreGuard, kInfinite) != kWaitSignalled) return false;
  int rank, slot;
  bool found = FindByKey(key, dbNumber, &rank, &slot);
  if (found) {
    const ParityRecord* r = RecordAt(slot);
    out->Rank = r->Rank;
    out->Slot = slot;
    memcpy(out->KeyList, r->KeyList, sizeof out->KeyList);
    memcpy(out->ParityField, r->ParityField, kRecordSize);
  }
  UnlockReading(StoreGuard);
  return found;
}

namespace {
void Append(SourceList* list, int32_t column, const GroupMember& m) {
  // A source beyond kGroupSize is dropped silently, which keeps Count a valid bound for Entries.
  if (list->Count >= kGroupSize) return;
  RecordSource& s = list->Entries[list->Count++];
  s.Column = column;
  s.Entity = m.NumEntity;
  // Takes the full width of the destination, then forces a terminator, so the address is a proper
  // string even if the group list filled every byte.
  memcpy(s.IPaddress, m.IPaddress, sizeof s.IPaddress);
  s.IPaddress[sizeof s.IPaddress - 1] = '\0';
}

bool Reachable(const RecordSource& s) { return EntityHasPorts(s.Entity) && IsDottedIPv4(s.IPaddress); }
}  // namespace

void AddDataSource(SourceList* list, int position) { Append(list, position, DataBucketMember(position)); }
void AddParitySource(SourceList* list, int level) { Append(list, ParityColumn(level), ParityBucketMember(level)); }

// Appends to sources without clearing it, so the caller passes an empty list, and afterwards
// checks Count, which stays below kGroupSize when too few members are flagged. With dbFlags
// "1011", parityCount 2 and pbFlags "01", the columns are 0, 2, 3 and ParityColumn(1), and missing
// holds 1.
void ChooseSourcesRS(const char* dbFlags, int parityCount, const char* pbFlags, SourceList* sources,
                     int missing[kGroupSize], int* missingCount) {
  *missingCount = 0;
  for (int i = 0; i < kGroupSize; ++i) {
    if (dbFlags[i] == '1') {
      AddDataSource(sources, i);
    } else {
      missing[(*missingCount)++] = i;
    }
  }
  // Data buckets first; parity buckets fill the places that remain.
  for (int l = 0; l < parityCount && sources->Count < kGroupSize; ++l) {
    if (pbFlags[l] == '1') AddParitySource(sources, l);
  }
}

const char* SourceFault(const SourceList& list, const LocalRecord& rec, int localColumn) {
  for (int k = 0; k < list.Count; ++k) {
    const RecordSource& s = list.Entries[k];
    // This bucket's own parity comes from rec, so its entity and address are not needed.
    if (s.Column == localColumn) continue;
    if (s.Column < kGroupSize) {
      if (rec.KeyList[s.Column] == -1) continue;  // no record at the rank: zeros, nobody asked
      // A position that holds a record but lists nobody: serving it as zeros would rebuild
      // a wrong record, so the group lists must name its data bucket.
      if (s.Entity == -1) return "a data bucket that holds the rank is missing from the group lists";
      if (!Reachable(s)) return "a data bucket of the group lists has no usable entity or address";
    } else {
      if (s.Entity == -1) return "a parity bucket source is missing from the group lists";
      if (!Reachable(s)) return "a parity bucket of the group lists has no usable entity or address";
    }
  }
  return nullptr;
}

namespace {
// A lost query or answer costs a short wait and the query again, within kRecordWaitMs.
constexpr AskPacing kRecordPacing = {4, 150, 400, kRecordWaitMs};

// Sends one query and keeps it for asking again; the answer must name tag (its key or rank).
void SendQuery(SlotQueries* queries, int slot, int32_t tag, const char* text, const RecordSource& s) {
  CollectionAskLocked(slot, tag);
  SendSlotQueryLocked(queries, slot, text, s.IPaddress, BasePort(s.Entity));
}

// Query phase under CollectionLock; the number of slots asked of members, or -1 when another
// collection runs.
int AskSourcesLocked(const SourceList& list, const LocalRecord& rec, int localColumn, SlotQueries* queries) {
  // Nothing may be written to the slots before this succeeds, because a running collection is
  // still using them.
  if (!CollectionBeginLocked(kRecordCollection)) return -1;
  ConsolePrintf("\n\n  * Query Phase");
  int asked = 0;
  char query[kMessageSize];
  for (int k = 0; k < list.Count; ++k) {
    const RecordSource& s = list.Entries[k];
    // An empty position counts as answered with zeros: its slot is skipped, not left waiting,
    // since completion needs all kGroupSize slots done.
    if (s.Column < kGroupSize && (s.Entity == -1 || rec.KeyList[s.Column] == -1)) {
      ConsolePrintf("\n Dummy DB %d or Dummy record", s.Column);
      CollectionSkipLocked(k);  // the collection began with zeroed buffers
    } else if (s.Column < kGroupSize) {
      // Data buckets are asked by their own key at this rank, parity buckets further down by the
      // rank itself; the same number is the tag that the answer must carry.
      int key = rec.KeyList[s.Column];
      ++asked;
      ConsolePrintf("\n Asking DB %d to send record with key %d", s.Column, key);
      Format(MsgAskRecordOfData{.asker = ParityLevel.load(), .slot = k, .key = key}, query);
      SendQuery(queries, k, key, query, s);
    } else if (s.Column == localColumn) {
      ConsolePrintf("\n Retreiving record with key %d from local structure", rec.Slot);
      // The field that LookUpRecord copied fills the slot directly, so no datagram goes out for
      // it.
      memcpy(PositionBuffers[k], rec.ParityField, kRecordSize);
      CollectionSkipLocked(k);
    } else {
      ++asked;
      ConsolePrintf("\n Asking PB %d to send record with key %d", s.Column - ParityColumn(0), rec.Rank);
      MsgAskParitySymbols ask{.entity = EntityNumber.load(), .slot = k, .rank = rec.Rank};
      SetWord(ask.address, LocalIpAddress);
      Format(ask, query);
      SendQuery(queries, k, rec.Rank, query, s);
    }
  }
  return asked;
}
}  // namespace

// Expects a list of kGroupSize sources that SourceFault has passed. When every slot was filled
// locally or skipped, asked is 0 and the wait is left out. Fields is written only on kCollected.
CollectResult CollectSources(const SourceList& list, const LocalRecord& rec, int localColumn,
                             uint8_t fields[kGroupSize][kRecordSize]) {
  int asked;
  SlotQueries queries;
  {
    // Held through the whole query phase: an answer that comes back before the last query is
    // sent waits here, so the collection cannot end early.
    Lock lock(CollectionLock);
    asked = AskSourcesLocked(list, rec, localColumn, &queries);
  }
  // Returns before CollectionEndLocked, as the collection that is running belongs to someone else
  // and must not be ended here.
  if (asked < 0) return kCollectBusy;
  // Asked again without a line: the query phase shows what was asked once.
  WaitResult w = asked == 0 ? kWaitSignalled : AwaitAsking(kRecordCollection, &queries, kRecordPacing, nullptr, nullptr);
  Lock lock(CollectionLock);
  bool complete = w == kWaitSignalled && RepliesDone >= kGroupSize;
  if (complete) {
    // The copy comes before CollectionEndLocked and under the same lock, because the next
    // collection zeroes and reuses PositionBuffers.
    for (int k = 0; k < kGroupSize; ++k) memcpy(fields[k], PositionBuffers[k], kRecordSize);
  }
  CollectionEndLocked();
  if (complete) return kCollected;
  return w == kWaitStopped ? kCollectStopped : kCollectTimedOut;
}

void SendRecoveredRecord(int key, const uint8_t field[kRecordSize], int clientPort, const char* clientIp) {
  char text[kRecordSize + 1];
  // The record is sent as text up to its first zero byte: "abc" followed by zeros gives n = 3. A
  // field with no zero byte gives n = kRecordSize, and the extra byte of text holds the
  // terminator.
  size_t n = strnlen(reinterpret_cast<const char*>(field), kRecordSize);
  memcpy(text, field, n);
  text[n] = '\0';
  char reply[kMessageSize];
  MsgRecoveredRecord recovered{.key = key};
  SetWord(recovered.data, text);
  Format(recovered, reply);
  if (!SendDatagram(SocketEnvoi.load(), reply, clientIp, ClientReplyPort(clientPort)))
    ConsolePrintf("\nError in Sending data on the socket - %d", OsLastError());
  ConsolePrintf("\n Sending (%s)\n to client [%d, %s]", reply, clientPort, clientIp);
}

// The answer has the same message type as a recovered record, so only the text "NotFound" tells
// the client the difference. The closing console line is printed here, while after
// SendRecoveredRecord it is left to the caller.
void ReplyNotFound(int key, int clientPort, const char* clientIp) {
  char reply[kMessageSize];
  MsgRecoveredRecord recovered{.key = key};
  SetWord(recovered.data, "NotFound");
  Format(recovered, reply);
  if (!SendDatagram(SocketEnvoi.load(), reply, clientIp, ClientReplyPort(clientPort)))
    ConsolePrintf("\nError in Sending data on the socket - %d", OsLastError());
  ConsolePrintf("\n >> Key %d not found!", key);
  ConsolePrintf("%s", kRecoveryEnd);
}

// On false the client has already had its "NotFound", so the caller must just return and send
// nothing more.
bool DetermineRank(int key, int dbNumber, int clientPort, const char* clientIp, LocalRecord* out) {
  ConsolePrintf("\n\n  * Rank Determination");
  if (!LookUpRecord(key, dbNumber, out)) {
    ReplyNotFound(key, clientPort, clientIp);
    return false;
  }
  ConsolePrintf("\n The record belongs to Parity Record with key %d", out->Rank);
  return true;
}

// Checks the list before any query is sent. On false, outcome is set and the client has been sent
// nothing; on true, outcome is left as it was.
bool GatherSourceFields(int key, const SourceList& list, const LocalRecord& rec, int localColumn,
                        const char* lateLine, uint8_t fields[kGroupSize][kRecordSize], RecordOutcome* outcome) {
  if (const char* why = SourceFault(list, rec, localColumn)) {
    PrintNotRecovered(key, why);
    *outcome = kRecordRefused;
    return false;
  }
  switch (CollectSources(list, rec, localColumn, fields)) {
    case kCollected:
      return true;
    case kCollectBusy:
      PrintNotRecovered(key, "another collection of answers is running");
      *outcome = kRecordRefused;
      return false;
    case kCollectTimedOut:
      ConsolePrintf("%s", lateLine);
      *outcome = kRecordTimedOut;
      return false;
    // A stopping server prints no line and shares the outcome of a timeout.
    case kCollectStopped:
      break;
  }
  *outcome = kRecordTimedOut;
  return false;
}

// Reports on the console only; the client gets no reply.
void PrintNotRecovered(int key, const char* why) {
  ConsolePrintf("\n >> Key %d not recovered: %s", key, why);
  ConsolePrintf("%s", kRecoveryEnd);
}
