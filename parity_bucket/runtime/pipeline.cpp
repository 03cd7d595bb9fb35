#include "parity_bucket/runtime/pipeline.h"

#include <cstdint>
#include <cstring>

#include "parity_bucket/base/guard.h"
#include "parity_bucket/base/queue.h"
#include "parity_bucket/base/server_state.h"
#include "parity_bucket/runtime/dispatcher.h"
#include "platform/console.h"
#include "platform/net.h"
#include "platform/stdin.h"
#include "platform/thread.h"
#include "wire/delivery.h"
#include "wire/transport.h"

std::atomic<int> WorkerCount{0};

namespace {
// The handles of the pipeline's threads. Whoever stops a thread takes its handle out under the
// lock first, so a thread is stopped by one party only; the join itself runs outside the lock.
Mutex ThreadsLock;
OsThread* UdpListenHandle = nullptr;
OsThread* WorkerHandles[kWorkers] = {};
Event* WorkersDone = nullptr;  // set when the last worker has counted itself out

// A shutdown worker that still holds a message gets this long beyond the queue wait.
constexpr int kWorkerEndMs = kQueueWaitMs + 500;

bool OpenUdp(std::atomic<int>* slot, int port, const char* dll, const char* create, const char* bind) {
  int rc = SocketLibraryStart();
  if (rc != 0) {
    ConsolePrintf(dll, rc);
    return false;
  }
  int s = UdpSocket();
  if (s < 0) {
    ConsolePrintf(create, OsLastError());
    return false;
  }
  if (!SocketBind(s, LocalIpAddress, port)) {
    ConsolePrintf(bind, OsLastError());
    SocketClose(s);
    return false;
  }
  // The slot is filled only after the bind has succeeded, so no other thread can pick up a socket
  // that is half set up.
  slot->store(s);
  return true;
}

void UdpListenThread(void* arg) {
  int s = (int)(intptr_t)arg;
  char buf[kMessageSize];
  while (!StopFlag.load()) {
    if (!ReceiveServerMessage(s, buf)) return;
    // Confirmations of what this bucket sent numbered, and numbered messages seen before or
    // ahead of their turn, stop here; the others are taken once each, in their sender's order.
    if (DeliveryScreen(buf)) continue;
    do {
      if (!PutMessage(buf)) {
        DeliveryUnscreen(buf);
        ConsolePrintf("\nLe serveur indisponible");
        break;
      }
    } while (DeliveryNextInTurn(buf, buf));
  }
}

void ThreadTravail(void*) {
  char msg[kMessageSize];
  char prefix[kPrefixRoom + 1];
  while (!StopFlag.load()) {
    if (ThreadStopRequested()) return;  // stopped at once: no line
    memset(msg, 0, sizeof msg);
    strcpy(msg, " ");
    strcpy(prefix, " ");
    if (!TakeMessage(msg, prefix)) continue;
    if (strcmp(prefix, kPrefix) == 0 && !TraiterRequete(msg)) {
      ConsolePrintf("\n Error in Traiter Requete");
      StdinReadChar();
    }
    DeliveryApplied(msg);
  }
  bool held = LockForWriting(WorkerGuard, kInfinite) == kWaitSignalled;
  ConsolePrintf("\nWorker Threads stop : %d", WorkerCount.load());
  if (WorkerCount.fetch_sub(1) == 1 && WorkersDone != nullptr) EventSet(WorkersDone);
  if (held) UnlockWriting(WorkerGuard);
}
}  // namespace

OsThread* TakeThreadHandle(OsThread** slot, Mutex* lock) {
  Lock l(*lock);
  OsThread* t = *slot;
  *slot = nullptr;
  return t;
}

bool OpenSocketListen(int port) {
  if (!OpenUdp(&SocketListen, port, "\nInitialize DLL erro - %d", "\nError in creating socket - %d",
               "\nError in bindind socket - %d"))
    return false;
  DeliverySetReturn(LocalIpAddress, port);  // confirmations of what it sends numbered come here
  return true;
}

bool OpenSocketEnvoi(int port) {
  if (!OpenUdp(&SocketEnvoi, port, "\nError in DLL initialization %d", "\nError creating socket - %d",
               "\nError in binding the socket - %d"))
    return false;
  DeliveryStart(&SocketEnvoi);
  return true;
}

void CloseSocket(std::atomic<int>* s) {
  if (SocketClose(s->exchange(kNoSocket)) != 0) ConsolePrintf("\nSocket close error - %d\n", OsLastError());
}

bool StartUdpListener() {
  if (!CreateReceiveQueue()) {
    ConsolePrintf("\nErreur d'initialisation de la file d'attente");
    return false;
  }
  Lock l(ThreadsLock);
  OsThread* t = nullptr;
  // Once the server is stopping nothing new starts: shutdown has already stopped the listeners.
  if (!StopFlag.load() && UdpListenHandle == nullptr)
    t = ThreadStart(UdpListenThread, (void*)(intptr_t)SocketListen.load());
  if (t == nullptr) {
    ConsolePrintf("\nErreur de cr\xE9" "ation du Thread d'ecoute UDP");
    return false;
  }
  UdpListenHandle = t;
  return true;
}

bool StopUdpListener() {
  return ThreadStop(TakeThreadHandle(&UdpListenHandle, &ThreadsLock));
}

bool StartWorkers() {
  Lock l(ThreadsLock);
  if (WorkersDone == nullptr) WorkersDone = EventCreate(false);
  // An event still set from workers that ended earlier would let JoinWorkers through too soon.
  EventReset(WorkersDone);
  // Only missing workers are started: if the third thread fails, the count stays 2 and a later
  // call fills slots 2 to 4.
  while (WorkerCount.load() < kWorkers) {
    OsThread* t = StopFlag.load() ? nullptr : ThreadStart(ThreadTravail, nullptr);
    if (t == nullptr) {
      ConsolePrintf("\n Create Thread error (ThreadTravail)");
      return false;
    }
    WorkerHandles[WorkerCount.load()] = t;
    WorkerCount.fetch_add(1);
  }
  return true;
}

void StopWorkersAtOnce() {
  OsThread* taken[kWorkers];
  int n;
  {
    Lock l(ThreadsLock);
    n = WorkerCount.load();
    for (int i = 0; i < kWorkers; i++) {
      taken[i] = WorkerHandles[i];
      WorkerHandles[i] = nullptr;
    }
  }
  for (int i = 0; i < n; i++) {
    if (!ThreadStop(taken[i])) ConsolePrintf("\n Failure in Terminate Working Thread %d Error %d", i, OsLastError());
  }
  // Workers stopped by request do not count themselves out; a count left at 5 would make the next
  // StartWorkers start none.
  WorkerCount.store(0);
}

void JoinWorkers() {
  if (WorkerCount.load() > 0 && WorkersDone != nullptr) EventWait(WorkersDone, kWorkerEndMs);
  OsThread* taken[kWorkers];
  {
    Lock l(ThreadsLock);
    for (int i = 0; i < kWorkers; i++) {
      taken[i] = WorkerHandles[i];
      WorkerHandles[i] = nullptr;
    }
  }
  // Every slot is walked whatever WorkerCount says, since it is 0 after a normal end while the
  // handles still have to be joined.
  for (OsThread* t : taken) ThreadStop(t);
}
