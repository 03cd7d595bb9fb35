#include "parity_bucket/runtime/control_requests.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/matrix.h"
#include "parity_bucket/runtime/dispatcher.h"
#include "parity_bucket/runtime/enrolment.h"
#include "parity_bucket/runtime/request_table.h"
#include "parity_bucket/runtime/server_state.h"
#include "parity_bucket/runtime/store_requests.h"
#include "platform/console.h"
#include "platform/net.h"
#include "wire/catalogue.h"
#include "wire/message.h"
#include "wire/server_table.h"
#include "wire/transport.h"

namespace {
std::atomic<bool> StartSeen{false};  // set by the first message 22

// One confirmation at a time: two copies handled by two workers would otherwise both see the
// old entity number and move the listeners together, each closing what the other opens.
Mutex ConfirmationLock;

bool LevelTaken(const char* msg, int level) {
  if (level >= 0 && level <= MaxParityLevel) return true;
  RefuseRequest(msg, "parity level outside the parity matrix");
  return false;
}

bool EntityTaken(const char* msg, int entity) {
  if (EntityHasPorts(entity)) return true;
  RefuseRequest(msg, "an entity number without ports");
  return false;
}

// A confirmation needs an acceptance that waits for it (or an enrolment already made).
bool Confirmable(const char* msg, EnrolmentState found) {
  if (found != kBlank) return true;
  RefuseRequest(msg, "no accepted invitation waits for a confirmation");
  return false;
}

// Message 13's fields. A confirmation that creates nothing ("NULL") may come without the
// address list.
bool ReadConfirmation(const char* msg, MessageFields* f) {
  static const char kLayoutWithoutAddresses[] = "w3 d d d d d d w15";
  if (ReadFields(msg, kLayoutConfirmNew, f)) return true;
  MessageFields g;
  if (ReadFields(msg, kLayoutWithoutAddresses, &g) && strcmp(g.word[7], "NULL") == 0) {
    *f = g;
    return true;
  }
  return ReadRequestFields(msg, kLayoutConfirmNew, f);
}

void SendStartAnswer(const char* answer, int entity) {
  ServerAddress host = LocalEntityAddress(entity);
  if (!SendDatagram(SocketEnvoi.load(), answer, host.IPaddress, host.Port))
    ConsolePrintf("\nError in Sending Message %s on the socket - %d", answer, OsLastError());
}
}  // namespace

bool HandleServerMoved(const char*, const MessageFields& f) {
  MoveServer(f.num[3], f.num[4]);
  return true;
}

bool HandleServersMoved(const char*, const MessageFields& f) {
  ServerMoves(f.num[0], f.word[1], f.word[2]);
  return true;
}

bool HandleStart(const char* msg, const MessageFields&) {
  char answer[kMessageSize];
  if (!StartSeen.load()) {
    MessageFields f;
    if (!ReadRequestFields(msg, kLayoutStart, &f)) return true;
    int x = f.num[1], group = f.num[2], level = f.num[3];
    if (!EntityTaken(msg, x) || !LevelTaken(msg, level)) return true;
    if (!StartSeen.exchange(true)) {
      GroupNumber.store(group);
      // The level is in force before the answer leaves: an update sent on the answer must
      // not meet the coefficients of the old level.
      SetParityLevel(level);
      FormatMessage(answer, kFmtStartAnswerFirst, kMsgStartAnswer, ConfirmedEntityNumber.load(), x);
      SendStartAnswer(answer, x);
      return true;
    }
  }
  FormatMessage(answer, kFmtStartAnswerLater, kMsgStartAnswer, ConfirmedEntityNumber.load(), 0);
  SendStartAnswer(answer, kCoordinatorEntity);
  ConsolePrintf("\nStart msge received!");
  return true;
}

bool HandleConfirmNewParity(const char* msg, const MessageFields&) {
  MessageFields f;
  if (!ReadConfirmation(msg, &f)) return true;
  int confirmed = f.num[2], group = f.num[3], level = f.num[4], n = f.num[5], sliceSize = f.num[6];
  const char* entities = f.word[7];
  const char* addresses = f.word[8];
  if (!EntityTaken(msg, confirmed) || !LevelTaken(msg, level)) return true;
  std::unique_lock<Mutex> confirming(ConfirmationLock);
  EnrolmentState found = ConfirmAcceptance();
  if (!Confirmable(msg, found)) return true;
  ConfirmedEntityNumber.store(confirmed);
  GroupNumber.store(group);
  ConsolePrintf("\n Confirmation Message Received");
  ConsolePrintf("\n My Parity Level: %d", level);
  SetParityLevel(level);
  if (found == kAccepting) LeaveBlankGroup();
  if (confirmed != EntityNumber.load()) {
    ConsolePrintf("\n Re-init along new Entity Number: %d", confirmed);
    EntityNumber.store(confirmed);
    if (!RestartListeners(kConfirmationRestartTexts)) return false;
  }
  confirming.unlock();  // the creation is no part of the confirmation
  if (strcmp(entities, "NULL") == 0) {
    ConsolePrintf("\n*-------------------------------------------------------*");
  } else if (sliceSize == 0 && CreateParityWholeStep != nullptr) {
    CreateParityWholeStep(n, entities, addresses, 0);
  } else if (sliceSize != 0 && CreateParitySlicedStep != nullptr) {
    CreateParitySlicedStep(n, entities, addresses, sliceSize);
  } else {
    PrintUnknownRequest(msg);
  }
  return true;
}

bool HandleConfirmSpareParity(const char* msg, const MessageFields& f) {
  int entity = f.num[0], level = f.num[1], group = f.num[2];
  if (!EntityTaken(msg, entity) || !LevelTaken(msg, level)) return true;
  std::unique_lock<Mutex> confirming(ConfirmationLock);
  EnrolmentState found = ConfirmAcceptance();
  if (!Confirmable(msg, found)) return true;
  // The coefficients follow the level at once: a spare keeps no coefficients of another level.
  SetParityLevel(level);
  GroupNumber.store(group);
  if (found == kAccepting) LeaveBlankGroup();
  if (entity != EntityNumber.load()) {
    EntityNumber.store(entity);
    RestartListeners(kRestartListenersTexts);
  }
  ConsolePrintf("\n Confirmation Message Received");
  ConsolePrintf("\n Parity Level:  %d", ParityLevel.load());
  ConsolePrintf("\n Group Number:  %d", GroupNumber.load());
  ConsolePrintf("\n Entity Number: %d", EntityNumber.load());
  confirming.unlock();
  // A spare receives the parity of a lost member, rank by rank (35): a record left by an
  // earlier run at a rank the lost member no longer held would stay and be served.
  ClearEarlierRun("it held the parity of an earlier run, not the parity this spare receives");
  return true;
}
