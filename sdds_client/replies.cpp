#include "sdds_client/replies.h"

#include <cstring>

#include "platform/console.h"
#include "platform/thread.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "protocol/server_table.h"
#include "sdds_client/bulk.h"
#include "sdds_client/image.h"
#include "sdds_client/messaging.h"
#include "sdds_client/state.h"
#include "wire/fields.h"
#include "wire/message.h"

namespace {
// Reads the fields of M; true when at least `needed` of them were read (*status tells how many).
// A message that lacks a field it needs is ignored with one line: nothing is taken from a
// missing field.
template <class M>
bool ReadNeeded(const char* msg, int needed, M* m, ParseStatus* status) {
  Parse(msg, m, status);
  if (status->count >= needed) return true;
  ConsolePrintf("\n Message %d ignored: %s", M::kId, status->why);
  return false;
}
template <class M>
bool ReadNeeded(const char* msg, int needed, M* m) {
  ParseStatus status;
  return ReadNeeded(msg, needed, m, &status);
}

void Acknowledgement(const char* msg) {
  MsgAckAdjust m;
  ParseStatus st;
  if (!ReadNeeded(msg, 5, &m, &st)) return;
  int j = m.seen, key = m.key, a = m.addressed, zone = m.zone;
  EventSet(AckEvent);
  // The answering bucket's own number follows the zone (the addressed one stands before it).
  AckZone(key, zone, st.count >= 6 ? m.bucket : a);
  if (j == -1) return;
  if (st.count < 8) {
    ConsolePrintf("\n Message 11 without its image fields (%s): image not adjusted", st.why);
    return;
  }
  AdjustImage(a, j, m.bucket, m.entity, m.address);
}

void SearchReply(const char* msg) {
  MsgSearchReply m;
  if (!ReadNeeded(msg, 4, &m)) return;
  if (strcmp(m.data, "NotFound") == 0) {
    ConsolePrintf("\nRecord with Key-field %d is Not Found.", m.key);
  } else {
    ConsolePrintf("\nKey: %d", m.key);
    ConsolePrintf("\nData: %s", m.data);
    ConsolePrintf("\nFrom Data Bucket: %d", m.bucket);
  }
  // Raised once the answer is printed, so that what the waiting operation prints comes after
  // it; a late answer of an earlier look-up must not end the wait of a later one.
  if (AwaitedSearchKey.load() == (int64_t)m.key) {
    KeepAnswer(m.data, m.bucket);
    EventSet(SearchReplyEvent);
  } else if (AwaitedRecoveryKey.load() == (int64_t)m.key) {
    // After an alert, the coordinator passes the search on to a bucket that holds the key and
    // serves: its answer ends the wait as a recovered record would.
    KeepAnswer(m.data, m.bucket < 0 ? 0 : m.bucket);
    EventSet(RecordRecoveredEvent);
  }
}

void AvailabilityReport(const char* msg) {
  MsgAvailability m;
  if (!ReadNeeded(msg, 4, &m)) return;
  int group = m.group, data = m.data, parity = m.parity, level = m.level;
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
  MsgRecoveredRecord m;
  if (!ReadNeeded(msg, 2, &m)) return;
  ConsolePrintf("\nReply: %s", msg);
  ConsolePrintf("\nKey: %d", m.key);
  ConsolePrintf("\nData: %s", m.data);
  RecoveredReplies.fetch_add(1);
  // A look-up that alerted the coordinator waits for this record to print its timings; a late
  // record of an earlier look-up must not end the wait of a later one.
  if (AwaitedRecoveryKey.load() == (int64_t)m.key) {
    KeepAnswer(m.data, -1);
    EventSet(RecordRecoveredEvent);
  }
}

void TimedRunEnd() {
  int32_t elapsed = NowMs() - RecoveryStartTime.load();
  ThreadSleepMs(100);  // lets a record handled by the other worker print first
  ConsolePrintf("\n %d Data Records Recovered in %d(ms).", RecoveredReplies.load(), elapsed);
}

void RegistrationDone(const char* msg) {
  MsgRegistrationDone m;
  if (!ReadNeeded(msg, 1, &m)) return;
  if (!EntityHasPorts(m.entity)) {
    ConsolePrintf("\n Message 84 ignored: entity number %d has no ports (0 to %d)", m.entity, kMaxClientEntity);
    return;
  }
  EntityNumber.store(m.entity);
  ListenPort.store(EntityPort(m.entity));
  RestartMessaging(ListenPort.load());
  EventSet(RegistrationEvent);
}

void ServerMoved(const char* msg) {
  MsgServerMovedClient m;
  if (!ReadNeeded(msg, 2, &m)) return;
  int a = m.lost, b = m.spare;
  // Server a now runs on server b's machine: entry b is copied onto entry a.
  if (MoveServer(b, a)) ConsolePrintf("\n Server %d is on machine %d ", a, b);
}
void ReleaseZone(const char* msg) {
  MsgReleaseZone m;
  if (ReadNeeded(msg, 2, &m)) ReleaseZoneByMessage(m.zone);
}

void AddressingTable(const char* msg) {
  MsgAddressingTable m;
  ParseStatus st;
  if (!ReadNeeded(msg, 2, &m, &st)) return;
  ApplyAddressingTable(msg, st.end, m.count, m.first);
  LastTableCount.store(m.count);
  TablesReceived.fetch_add(1);
  EventSet(TableEvent);
}
}  // namespace

void HandleReply(const char* msg) {
  int id = 0;
  bool known = ReadMessageId(msg, &id);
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
      ReleaseZone(msg);
      return;
    case kMsgRegistrationDone:
      RegistrationDone(msg);
      return;
    case kMsgAddressingTable:
      AddressingTable(msg);
      return;
    default:
      ConsolePrintf("\nUnimplemented Option.");
      ConsolePrintf("\n %s", msg);
      return;
  }
}
