#include "data_bucket/tcp_queue.h"

#include <atomic>
#include <cstring>
#include <deque>

#include "data_bucket/state.h"
#include "platform/console.h"
#include "platform/net.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "wire/auth.h"
#include "wire/bulk_accept.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
// A split's sender waits this long for the answer of the bucket that applies its records.
constexpr int kSplitAnswerMs = 10000;
constexpr size_t kMaxTransfer = 256u << 20;     // a million records and their texts fit

struct Job {
  int entity;
  char ip[16];
  std::string header;
  std::string data;
};

Mutex JobsLock;
std::deque<Job> Jobs;
Event* JobsEvent = nullptr;
OsThread* SenderHandle = nullptr;
BulkAcceptor Acceptor;
std::atomic<TransferApplier> Applier{nullptr};

void SenderThread(void*) {
  while (!StopFlag.load()) {
    Job job;
    {
      Lock l(JobsLock);
      if (Jobs.empty()) {
        EventReset(JobsEvent);
      } else {
        job = std::move(Jobs.front());
        Jobs.pop_front();
      }
    }
    if (job.header.empty()) {
      if (EventWait(JobsEvent, 1000) == kWaitStopped) return;
      continue;
    }
    SendTcpBuffer(job.entity, job.ip, job.data.data(), job.header.c_str(), job.data.size());
  }
}

// Reads the connection until the peer closes; false when it stalls (kTcpProgressMs without a
// byte), grows past the bound, or the thread is stopped.
bool ReadWhole(int c, std::string* out) {
  char buf[65536];
  for (;;) {
    int r = TcpReceiveTimed(c, buf, sizeof buf, kTcpProgressMs);
    if (r == kNetStopped) return false;
    if (r == 0) return true;
    if (r == kNetTimeout) {
      ConsolePrintf("\nBulk transfer: nothing received for %d ms after %zu bytes, connection closed", kTcpProgressMs,
                    out->size());
      return false;
    }
    if (r < 0) {
      ConsolePrintf("\n Bulk transfer dropped: receive error %d", OsLastError());
      return false;
    }
    if (out->size() + (size_t)r > kMaxTransfer) {
      ConsolePrintf("\n Bulk transfer dropped: more than %zu bytes", kMaxTransfer);
      return false;
    }
    out->append(buf, (size_t)r);
  }
}

// One transfer, read by a reader of the acceptor (side by side with others, so that a slow
// sender holds only its own connection); applied under StoreLock, one at a time.
void ReceiveTransfer(int c) {
  std::string bytes;
  if (!ReadWhole(c, &bytes)) return;
  NetPeer from;
  TcpPeer(c, &from);
  size_t n = bytes.size();
  if (!AuthOpenTransfer(bytes.data(), &n, from)) return;
  bytes.resize(n);
  // The bucket that split deletes its records only once this one holds them.
  if (Applier.load()(bytes)) TcpSendAll(c, kSplitReceived, strlen(kSplitReceived));
}
}  // namespace

bool QueueTransfer(int entity, const char* ip, const std::string& header, std::string data) {
  Job job;
  job.entity = entity;
  memset(job.ip, 0, sizeof job.ip);
  strncpy(job.ip, ip, kAddressRoom);
  job.header = header;
  job.data = std::move(data);
  Lock l(JobsLock);
  if (JobsEvent == nullptr || SenderHandle == nullptr) return false;
  Jobs.push_back(std::move(job));
  EventSet(JobsEvent);
  return true;
}

bool SendSplitRecords(int entity, const char* ip, const std::string& header, const std::string& data) {
  int s = TcpSocket();
  if (s < 0) {
    ConsolePrintf("\nErreur creation socEnvoi");
    return false;
  }
  const char* failed = nullptr;
  AuthTransfer t;
  AuthTransferBegin(&t);
  AuthTransferAdd(&t, header.data(), header.size());
  AuthTransferAdd(&t, data.data(), data.size());
  char seal[kAuthSealSize];
  size_t sealed = (size_t)AuthTransferEnd(&t, seal);
  if (!TcpConnect(s, ip, BulkPort(entity))) failed = "connect";
  else if (!TcpSendAll(s, header.data(), header.size()) || !TcpSendAll(s, data.data(), data.size())) failed = "send";
  else if (sealed > 0 && !TcpSendAll(s, seal, sealed)) failed = "send";
  else if (!TcpShutdownSend(s)) failed = "end of data";
  char answer[32] = {};
  size_t got = 0;
  while (failed == nullptr && got < sizeof answer - 1) {
    int r = TcpReceiveTimed(s, answer + got, sizeof answer - 1 - got, kSplitAnswerMs);
    if (r <= 0) break;
    got += (size_t)r;
  }
  SocketClose(s);
  if (failed == nullptr && strcmp(answer, kSplitReceived) != 0) failed = "answer";
  if (failed == nullptr) return true;
  ConsolePrintf("\n Split records to %d [%s] not delivered (%s)", entity, ip, failed);
  return false;
}

bool StartTcpQueue(int tcpListenSocket, TransferApplier apply) {
  Applier.store(apply);
  {
    Lock l(JobsLock);
    if (JobsEvent == nullptr) JobsEvent = EventCreate(false);
  }
  OsThread* sender = ThreadStart(SenderThread, nullptr);
  {
    Lock l(JobsLock);
    SenderHandle = sender;
  }
  return sender != nullptr && StartBulkAcceptor(&Acceptor, tcpListenSocket, ReceiveTransfer);
}

void StopTcpQueue() {
  OsThread* s;
  {
    Lock l(JobsLock);
    s = SenderHandle;
    SenderHandle = nullptr;
  }
  StopBulkAcceptor(&Acceptor);
  ThreadStop(s);
}
