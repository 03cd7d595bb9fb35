#include "sdds_client/messaging.h"

#include <cstring>

#include "platform/console.h"
#include "platform/net.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "sdds_client/image.h"
#include "sdds_client/replies.h"
#include "sdds_client/state.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "wire/queue.h"
#include "wire/transport.h"

std::atomic<int> SocketListen{kNoSocket};
std::atomic<int> SocketEnvoi{kNoSocket};

namespace {
const HostLookupTexts kClientHostTexts = {"\nError invoking gethostname: %ld\n",
                                          "\nError invoking gethostbyname : %ld for %s\n"};

// The ReceiveQueue, with its QueueLock and QueueEvent. Each node holds a text and the zeros
// behind it (at most 399 characters and the terminator).
MessageQueue ReceiveQueue;
constexpr int kTakeWaitMs = 10;

// The listener's handle is replaced by registration on a worker while the menu thread may be
// ending the run: both go through this lock.
Mutex gListenerLock;
OsThread* gListenThread = nullptr;
// Every send holds it while it uses SocketEnvoi; registration holds it while it replaces the
// socket, so that no send goes out on a closed socket or on a descriptor reused meanwhile.
Mutex gEnvoiLock;

bool SendOnEnvoi(const char* msg, const char* ip, int port) {
  Lock l(gEnvoiLock);
  return SendDatagram(SocketEnvoi.load(), msg, ip, port);
}
OsThread* gWorkers[NbThreadTravail] = {};

void ListenThread(void*) {
  char buf[kMessageSize];
  char text[kMessageSize];
  int s = SocketListen.load();
  while (!StopFlag.load()) {
    int n = ReceiveDatagram(s, buf);
    if (n == kNetStopped) return;
    if (n < 0) {
      ConsolePrintf("\nError receiving data - %d", OsLastError());
      return;
    }
    // The text is the bytes up to the first NUL, or all of them; a node keeps 399 and its end.
    const void* nul = memchr(buf, '\0', (size_t)n);
    int len = nul ? (int)(static_cast<const char*>(nul) - buf) : n;
    if (len > kMessageSize - 1) len = kMessageSize - 1;
    memcpy(text, buf, (size_t)len);
    text[len] = '\0';
    if (!PutMessage(text)) {
      ConsolePrintf("\nReception of Request Error...");
      return;
    }
  }
}

void WorkerThread(void*) {
  char buf[kMessageSize];
  while (!StopFlag.load() && !ThreadStopRequested()) {
    if (TakeMessage(buf)) HandleReply(buf);
  }
}

// The host's address is found again at each set-up; it is copied only when it changed, so
// that the other threads never read a half-written address.
void SetLocalIpAddress(const char ip[16]) {
  if (memcmp(LocalIpAddress, ip, 16) != 0) memcpy(LocalIpAddress, ip, 16);
}
}  // namespace

bool InitialiserSocketListen(int port) {
  int rc = SocketLibraryStart();
  if (rc != 0) {
    ConsolePrintf("\nError Initializing DLL %d", rc);
    return false;
  }
  int s = UdpSocket();
  if (s < 0) {
    ConsolePrintf("\nError Creating Listening Socket %d", OsLastError());
    return false;
  }
  SocketListen.store(s);
  char ip[16] = {};
  if (!GetLocalHostAddress(ip, kClientHostTexts)) {
    ConsolePrintf("\nError GetLocalHostAddress.");
    return false;
  }
  SetLocalIpAddress(ip);
  ConsolePrintf("\n Socket Initialized with local IP address %s", LocalIpAddress);
  if (!SocketBind(s, LocalIpAddress, port)) {
    ConsolePrintf("\nError binding socket %ld", (long)OsLastError());
    return false;
  }
  return true;
}

bool InitialiserSocketEnvoi(int port) {
  int s = UdpSocket();
  if (s < 0) {
    ConsolePrintf("\nError creating socket %d.", OsLastError());
    return false;
  }
  SocketEnvoi.store(s);
  if (!SocketBind(s, LocalIpAddress, port)) {
    ConsolePrintf("\nError binding the socket %d.", OsLastError());
    return false;
  }
  return true;
}

void CloseClientSocket(std::atomic<int>* s) {
  int fd = s->exchange(kNoSocket);
  if (SocketClose(fd) != 0) ConsolePrintf("\nError closing socket %d\n", OsLastError());
}

bool CreateReceiveQueue() { return QueueOpen(&ReceiveQueue); }

bool PutMessage(const char* text) {
  char whole[kMessageSize] = {};
  memcpy(whole, text, strnlen(text, kMessageSize - 1));
  if (QueuePut(&ReceiveQueue, whole)) return true;
  ConsolePrintf("\nError Allocating Message.");
  return false;
}

// Without its event the queue is polled at the same pace.
bool TakeMessage(char out[kMessageSize]) { return QueueTake(&ReceiveQueue, out, kTakeWaitMs); }

bool StartListenThread() {
  Lock l(gListenerLock);
  gListenThread = ThreadStart(ListenThread, nullptr);
  if (!gListenThread) {
    ConsolePrintf("\nError creating UDP listening thread.");
    return false;
  }
  return true;
}

bool StartWorkers() {
  for (int i = 0; i < NbThreadTravail; i++) {
    gWorkers[i] = ThreadStart(WorkerThread, nullptr);
    if (!gWorkers[i]) {
      ConsolePrintf("\nError Creating Thread(NbThreadTravail)\n");
      return false;
    }
  }
  return true;
}

void StopMessagingThreads() {
  // Workers first: a registration that one of them is carrying out ends before the
  // listener it may have started is stopped.
  for (OsThread*& w : gWorkers) {
    ThreadStop(w);
    w = nullptr;
  }
  Lock l(gListenerLock);
  ThreadStop(gListenThread);
  gListenThread = nullptr;
}

void RestartMessaging(int port) {
  {
    Lock l(gListenerLock);
    if (!ThreadStop(gListenThread)) ConsolePrintf("\nFailure Terminating UDP Listen Thread");
    gListenThread = nullptr;
  }
  {
    Lock l(gEnvoiLock);
    CloseClientSocket(&SocketEnvoi);
    CloseClientSocket(&SocketListen);
    SocketLibraryEnd();
    if (!InitialiserSocketListen(port)) ConsolePrintf("\nError Initiating SocketListen");
    if (!InitialiserSocketEnvoi(port + 1)) ConsolePrintf("\nError Initiating SocketEnvoi");
  }
  if (!StartListenThread()) ConsolePrintf("\nError Creating UDP Listening Thread.");
}

void SendToBucket(const char* msg, int a) {
  char ip[16];
  int port;
  if (!BucketDestination(a, ip, &port)) {
    ConsolePrintf("\n No address for Data Bucket %d: the addressing table holds buckets 0 to %d", a,
                  kMaxFileBuckets - 1);
    return;
  }
  if (!SendOnEnvoi(msg, ip, port)) {
    ConsolePrintf("\nError sending data to socket - %d", OsLastError());
    ConsolePrintf("\nMsge %s to DB %d [port %d, IPadr %s]", msg, a, port, ip);
  }
}

void SendToCoordinator(const char* msg) { SendToAddress(msg, CoordinatorIpAddress, EntityPort(0)); }

void SendToAddress(const char* msg, const char* ip, int port) {
  if (!SendOnEnvoi(msg, ip, port)) ConsolePrintf("\nError sending data to socket %d", OsLastError());
}

void SendRequest(const char* msg, int a) {
  if (a < 0 || a >= kMaxFileBuckets) {
    SendToBucket(msg, a);  // says that the table has no such entry
    return;
  }
  char ip[16];
  int port;
  if (DataBucketDestination(a, ip, &port)) {
    if (!SendOnEnvoi(msg, ip, port)) {
      ConsolePrintf("\nError sending data to socket - %d", OsLastError());
      ConsolePrintf("\nMsge %s to DB %d [port %d, IPadr %s]", msg, a, port, ip);
    }
    return;
  }
  SendToEntryZero(msg);
}

void SendToEntryZero(const char* msg) {
  if (EntryHasAddress(0)) {
    SendToBucket(msg, 0);
    return;
  }
  char ip[16];
  RequestCoordinator(ip);
  if (!SendOnEnvoi(msg, ip, EntityPort(0))) {
    ConsolePrintf("\nError sending data to socket - %d", OsLastError());
    ConsolePrintf("\nMsge %s to DB %d [port %d, IPadr %s]", msg, 0, (int)EntityPort(0), ip);
  }
}

namespace {
// Sends msg to the coordinator's port at ip, again every 500 ms while `answered` is not set and
// `before` still is what `count` holds, for at most ms: a request or its answer may be lost on
// the way. True once the answer came.
bool AskUntilAnswered(const char* msg, const char* ip, Event* answered, int ms,
                      const std::atomic<int32_t>* count = nullptr, int32_t before = 0) {
  constexpr int kAskAgainMs = 500;
  for (int waited = 0; waited < ms; waited += kAskAgainMs) {
    EventReset(answered);
    SendToAddress(msg, ip, EntityPort(0));
    if (EventWait(answered, ms - waited < kAskAgainMs ? ms - waited : kAskAgainMs) == kWaitSignalled ||
        (count != nullptr && count->load() != before))
      return true;
  }
  return false;
}
}  // namespace

bool RegisterWithCoordinator(int ms) {
  char msg[kMessageSize] = {};
  MsgClientRegistration m{.port = (int)ListenPort.load()};
  SetWord(m.address, LocalIpAddress);
  Format(m, msg);
  // The coordinator answers a repeated registration with the same entity.
  return AskUntilAnswered(msg, CoordinatorIpAddress, RegistrationEvent, ms);
}

bool FetchAddressingTable(int ms) {
  // The stand-in coordinator: the one typed at registration, else the stored or the host's own.
  char ip[16];
  if (CoordinatorIpAddress[0] != '\0')
    memcpy(ip, CoordinatorIpAddress, 16);
  else
    RequestCoordinator(ip);
  char msg[kMessageSize] = {};
  MsgRefreshTable refresh{.port = (int)ListenPort.load()};
  SetWord(refresh.address, LocalIpAddress);
  Format(refresh, msg);
  if (!AskUntilAnswered(msg, ip, TableEvent, ms, &TablesReceived, TablesReceived.load())) return false;
  // The coordinator sends 9 entries a datagram: after a full one, the next comes at once or never.
  constexpr int kNextDatagramMs = 300;
  while (LastTableCount.load() >= 9) {
    int32_t seen = TablesReceived.load();
    EventReset(TableEvent);
    if (TablesReceived.load() != seen) continue;  // came between the look and the reset
    if (EventWait(TableEvent, kNextDatagramMs) != kWaitSignalled) break;
  }
  return true;
}
