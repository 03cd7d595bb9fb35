#include "data_bucket/bulk.h"

#include <cstdio>
#include <cstring>

#include "data_bucket/records.h"
#include "data_bucket/split.h"
#include "data_bucket/state.h"
#include "data_bucket/tcp_queue.h"
#include "data_bucket/transfers.h"
#include "platform/console.h"
#include "platform/sync.h"
#include "wire/catalogue.h"
#include "wire/fields.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
constexpr int kHeaderRoom = 100;
}  // namespace

bool StartBulkThreads(int tcpListenSocket) { return StartTcpQueue(tcpListenSocket, ApplyTransfer); }

void StopBulkThreads() { StopTcpQueue(); }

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
