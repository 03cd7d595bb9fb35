#include "parity_bucket/runtime/enrolment.h"

#include <atomic>
#include <cstring>

#include "parity_bucket/base/queue.h"
#include "parity_bucket/base/request_text.h"
#include "parity_bucket/base/server_state.h"
#include "parity_bucket/runtime/pipeline.h"
#include "parity_bucket/runtime/tcp_listener.h"
#include "platform/console.h"
#include "platform/net.h"
#include "platform/thread.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "wire/message.h"
#include "wire/transport.h"

Event* ConfirmationEvent = nullptr;

const RestartTexts kRestartListenersTexts = {
    "\nFailure Terminating UDP Listening Thread.", "\nFailure Terminating TCP Listening Thread.",
    "\nError Socket Recv UDP", "\nError Socket Send UDP", "\nError in Init UDP ListenThread",
    "\nError in Init TCP ListenThread", true};
const RestartTexts kConfirmationRestartTexts = {
    "\nFailure in Terminate UDP Listen Thread", "\nFailure Terminating TCP Listen Thread",
    "\nError Socket Recv UDP", "\nError Socket Send UDP", "\nError Init UDP Listen Thread",
    "\nError Init TCP Listen Thread", false};

namespace {
constexpr int kConfirmationWaitMs = 4000;
constexpr int kBindRetryMs = 200;  // pace of the wait for the multicast port

// The enrolment state and the multicast threads' handles. A handle is taken out under the lock
// by whoever stops its thread; the stop (a join) runs outside it.
Mutex EnrolLock;
EnrolmentState State = kBlank;
OsThread* MulticastListenHandle = nullptr;
OsThread* MulticastWorkingHandle = nullptr;

std::atomic<int> MulticastSocketRecept{kNoSocket};
char MembershipInterface[16] = {};  // the interface of the group membership, to leave it

OsThread* TakeHandle(OsThread** h) { return TakeThreadHandle(h, &EnrolLock); }

void MulticastListenThread(void*) {
  int rc = SocketLibraryStart();
  if (rc != 0) {
    ConsolePrintf("\nInitialize DLL erro - %d", rc);
    return;
  }
  int s = UdpSocket();
  if (s < 0) {
    ConsolePrintf("\nError in creating MulticastSocketRecept %d", OsLastError());
    SocketLibraryEnd();
    return;
  }
  MulticastSocketRecept.store(s);
  GetLocalHostAddress(LocalIpAddress);
  ConsolePrintf("\n\tLocal IP Address: %s\n", LocalIpAddress);
  // The socket is bound to the group address itself: the system delivers no multicast to a
  // socket bound to a unicast address. No address reuse: a second blank server on this host
  // waits here until the first has left the group and closed its socket.
  for (bool told = false; !SocketBind(s, kBlankGroupAddress, kBlankGroupPort);) {
    if (!told) ConsolePrintf("\n*-- Waiting for Multicast Port to be Free ..--*");
    told = true;
    if (!ThreadSleepMs(kBindRetryMs)) return;
  }
  memcpy(MembershipInterface, LocalIpAddress, sizeof MembershipInterface);
  if (!MulticastJoin(s, kBlankGroupAddress, MembershipInterface)) {
    ConsolePrintf("\nError in joining  multicast group -%d", OsLastError());
    return;
  }
  ConsolePrintf("\n*-- Connected to Blank PBs Multicast Group  --*");
  ConsolePrintf("\n*---------------------------------------------*\n");
  char buf[kMessageSize];
  for (;;) {
    int n = ReceiveDatagram(s, buf);
    if (n == kNetStopped) return;
    if (n < 0) {
      ConsolePrintf("\nError in receiving data on MulticastSocketRecept -%d", OsLastError());
      return;
    }
    if (n < kMessageSize) memset(buf + n, 0, (size_t)(kMessageSize - n));
    PutMulticastMessage(buf);
  }
}

bool Enrolled() {
  Lock l(EnrolLock);
  return State == kMember;
}

void MulticastWorkingThread(void*) {
  char buf[kMessageSize];
  // A confirmed acceptance ends the thread's work at once: an invitation queued meanwhile must
  // not be taken while the confirmation's handler is still on its way to stop this thread.
  while (!ThreadStopRequested() && !Enrolled()) {
    memset(buf, 0, sizeof buf);
    strcpy(buf, " ");
    if (TakeMulticastMessage(buf)) HandleInvitation(buf);
  }
}

void CloseIfOpen(std::atomic<int>* s) {
  if (s->load() != kNoSocket) CloseSocket(s);
}

// An acceptance whose ports could not all be opened: what it opened is closed again, so that
// the next invitation finds the ports free.
void AbandonAcceptance() {
  StopUdpListener();
  CloseIfOpen(&SocketListen);
  CloseIfOpen(&SocketEnvoi);
  StopWorkersAtOnce();
  StopTcpListener();
  CloseIfOpen(&TCPlistenSocket);
}

// No confirmation came: the server closes everything the acceptance opened and is blank again.
void TearDownAcceptance() {
  if (StopUdpListener()) {
    ConsolePrintf("\n Terminating UDP Listen Thread");
  } else {
    ConsolePrintf("\nFailure Terminating UDP Listen Thread");
  }
  CloseSocket(&SocketListen);
  CloseSocket(&SocketEnvoi);
  SocketLibraryEnd();
  ConsolePrintf("\n Terminating Working Threads");
  StopWorkersAtOnce();
  if (StopTcpListener()) {
    ConsolePrintf("\n Terminating TCP Listen Thread");
  } else {
    ConsolePrintf("\nFailure Terminating TCP Listen Thread");
  }
  CloseSocket(&TCPlistenSocket);
  SocketLibraryEnd();
  ConsolePrintf("\n*-------------------------------------------------------*");
}

// Steps 2 to 6 of an acceptance: the ports and the threads that serve them, each failure with
// its line.
bool OpenAcceptance(int port) {
  if (!OpenSocketListen(port)) {
    ConsolePrintf("\nErreur Socket Recv UDP");
    return false;
  }
  if (!OpenSocketEnvoi(port + 1)) {
    ConsolePrintf("\nErreur Socket Send UDP");
    return false;
  }
  if (!StartUdpListener()) {
    ConsolePrintf("\nError in initialising UDP ListenThread");
    return false;
  }
  ConsolePrintf("\n Listening to UDP Port %d", port);
  if (!StartWorkers()) {
    ConsolePrintf("\nError in creating working threads");
    return false;
  }
  ConsolePrintf("\n Starting Working Threads");
  if (!StartTcpListener()) {
    ConsolePrintf("\nError in initialising TCP ListenThread");
    return false;
  }
  ConsolePrintf("\n Listening to TCP Port %d", port + 2);
  return true;
}

void AcceptInvitation(int offered, int group, int coordinator, const char* coordinatorIp, int acceptanceId) {
  MyAddress = LocalEntityAddress(offered);
  if (!OpenAcceptance(MyAddress.Port)) {
    AbandonAcceptance();
    return;
  }
  ConsolePrintf("\n Send Acceptance Message");
  {
    // Reset before sending, so that a confirmation that comes back at once is not lost.
    Lock l(EnrolLock);
    State = kAccepting;
    EventReset(ConfirmationEvent);
  }
  char msg[kMessageSize];
  MsgAcceptance a;
  SetWord(a.address, LocalIpAddress);
  a.offered = offered, a.group = group;
  Format(a, msg, acceptanceId);
  if (!SendDatagram(SocketEnvoi.load(), msg, coordinatorIp, BasePort(coordinator)))
    ConsolePrintf("\nError in Sending data on the socket - %d", OsLastError());
  // Signalled: the confirmation's handler has taken over and stops this thread. Stopped: the
  // server is going down.
  if (EventWait(ConfirmationEvent, kConfirmationWaitMs) != kWaitTimeout) return;
  {
    Lock l(EnrolLock);
    if (State != kAccepting) return;  // a confirmation came at the last moment
    State = kBlank;
  }
  ConsolePrintf("\n Waiting Time-out for Confirmation Elapsed");
  TearDownAcceptance();
}
}  // namespace

bool StartMulticastListenThread() {
  if (!CreateMulticastQueue()) {
    ConsolePrintf("\nErreur d'initialisation de la file d'attente multicast");
    return false;
  }
  // Published under the lock before the working thread exists, so that no confirmation can
  // look for it first.
  Lock l(EnrolLock);
  OsThread* t = ThreadStart(MulticastListenThread, nullptr);
  if (t == nullptr) {
    ConsolePrintf("\nErreur de creation du (Multicast Listen Thread)");
    return false;
  }
  MulticastListenHandle = t;
  return true;
}

bool StartMulticastWorkingThread() {
  // Started under the lock: the thread's first step takes it, so the handle is published before
  // the thread can take an invitation whose confirmation stops it by that handle.
  Lock l(EnrolLock);
  OsThread* t = ThreadStart(MulticastWorkingThread, nullptr);
  if (t == nullptr) {
    ConsolePrintf("\nErreur de cr\xE9" "ation du Thread d'ecoute (Multicast Working Thread)");
    return false;
  }
  MulticastWorkingHandle = t;
  return true;
}

void StopMulticastThreads() {
  ThreadStop(TakeHandle(&MulticastWorkingHandle));
  if (ThreadStop(TakeHandle(&MulticastListenHandle))) {
    int s = MulticastSocketRecept.exchange(kNoSocket);
    if (s != kNoSocket) SocketClose(s);
  }
}

void HandleInvitation(const char* text) {
  int id;
  int acceptanceId;
  const char* heading = "\n\n*---------   Selection of a New Parity Bucket  ---------*";
  if (!ReadMessageId(text, &id)) id = -1;
  switch (id) {
    case kMsgInvitationNew: acceptanceId = kMsgAcceptNew; break;
    case kMsgInvitationNew2: acceptanceId = kMsgAcceptNew2; break;
    case kMsgInvitationSpare:
      acceptanceId = kMsgAcceptSpare;
      heading = "\n\n*---------   Selection of Spare Parity Bucket  ---------*";
      break;
    default:
      PrintUnknownRequest(text);
      return;
  }
  MsgInvitation m;
  if (!ReadRequest(text, &m)) return;
  int coordinator = m.coordinator, offered = m.offered, group = m.group;
  const char* coordinatorIp = m.coordinatorAddress;
  if (!EntityHasPorts(coordinator) || !EntityHasPorts(offered)) {
    RefuseRequest(text, "an entity number without ports");
    return;
  }
  EntityNumber.store(offered);
  CoordinatorEntity.store(kCoordinatorEntity);
  memset(CoordinatorIpAddress, 0, sizeof CoordinatorIpAddress);
  memcpy(CoordinatorIpAddress, coordinatorIp, strlen(coordinatorIp));
  ConsolePrintf("%s", heading);
  ConsolePrintf("\n Received Invitation");
  ConsolePrintf("\n Group Number:   %d", group);
  ConsolePrintf("\n Entity  Number: %d\n", offered);
  AcceptInvitation(offered, group, coordinator, CoordinatorIpAddress, acceptanceId);
}

EnrolmentState ConfirmAcceptance() {
  Lock l(EnrolLock);
  EnrolmentState found = State;
  if (State == kAccepting) {
    State = kMember;
    EventSet(ConfirmationEvent);
  }
  return found;
}

void LeaveBlankGroup() {
  int s = MulticastSocketRecept.load();
  if (MulticastLeave(s, kBlankGroupAddress, MembershipInterface)) {
    ConsolePrintf("\n Leaving Blank PBs Multicast Group");
  } else {
    ConsolePrintf("\nError Leaving Blank PBs Multicast Group: %d", OsLastError());
  }
  if (ThreadStop(TakeHandle(&MulticastListenHandle))) {
    ConsolePrintf("\n Terminating Multicast Listen Thread");
  } else {
    ConsolePrintf("\nFailure Terminating Multicast Listen Thread");
  }
  if (ThreadStop(TakeHandle(&MulticastWorkingHandle))) {
    ConsolePrintf("\n Terminating Multicast Working Thread");
  } else {
    ConsolePrintf("\nFailure Terminating Multicast Working Thread");
  }
  CloseSocket(&MulticastSocketRecept);
  SocketLibraryEnd();
}

bool RestartListeners(const RestartTexts& texts) {
  if (!StopUdpListener()) ConsolePrintf("%s", texts.udpStopFailed);
  CloseSocket(&SocketListen);
  CloseSocket(&SocketEnvoi);
  SocketLibraryEnd();
  if (!StopTcpListener()) ConsolePrintf("%s", texts.tcpStopFailed);
  CloseSocket(&TCPlistenSocket);
  SocketLibraryEnd();
  MyAddress = LocalEntityAddress(EntityNumber.load());
  int port = MyAddress.Port;
  if (!OpenSocketListen(port)) {
    ConsolePrintf("%s", texts.recvFailed);
    return false;
  }
  if (!OpenSocketEnvoi(port + 1)) {
    ConsolePrintf("%s", texts.sendFailed);
    return false;
  }
  if (!StartUdpListener()) {
    ConsolePrintf("%s", texts.udpStartFailed);
    return false;
  }
  if (!StartTcpListener()) {
    ConsolePrintf("%s", texts.tcpStartFailed);
    return false;
  }
  if (texts.printSettings) {
    ConsolePrintf("\n\n\t* Server Settings");
    ConsolePrintf("\n Server Number:       %d", EntityNumber.load());
    ConsolePrintf("\n UDP Listening Port:\t%d", port);
    ConsolePrintf("\n UDP Sending Port:\t%d", port + 1);
    ConsolePrintf("\n TCP Connection Port: %d", port + 2);
    ConsolePrintf("\n Local IP Address:    %s\n", MyAddress.IPaddress);
  }
  return true;
}
