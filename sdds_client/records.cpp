/*
 * Turns one insert, update, delete or look-up into a request to the bucket that ComputeAddress
 * gives, then blocks the caller until the outcome is known. Inserts and updates wait on a send
 * zone; a look-up waits on an event that the worker threads raise in HandleReply, after they have
 * kept the answer for TakeAnswer. A delete has no answer of its own and is judged by look-ups
 * before and after it. An insert, update or look-up left without an answer alerts the coordinator.
 * The awaited keys and the kept answer are shared by the whole client, so look-ups must run one at
 * a time.
 */
#include "sdds_client/records.h"

#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "sdds_client/bulk.h"
#include "sdds_client/image.h"
#include "sdds_client/messaging.h"
#include "sdds_client/state.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
// The Scan Messages Thread gives a zone up at its first scan after the second re-sending.
constexpr int kZoneWaitMs = kZoneGiveUpMs + 5000;
// A delete's confirming look-up may overtake the delete at the bucket: it looks again.
constexpr int kConfirmTries = 3;
constexpr int kConfirmPauseMs = 100;

// knownLost: sent instead of a search, with the mark that says so.
void Alert(int a, int32_t key, bool knownLost = false) {
  char buffer[kMessageSize] = {};
  if (knownLost) {
    MsgKnownLossAlert m{.group = GroupOf(a), .bucket = a, .key = key, .port = (int)ListenPort.load()};
    SetWord(m.address, LocalIpAddress), SetWord(m.mark, kLostMark);
    Format(m, buffer);
  } else {
    MsgPossibleFailure m{.group = GroupOf(a), .bucket = a, .key = key, .port = (int)ListenPort.load()};
    SetWord(m.address, LocalIpAddress);
    Format(m, buffer);
  }
  // The alert goes to entry 0, not to bucket a, which may be down; a travels inside the message.
  SendToEntryZero(buffer);
}

// An insert or update in a send zone, until it is answered or given up.
RecordResult SendInZone(int id, int32_t key, const char* data) {
  RecordResult r;
  int a = ComputeAddress(kFileName, key);
  int zone = TakeZone();
  char buffer[kMessageSize] = {};
  if (id == kMsgClientInsert) {
    // seen leaves as -1, the value at which Acknowledgement stops before adjusting the image.
    MsgClientInsert m{.forwards = 0, .seen = -1, .addressed = a, .reserved = 20, .key = key, .zone = zone,
                      .port = (int)ListenPort.load()};
    SetWord(m.data, data), SetWord(m.flag, kFlagWord), SetWord(m.address, LocalIpAddress);
    Format(m, buffer);
  } else {
    MsgClientUpdate m{.forwards = 0, .seen = -1, .addressed = a, .reserved = 20, .key = key, .ack = 1, .zone = zone,
                      .port = (int)ListenPort.load()};
    SetWord(m.data, data), SetWord(m.address, LocalIpAddress);
    Format(m, buffer);
  }
  int32_t start = NowMs();
  // The zone is filled before the request leaves, because a worker may handle the acknowledgement
  // before SendRequest returns.
  uint32_t fill = FillZone(buffer, zone, a, key);
  SendRequest(buffer, a);
  ZoneEnd end = WaitZone(zone, fill, kZoneWaitMs, &r.bucket);
  if (end == kZoneAcknowledged) {
    r.outcome = kDone;
  } else if (end == kZoneReleased) {
    r.outcome = kNotFound;  // 77 answers an update with acknowledgement only for a missing key
  } else {
    r.outcome = kNoAnswer;
    r.waitedMs = NowMs() - start;
    Alert(r.bucket, key);
  }
  return r;
}

// Message 4 to the key's bucket and the wait for its 12; false on time-out.
bool AskBucket(int32_t key, int a, RecordResult* r) {
  char buffer[kMessageSize] = {};
  MsgClientSearch search{.forwards = 0, .seen = -1, .addressed = a, .reserved = 20, .key = key,
                         .port = (int)ListenPort.load()};
  SetWord(search.address, LocalIpAddress);
  Format(search, buffer);
  // Awaited and reset before the request leaves, so that an answer that comes at once is kept.
  AwaitedSearchKey.store(key);
  EventReset(SearchReplyEvent);
  SendRequest(buffer, a);
  bool answered = EventWait(SearchReplyEvent, kSearchWaitMs) == kWaitSignalled;
  AwaitedSearchKey.store(kNoAwaitedKey);
  // On a time-out r is left untouched, so the caller sets the outcome itself.
  if (!answered) return false;
  TakeAnswer(r->data, &r->bucket);
  r->outcome = strcmp(r->data, "NotFound") == 0 ? kNotFound : kFound;
  // The word NotFound is the bucket's answer, not a record, so it is not left in the result.
  if (r->outcome == kNotFound) r->data[0] = '\0';
  return true;
}
}  // namespace

int ExitStatus(Outcome outcome) {
  switch (outcome) {
    case kDone:
    case kFound:
      return 0;
    case kNotFound:
      return 1;
    case kRefused:
      return 2;
    default:
      return 3;
  }
}

RecordResult InsertKey(int32_t key, const char* data) { return SendInZone(kMsgClientInsert, key, data); }

RecordResult UpdateKey(int32_t key, const char* data) { return SendInZone(kMsgClientUpdate, key, data); }

RecordResult LookUpKey(int32_t key, bool recover) {
  RecordResult r;
  int32_t queryTime = NowMs();
  int a = ComputeAddress(kFileName, key);
  r.bucket = a;
  r.knownLost = BucketMarkedLost(a);
  if (r.knownLost) {
    // The result goes back with its default kNoAnswer and no time waited, and no alert is sent.
    if (!recover) return r;
    // The coordinator has found the bucket lost: a search would only wait out its time-out.
    ConsolePrintf("\n Data Bucket %d is lost: the record is read through its parity", a);
  } else {
    if (AskBucket(key, a, &r)) return r;
    ConsolePrintf("\n Search Time-out Elapsed, ");
    ConsolePrintf("\n Alerting the Coordinator, possible failure of Data Bucket %d", a);
  }
  int32_t alertTime = NowMs();
  r.outcome = kNoAnswer;
  r.bucket = a;
  // After a search that timed out this is about 2000 ms; for a bucket marked lost it is near 0, as
  // nothing was waited for yet.
  r.waitedMs = alertTime - queryTime;
  // TimedRunEnd in the replies measures its elapsed time from this value.
  RecoveryStartTime.store(alertTime);
  // Reset before the alert leaves, so that a record recovered at once is not missed.
  EventReset(RecordRecoveredEvent);
  // Set before the alert leaves: the workers drop a recovered record from the wait when its key is
  // not the awaited one.
  AwaitedRecoveryKey.store(key);
  Alert(a, key, r.knownLost);
  // Without recover the alert has still been sent, but the wait is skipped and the look-up ends as
  // kNoAnswer.
  bool recovered = recover && EventWait(RecordRecoveredEvent, kRecoveryWaitMs) == kWaitSignalled;
  AwaitedRecoveryKey.store(kNoAwaitedKey);
  if (!recovered) {
    // A bucket marked lost had no search to time, so the wait for recovery is reported instead,
    // about 4000 ms.
    if (r.knownLost) r.waitedMs = NowMs() - alertTime;
    return r;
  }
  int32_t now = NowMs();
  ConsolePrintf("\n Time to Recover Record = %d sec", now - alertTime);
  ConsolePrintf("\n Time to Get Reply = %d sec", now - queryTime);
  int from;
  TakeAnswer(r.data, &from);
  // A bucket that holds the key (its 12), or the parity (52, from -1).
  r.recovered = from < 0;
  // SearchReply turns a negative bucket into 0, so only a record from the parity arrives as -1;
  // r.bucket then keeps the computed address.
  if (from >= 0) r.bucket = from;
  r.outcome = strcmp(r.data, "NotFound") == 0 ? kNotFound : kFound;
  if (r.outcome == kNotFound) r.data[0] = '\0';
  return r;
}

RecordResult DeleteKey(int32_t key) {
  RecordResult before = LookUpKey(key, false);
  // A missing key, a silent bucket and a lost one all end here, before any delete is sent.
  if (before.outcome != kFound) return before;
  char buffer[kMessageSize] = {};
  int a = ComputeAddress(kFileName, key);
  MsgClientDelete del{.forwards = 0, .seen = -1, .addressed = a, .reserved = 20, .key = key,
                      .port = (int)ListenPort.load()};
  SetWord(del.flag, kFlagWord), SetWord(del.address, LocalIpAddress);
  Format(del, buffer);
  SendRequest(buffer, a);
  RecordResult after;
  // Only a key still found is looked up again, after 100 ms, so a delete that never shows costs
  // three look-ups and two pauses. A missing key or no answer ends the loop at once.
  for (int i = 0; i < kConfirmTries; i++) {
    if (i > 0) ThreadSleepMs(kConfirmPauseMs);
    after = LookUpKey(key, false);
    if (after.outcome != kFound) break;
  }
  // The last look-up may have brought the record back, which is no result of a delete.
  after.data[0] = '\0';
  // The look-up's outcome is turned round: not found means deleted, found means refused. kNoAnswer
  // passes unchanged, since it does not tell whether the delete was carried out.
  if (after.outcome == kNotFound) after.outcome = kDone;
  else if (after.outcome == kFound) after.outcome = kRefused;
  return after;
}

void DescribeResult(RecordOperation op, int32_t key, const RecordResult& r, char* out, size_t room) {
  // Both tables are indexed by RecordOperation, so their order must follow that enum.
  static const char* const kDoneWord[] = {"inserted", "updated", "deleted", "found"};
  static const char* const kNothing[] = {"", ": nothing updated", ": nothing deleted", ""};
  switch (r.outcome) {
    case kDone:
      snprintf(out, room, "key %d %s at bucket %d", key, kDoneWord[op], r.bucket);
      return;
    case kFound:
      snprintf(out, room, "key %d found at bucket %d%s: %s", key, r.bucket,
               r.recovered ? " (recovered from its parity)" : "", r.data);
      return;
    case kNotFound:
      if (r.recovered)
        snprintf(out, room, "key %d not found (told by its parity)", key);
      else
        snprintf(out, room, "key %d not found at bucket %d%s", key, r.bucket, kNothing[op]);
      return;
    case kRefused:
      // kRefused has two sources: a delete whose key is still there, and key -1, which gets the
      // fixed reason.
      if (op == kDeleteOp && !KeyRefused(key))
        snprintf(out, room, "key %d still found at bucket %d after its delete", key, r.bucket);
      else
        snprintf(out, room, "%s", kRefusedKeyReason);
      return;
    default:
      // Milliseconds are rounded to the nearest second: 2015 gives 2515 / 1000 = 2. Inserts and
      // updates never set knownLost, so of this code's results only a delete's reaches the second
      // branch.
      if (r.knownLost && op == kLookUpOp)
        snprintf(out, room, "bucket %d is lost and no record came through its parity after %d s", r.bucket,
                 (r.waitedMs + 500) / 1000);
      else if (r.knownLost)
        snprintf(out, room, "bucket %d is lost: nothing %s until it is rebuilt", r.bucket, kDoneWord[op]);
      else
        snprintf(out, room, "no answer from bucket %d after %d s: the coordinator was alerted", r.bucket,
                 (r.waitedMs + 500) / 1000);
      return;
  }
}
