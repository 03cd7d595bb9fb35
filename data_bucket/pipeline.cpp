#include "data_bucket/pipeline.h"

#include <cstdint>
#include <cstring>
#include <mutex>

#include "data_bucket/control.h"
#include "data_bucket/dispatcher.h"
#include "data_bucket/parity.h"
#include "data_bucket/records.h"
#include "data_bucket/state.h"
#include "platform/console.h"
#include "platform/net.h"
#include "platform/thread.h"
#include "wire/catalogue.h"
#include "wire/delivery.h"
#include "wire/fields.h"
#include "wire/message.h"
#include "wire/queue.h"
#include "wire/transport.h"

namespace {
constexpr int kQueueWaitMs = 200;  // the worker looks at expired reply waits this often

MessageQueue RequestQueue;
OsThread* ListenHandle = nullptr;
OsThread* WorkerHandle = nullptr;

// A client's request is handled on the thread that received it, saving the hand-off to the
// worker (a wake-up per request), when that cannot change the order of handling nor hold up
// the reading of confirmations: nothing queued or in the worker's hands, StoreLock free (a bulk
// transfer or a split holds it long, and a split waits for confirmations that this thread
// reads), and room for its reports in every parity bucket's window (a full one would make the
// send wait for confirmations that this thread reads). Anything else goes to the worker.
bool HandledHere(const char* msg) {
  if (!IsClientRequest(msg)) return false;
  std::unique_lock<Mutex> store(StoreLock, std::try_to_lock);
  if (!store.owns_lock() || !ParityWindowsOpen()) return false;
  if (!QueueClaimIfIdle(&RequestQueue, msg)) return false;
  DispatchMessageLocked(msg);
  store.unlock();
  DeliveryApplied(msg);
  QueueDone(&RequestQueue);
  return true;
}

void UdpListenThread(void* arg) {
  int s = (int)(intptr_t)arg;
  char buf[kMessageSize];
  while (!StopFlag.load()) {
    if (!ReceiveServerMessage(s, buf)) return;
    if (!HasPrefix(buf)) continue;  // not a message of the system: dropped without a word
    // Confirmations of the reports, and numbered messages seen before, stop here.
    if (DeliveryScreen(buf)) continue;
    // A rebuild's word that it read a slice's parity: the worker that waits for it holds StoreLock.
    if (TakeSliceReadNotice(buf)) continue;
    if (AnswerStatusDuringHold(buf)) continue;
    NoteReplacement(buf);
    do {
      if (HandledHere(buf)) continue;
      if (!QueuePut(&RequestQueue, buf)) {
        DeliveryUnscreen(buf);
        ConsolePrintf("\nLe serveur indisponible");
        break;
      }
    } while (DeliveryNextInTurn(buf, buf));
  }
}

void RequestWorker(void*) {
  char msg[kMessageSize];
  while (!StopFlag.load() && !ThreadStopRequested()) {
    if (QueueTake(&RequestQueue, msg, kQueueWaitMs)) {
      DispatchMessage(msg);
      DeliveryApplied(msg);
      QueueDone(&RequestQueue);
    }
    ExpireReplies();
    Lock l(StoreLock);
    ReleaseExpiredHolds();
  }
}
}  // namespace

bool StartRequestThreads() {
  if (!QueueOpen(&RequestQueue)) {
    ConsolePrintf("\nErreur d'initialisation de la file d'attente");
    return false;
  }
  // The worker starts first: without it nothing would empty the queue, so its failure also keeps
  // the listener from starting.
  WorkerHandle = ThreadStart(RequestWorker, nullptr);
  ListenHandle = WorkerHandle ? ThreadStart(UdpListenThread, (void*)(intptr_t)SocketListen.load()) : nullptr;
  if (ListenHandle == nullptr) {
    ConsolePrintf("\nErreur de cr\xE9" "ation du Thread d'ecoute UDP");
    return false;
  }
  return true;
}

void StopRequestThreads() {
  if (ThreadStop(ListenHandle)) ConsolePrintf("\nThread d'Ecoute Off ...");
  ListenHandle = nullptr;
  // The worker may be asleep in QueueTake; waking it lets it see the stop without sitting out the
  // 200 ms.
  QueueWake(&RequestQueue);
  ThreadStop(WorkerHandle);
  WorkerHandle = nullptr;
}
