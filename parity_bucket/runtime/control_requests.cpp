#include "parity_bucket/runtime/control_requests.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "parity_bucket/base/request_text.h"
#include "parity_bucket/base/server_state.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/matrix.h"
#include "parity_bucket/runtime/enrolment.h"
#include "parity_bucket/runtime/request_table.h"
#include "parity_bucket/store/store.h"
#include "platform/console.h"
#include "platform/net.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "protocol/server_table.h"
#include "wire/message.h"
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
bool ReadConfirmation(const char* msg, MsgConfirmNewParity* m) {
  if (Parse(msg, m)) return true;
  MsgConfirmNewParityBare bare;
  if (Parse(msg, &bare) && strcmp(bare.entities, "NULL") == 0) {
    *m = MsgConfirmNewParity{};
    m->entity = bare.entity, m->group = bare.group, m->level = bare.level, m->buckets = bare.buckets;
    m->sliceSize = bare.sliceSize;
    memcpy(m->entities, bare.entities, sizeof m->entities);
    return true;
  }
  return ReadRequest(msg, m);
}

void SendStartAnswer(const char* answer, int entity) {
  ServerAddress host = LocalEntityAddress(entity);
  if (!SendDatagram(SocketEnvoi.load(), answer, host.IPaddress, host.Port))
    ConsolePrintf("\nError in Sending Message %s on the socket - %d", answer, OsLastError());
}
}  // namespace

bool HandleServerMoved(const char*, const MsgServerMovedParity& m) {
  MoveServer(m.from, m.to);
  return true;
}

bool HandleServersMoved(const char*, const MsgServersMoved& m) {
  ServerMoves(m.count, m.from, m.to);
  return true;
}

bool HandleStart(const char* msg) {
  char answer[kMessageSize];
  if (!StartSeen.load()) {
    MsgStart m;
    if (!ReadRequest(msg, &m)) return true;
    int x = m.entity, group = m.group, level = m.level;
    if (!EntityTaken(msg, x) || !LevelTaken(msg, level)) return true;
    if (!StartSeen.exchange(true)) {
      GroupNumber.store(group);
      // The level is in force before the answer leaves: an update sent on the answer must
      // not meet the coefficients of the old level.
      SetParityLevel(level);
      MsgStartAnswerFirst a;
      a.entity = ConfirmedEntityNumber.load(), a.asker = x;
      Format(a, answer);
      SendStartAnswer(answer, x);
      return true;
    }
  }
  MsgStartAnswerLater later;
  later.entity = ConfirmedEntityNumber.load();
  Format(later, answer);
  SendStartAnswer(answer, kCoordinatorEntity);
  ConsolePrintf("\nStart msge received!");
  return true;
}

bool HandleConfirmNewParity(const char* msg) {
  MsgConfirmNewParity m;
  if (!ReadConfirmation(msg, &m)) return true;
  int confirmed = m.entity, group = m.group, level = m.level, n = m.buckets, sliceSize = m.sliceSize;
  const char* entities = m.entities;
  const char* addresses = m.addresses;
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

bool HandleConfirmSpareParity(const char* msg, const MsgConfirmSpareParity& m) {
  int entity = m.entity, level = m.level, group = m.group;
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
