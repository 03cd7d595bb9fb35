#include "sdds_client/replies.h"

#include <cstring>

#include "platform/console.h"
#include "platform/thread.h"
#include "sdds_client/bulk.h"
#include "sdds_client/image.h"
#include "sdds_client/messaging.h"
#include "sdds_client/state.h"
#include "wire/catalogue.h"
#include "wire/fields.h"
#include "wire/message.h"
#include "wire/server_table.h"

namespace {
// Reads the fields of layout; true when at least `needed` of them were read. A message that
// lacks a field it needs is ignored with one line: nothing is taken from a missing field.
bool ReadNeeded(const char* msg, int id, const char* layout, int needed, MessageFields* f) {
  ReadFields(msg, layout, f);
  if (f->count >= needed) return true;
  ConsolePrintf("\n Message %d ignored: %s", id, f->why);
  return false;
}

void Acknowledgement(const char* msg) {
  MessageFields f;
  if (!ReadNeeded(msg, kMsgAckWithAdjustment, kLayoutAckAdjust, 5, &f)) return;
  int j = f.num[1], key = f.num[2], a = f.num[3], zone = f.num[4];
  EventSet(AckEvent);
  // The answering bucket's own number follows the zone (the addressed one stands before it).
  AckZone(key, zone, f.count >= 6 ? f.num[5] : a);
  if (j == -1) return;
  if (f.count < 8) {
    ConsolePrintf("\n Message 11 without its image fields (%s): image not adjusted", f.why);
    return;
  }
  AdjustImage(a, j, f.num[5], f.num[6], f.word[7]);
}

void SearchReply(const char* msg) {
  MessageFields f;
  if (!ReadNeeded(msg, kMsgSearchReply, kLayoutSearchReply, 4, &f)) return;
  if (strcmp(f.word[0], "NotFound") == 0) {
    ConsolePrintf("\nRecord with Key-field %d is Not Found.", f.num[2]);
  } else {
    ConsolePrintf("\nKey: %d", f.num[2]);
    ConsolePrintf("\nData: %s", f.word[0]);
    ConsolePrintf("\nFrom Data Bucket: %d", f.num[3]);
  }
  // Raised once the answer is printed, so that what the waiting operation prints comes after
  // it; a late answer of an earlier look-up must not end the wait of a later one.
  if (AwaitedSearchKey.load() == (int64_t)f.num[2]) {
    KeepAnswer(f.word[0], f.num[3]);
    EventSet(SearchReplyEvent);
  } else if (AwaitedRecoveryKey.load() == (int64_t)f.num[2]) {
    // After an alert, the coordinator passes the search on to a bucket that holds the key and
    // serves: its answer ends the wait as a recovered record would.
    KeepAnswer(f.word[0], f.num[3] < 0 ? 0 : f.num[3]);
    EventSet(RecordRecoveredEvent);
  }
}

void AvailabilityReport(const char* msg) {
  MessageFields f;
  if (!ReadNeeded(msg, kMsgSendSlice, kLayoutAvailability, 4, &f)) return;
  int group = f.num[0], data = f.num[1], parity = f.num[2], level = f.num[3];
  ConsolePrintf("\nScan Failure for Group %d", group);
  if (data == 0 && parity == 0) {
    ConsolePrintf("\nAll Buckets are OK.");
    return;
  }
  ConsolePrintf("\nUnavailable %d Data Buckets", data);
  ConsolePrintf("\nUnavailable %d Parity Buckets", parity);
  if ((int64_t)level - data - parity < 0) {
    ConsolePrintf("\nCatastrophic Failure");
    ConsolePrintf("\nThe level of availability of group %d is %d", group, level);
  } else {
    ConsolePrintf("\nRecovery is in process ...");
  }
}

void RecoveredRecord(const char* msg) {
  MessageFields f;
  if (!ReadNeeded(msg, kMsgRecoveredRecord, kLayoutRecoveredRecord, 2, &f)) return;
  ConsolePrintf("\nReply: %s", msg);
  ConsolePrintf("\nKey: %d", f.num[0]);
  ConsolePrintf("\nData: %s", f.word[1]);
  RecoveredReplies.fetch_add(1);
  // A look-up that alerted the coordinator waits for this record to print its timings; a late
  // record of an earlier look-up must not end the wait of a later one.
  if (AwaitedRecoveryKey.load() == (int64_t)f.num[0]) {
    KeepAnswer(f.word[1], -1);
    EventSet(RecordRecoveredEvent);
  }
}

void TimedRunEnd() {
  int32_t elapsed = NowMs() - RecoveryStartTime.load();
  ThreadSleepMs(100);  // lets a record handled by the other worker print first
  ConsolePrintf("\n %d Data Records Recovered in %d(ms).", RecoveredReplies.load(), elapsed);
}

void RegistrationDone(const char* msg) {
  MessageFields f;
  if (!ReadNeeded(msg, kMsgRegistrationDone, kLayoutRegistrationDone, 1, &f)) return;
  if (!EntityHasPorts(f.num[0])) {
    ConsolePrintf("\n Message 84 ignored: entity number %d has no ports (0 to %d)", f.num[0], kMaxClientEntity);
    return;
  }
  EntityNumber.store(f.num[0]);
  ListenPort.store(EntityPort(f.num[0]));
  RestartMessaging(ListenPort.load());
  EventSet(RegistrationEvent);
}

void ServerMoved(const char* msg) {
  MessageFields f;
  if (!ReadNeeded(msg, kMsgServerMoved, kLayoutServerMovedClient, 2, &f)) return;
  int a = f.num[0], b = f.num[1];
  // Server a now runs on server b's machine: entry b is copied onto entry a.
  if (MoveServer(b, a)) ConsolePrintf("\n Server %d is on machine %d ", a, b);
}
}  // namespace

void HandleReply(const char* msg) {
  int id = 0;
  bool known = ReadMessageId(msg, &id);
  MessageFields f;
  switch (known ? id : -1) {
    case kMsgServerMoved:
      ServerMoved(msg);
      return;
    case kMsgAckWithAdjustment:
      Acknowledgement(msg);
      return;
    case kMsgSearchReply:
      SearchReply(msg);
      return;
    case kMsgSendSlice:
      AvailabilityReport(msg);
      return;
    case kMsgRecoveredRecord:
      RecoveredRecord(msg);
      return;
    case kMsgTimedRunEnd:
      TimedRunEnd();
      return;
    case kMsgReleaseZone:
      if (ReadNeeded(msg, kMsgReleaseZone, kLayoutReleaseZone, 2, &f)) ReleaseZoneByMessage(f.num[1]);
      return;
    case kMsgRegistrationDone:
      RegistrationDone(msg);
      return;
    case kMsgAddressingTable:
      if (ReadNeeded(msg, kMsgAddressingTable, kLayoutAddressingTable, 2, &f)) {
        ApplyAddressingTable(msg, f.end, f.num[0], f.num[1]);
        LastTableCount.store(f.num[0]);
        TablesReceived.fetch_add(1);
        EventSet(TableEvent);
      }
      return;
    default:
      ConsolePrintf("\nUnimplemented Option.");
      ConsolePrintf("\n %s", msg);
      return;
  }
}
