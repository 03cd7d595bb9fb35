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
#include "protocol/bulk.h"
#include "wire/catalogue.h"
#include "wire/fields.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
constexpr int kHeaderRoom = 100;

// The first four numbers of a header "id sender count n" (of at most kHeaderRoom - 4
// characters, a zero byte ending it early); false with why, which names the field as the
// console lines always have: the id is field 2, the sender field 3.
bool ReadHeader(const std::string& header, int32_t out[4], char* why, size_t room) {
  int n = (int)std::min(header.size(), (size_t)kHeaderRoom - 4);
  const void* nul = memchr(header.data(), '\0', (size_t)n);
  if (nul != nullptr) n = (int)((const char*)nul - header.data());
  int pos = 0, b, len;
  for (int k = 0; k < 4; k++) {
    if (!NextToken(header.data(), n, &pos, &b, &len)) {
      snprintf(why, room, "missing (field %d)", k + 2);
      return false;
    }
    if (!ParseInt(header.data() + b, len, &out[k])) {
      snprintf(why, room, "%s (field %d)", k == 0 ? "id not a number" : "not a number", k + 2);
      return false;
    }
  }
  return true;
}
}  // namespace

bool StartBulkThreads(int tcpListenSocket) { return StartTcpQueue(tcpListenSocket, ApplyTransfer); }

void StopBulkThreads() { StopTcpQueue(); }

bool ApplyTransfer(const std::string& bytes) {
  // The header is decimal fields; its byte count tells where the data begin (the data follow
  // the header at once, with nothing between them).
  size_t headLen = std::min(bytes.size(), (size_t)kHeaderRoom);
  int pos = 0, b, len, n = 0;
  int32_t field[4] = {};  // the id, then the fields every row begins with (protocol/bulk.h)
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
  int id = field[0], count = field[1 + kBulkByteCountField];
  if (count < 0 || (size_t)count > bytes.size() - (size_t)pos) {
    ConsolePrintf("\n Bulk transfer %d dropped: byte count %d for %zu bytes", id, count, bytes.size());
    return false;
  }
  std::string header = bytes.substr(0, bytes.size() - (size_t)count);
  const char* data = bytes.data() + (bytes.size() - (size_t)count);
  int32_t h[4];  // the id and the row's three fields
  char why[80];
  if (id == kBulkSplitRecords) {
    if (!ReadHeader(header, h, why, sizeof why)) {
      ConsolePrintf("\n Bulk transfer 106 dropped: %s", why);
      return false;
    }
    BulkSplitRecordsHeader split;
    BulkHeaderFromFields(h + 1, &split);
    // A spare refuses them at once (ReceiveSplitRecords); a bucket waits for its parity list.
    if (BucketNumber.load() != kNoBucket && !AwaitParityList(split.bucket)) return false;
    Lock l(StoreLock);
    return ReceiveSplitRecords(split.bucket, data, (size_t)count, split.count);
  } else if (id == kBulkRebuiltSlice) {
    if (!ReadHeader(header, h, why, sizeof why)) {
      ConsolePrintf("\n Bulk transfer 101 dropped: %s", why);
      return false;
    }
    BulkRebuiltSliceHeader slice;
    BulkHeaderFromFields(h + 1, &slice);
    Lock l(StoreLock);
    ReceiveRebuiltSlice(slice.sender, data, (size_t)count, slice.first);
  } else {
    ConsolePrintf("\nI don't know such Msge Id");
  }
  return false;
}
