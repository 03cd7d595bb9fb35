/*
 * Turns one console request into one datagram: the key read from the menu goes through
 * ComputeAddress to a bucket number, FormatMessage writes the message into the caller's buffer,
 * and SendToBucket sends it. Input that ends early leaves an operation before anything is sent.
 * Only the look-up goes on to wait, on events that the worker threads raise from HandleReply, so
 * it must reset them before sending.
 */
#include "sdds_client/records.h"

#include "platform/console.h"
#include "platform/sync.h"
#include "sdds_client/image.h"
#include "sdds_client/input.h"
#include "sdds_client/messaging.h"
#include "sdds_client/state.h"
#include "wire/catalogue.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
// One less than the 100 bytes of the data buffers, which leaves room for the terminating NUL.
constexpr int kDataRoom = 99;

// Key and data word, each asked again until it is one; false when input ended first.
bool ReadKeyAndData(int* key, char data[kDataRoom + 1], const char* dataPrompt) {
  return AskInt("\n Key (int)?\t", key) && AskWord(dataPrompt, "The data", data, kDataRoom);
}

bool ReadKey(int* key) { return AskInt("\n Key?\t", key); }
}  // namespace

void InsertRecord(char* buffer) {
  int key = 0;
  char data[kDataRoom + 1] = " ";
  if (!ReadKeyAndData(&key, data, "\n Data (< 100 char)?\t")) return;
  int a = ComputeAddress(kFileName, key);
  FormatMessage(buffer, kFmtClientInsert, kPrefix, kMsgClientInsert, 0, -1, a, 20, key, data, kFlagWord, 0,
                (int)ListenPort.load(), LocalIpAddress);
  SendToBucket(buffer, a);
}

void UpdateRecord(char* buffer) {
  int key = 0;
  char data[kDataRoom + 1] = " ";
  if (!ReadKeyAndData(&key, data, "\n Data (<100 char)?\t")) return;
  int a = ComputeAddress(kFileName, key);
  FormatMessage(buffer, kFmtClientUpdate, kPrefix, kMsgClientUpdate, 0, -1, a, 20, key, data, 0, 0,
                (int)ListenPort.load(), LocalIpAddress);
  SendToBucket(buffer, a);
}

void DeleteRecord(char* buffer) {
  int key = 0;
  if (!ReadKey(&key)) return;
  int a = ComputeAddress(kFileName, key);
  FormatMessage(buffer, kFmtClientDelete, kPrefix, kMsgClientDelete, 0, -1, a, 20, key, kFlagWord,
                (int)ListenPort.load(), LocalIpAddress);
  SendToBucket(buffer, a);
}

void LookUpRecord(char* buffer) {
  int key = 0;
  if (!ReadKey(&key)) return;
  int32_t queryTime = NowMs();
  int a = ComputeAddress(kFileName, key);
  FormatMessage(buffer, kFmtClientSearch, kPrefix, kMsgClientSearch, 0, -1, a, 20, key, (int)ListenPort.load(),
                LocalIpAddress);
  // The event is manual-reset, so an earlier reply leaves it signalled. Resetting after the send
  // could wipe out a fast answer.
  EventReset(SearchReplyEvent);
  SendToBucket(buffer, a);
  // A NotFound reply raises the event too, so only silence for the full wait leads to the alert.
  if (EventWait(SearchReplyEvent, kSearchWaitMs) == kWaitSignalled) return;

  ConsolePrintf("\n Search Time-out Elapsed, ");
  ConsolePrintf("\n Alerting the Coordinator, possible failure of Data Bucket %d", a);
  int32_t alertTime = NowMs();
  RecoveryStartTime.store(alertTime);
  FormatMessage(buffer, kFmtPossibleFailure, kPrefix, kMsgPossibleFailure, a / 4, a, key, (int)ListenPort.load(),
                LocalIpAddress);
  // Reset before the alert leaves, so that a record recovered at once is not missed.
  EventReset(RecordRecoveredEvent);
  // Stored before the alert is sent, because RecoveredRecord raises the event only for a matching
  // key.
  AwaitedRecoveryKey.store(key);
  SendToBucket(buffer, 0);
  bool recovered = EventWait(RecordRecoveredEvent, kRecoveryWaitMs) == kWaitSignalled;
  // Cleared on success and on time-out alike. The sentinel lies outside the int range, so no key
  // can equal it.
  AwaitedRecoveryKey.store(kNoAwaitedKey);
  if (!recovered) return;
  int32_t now = NowMs();
  ConsolePrintf("\n Time to Recover Record = %d sec", now - alertTime);
  ConsolePrintf("\n Time to Get Reply = %d sec", now - queryTime);
}
