#include "data_bucket/bulk.h"

#include <cstring>
#include <deque>

#include "data_bucket/records.h"
#include "data_bucket/split.h"
#include "data_bucket/state.h"
#include "data_bucket/transfers.h"
#include "platform/console.h"
#include "platform/net.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "wire/auth.h"
#include "wire/bulk_accept.h"
#include "wire/catalogue.h"
#include "wire/fields.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
// A split's sender waits this long for the answer of the bucket that applies its records.
constexpr int kSplitAnswerMs = 10000;
constexpr size_t kMaxTransfer = 256u << 20;     // a million records and their texts fit
constexpr int kHeaderRoom = 100;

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
  if (ApplyTransfer(bytes)) TcpSendAll(c, kSplitReceived, strlen(kSplitReceived));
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

bool StartBulkThreads(int tcpListenSocket) {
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

void StopBulkThreads() {
  OsThread* s;
  {
    Lock l(JobsLock);
    s = SenderHandle;
    SenderHandle = nullptr;
  }
  StopBulkAcceptor(&Acceptor);
  ThreadStop(s);
}

bool ApplyTransfer(const std::string& bytes) {
  // The header is decimal fields; its byte count tells where the data begin (the data follow
  // the header at once, with nothing between them).
  size_t headLen = std::min(bytes.size(), (size_t)kHeaderRoom);
  int pos = 0, b, len, field[4] = {}, n = 0;
  char head[kHeaderRoom + 1] = {};
  memcpy(head, bytes.data(), headLen);
  while (n < 3 && NextToken(head, (int)headLen, &pos, &b, &len)) {
    if (!ParseInt(head + b, len, &field[n])) break;
    n++;
  }
  if (n < 3) {
    ConsolePrintf("\n Bulk transfer dropped: header %.40s", head);
    return false;
  }
  int id = field[0], count = field[2];
  if (count < 0 || (size_t)count > bytes.size() - (size_t)pos) {
    ConsolePrintf("\n Bulk transfer %d dropped: byte count %d for %zu bytes", id, count, bytes.size());
    return false;
  }
  std::string header = bytes.substr(0, bytes.size() - (size_t)count);
  const char* data = bytes.data() + (bytes.size() - (size_t)count);
  MessageFields f;
  char text[kHeaderRoom + 1] = {};
  // Read the header as "VEK <id> fields" so that the message reader bounds it.
  snprintf(text, sizeof text, "VEK %.*s", (int)std::min(header.size(), (size_t)kHeaderRoom - 4), header.c_str());
  char msg[kMessageSize] = {};
  memcpy(msg, text, strlen(text));
  if (id == kBulkSplitRecords) {
    if (!ReadFields(msg, "d d d", &f)) {
      ConsolePrintf("\n Bulk transfer 106 dropped: %s", f.why);
      return false;
    }
    // A spare refuses them at once (ReceiveSplitRecords); a bucket waits for its parity list.
    if (BucketNumber.load() != kNoBucket && !AwaitParityList(f.num[0])) return false;
    Lock l(StoreLock);
    return ReceiveSplitRecords(f.num[0], data, (size_t)count, f.num[2]);
  } else if (id == kBulkRebuiltSlice) {
    if (!ReadFields(msg, "d d d", &f)) {
      ConsolePrintf("\n Bulk transfer 101 dropped: %s", f.why);
      return false;
    }
    Lock l(StoreLock);
    ReceiveRebuiltSlice(f.num[0], data, (size_t)count, f.num[2]);
  } else {
    ConsolePrintf("\nI don't know such Msge Id");
  }
  return false;
}
