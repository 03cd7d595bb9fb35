// The record recovery requests as the dispatcher hands them over: their fields are checked
// here, so that a request the recovery cannot carry out gets one line and nothing is sent.
#include <cstdint>
#include <cstring>

#include "parity_bucket/base/request_text.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/recovery/addresses.h"
#include "parity_bucket/recovery/record_recovery.h"

namespace {
// What every recovery order needs: null when the order can be carried out.
static_assert(kGroupSize == 4 && kParityLevels == 4, "the refusals below name the group size and the level count");

const char* OrderFault(int dbNumber, const char* dbFlags, int clientPort, const char* clientIp) {
  if (dbNumber < 0) return "negative data bucket number";
  if (strlen(dbFlags) < kGroupSize) return "data bucket flags shorter than the four positions";
  if (!ClientPortTaken(clientPort)) return "client port outside 0 to 65535";
  if (!IsDottedIPv4(clientIp)) return "the client's address is not a dotted IPv4 address";
  if (!StoreOpen()) return "the store files are not open";
  return nullptr;
}

const char* ParityFault(int parityCount, const char* pbFlags) {
  if (parityCount < 0 || parityCount > kParityLevels) return "parity bucket count outside 0 to 4";
  if (strlen(pbFlags) < size_t(parityCount)) return "parity bucket flags shorter than the parity bucket count";
  return nullptr;
}

// The XOR gives one record from the level-0 parity and the three other positions.
const char* XorFault(const char* dbFlags) {
  if (ParityLevel.load() != 0) return "XOR recovery needs the parity bucket of level 0";
  int available = 0;
  for (int i = 0; i < kGroupSize; ++i) available += dbFlags[i] == '1';
  if (available != kGroupSize - 1) return "XOR recovery needs exactly one data bucket position marked unavailable";
  return nullptr;
}

// The keys of a run, first + kGroupSize (n - 1) at most, stay within the keys a message carries.
const char* RunFault(int first, int n) {
  if (n > 0 && int64_t(first) + kGroupSize * (int64_t(n) - 1) > INT32_MAX) return "run of keys beyond the largest key";
  return nullptr;
}

bool Refused(const char* msg, const char* why) {
  if (why == nullptr) return false;
  RefuseRequest(msg, why);
  return true;
}
}  // namespace

bool HandleRecoverRecordRS(const char* msg, const MsgRecoverRecordRS& m) {
  int parityCount = m.parityCount, dbNumber = m.bucket, key = m.key, port = m.port;
  const char *dbFlags = m.dbFlags, *pbFlags = m.pbFlags, *ip = m.address;
  if (Refused(msg, OrderFault(dbNumber, dbFlags, port, ip)) || Refused(msg, ParityFault(parityCount, pbFlags)))
    return true;
  RecoverRecordRS(key, dbNumber, parityCount, dbFlags, pbFlags, port, ip);
  return true;
}

bool HandleRecoverRecordXor(const char* msg, const MsgRecoverRecordXor& m) {
  int dbNumber = m.bucket, key = m.key, port = m.port;
  const char *dbFlags = m.dbFlags, *ip = m.address;
  if (Refused(msg, OrderFault(dbNumber, dbFlags, port, ip)) || Refused(msg, XorFault(dbFlags))) return true;
  RecoverRecordXor(key, dbNumber, dbFlags, port, ip);
  return true;
}

bool HandleTimedSearch(const char* msg, const MsgTimedSearch& m) {
  int first = m.first, n = m.count;
  const char* why = first < 0 ? "negative data bucket number" : RunFault(first, n);
  if (why == nullptr && !StoreOpen()) why = "the store files are not open";
  if (!Refused(msg, why)) TimeSeqSearch(first, n);
  return true;
}

bool HandleTimedRecoverRS(const char* msg, const MsgTimedRecoverRS& m) {
  int parityCount = m.parityCount, first = m.first, n = m.count, port = m.port;
  const char *dbFlags = m.dbFlags, *pbFlags = m.pbFlags, *ip = m.address;
  if (Refused(msg, OrderFault(first, dbFlags, port, ip)) || Refused(msg, ParityFault(parityCount, pbFlags)) ||
      Refused(msg, RunFault(first, n)))
    return true;
  TimedRecoverRS(parityCount, first, n, dbFlags, pbFlags, port, ip);
  return true;
}

bool HandleTimedRecoverXor(const char* msg, const MsgTimedRecoverXor& m) {
  int first = m.first, n = m.count, port = m.port;
  const char *dbFlags = m.dbFlags, *ip = m.address;
  if (Refused(msg, OrderFault(first, dbFlags, port, ip)) || Refused(msg, XorFault(dbFlags)) ||
      Refused(msg, RunFault(first, n)))
    return true;
  TimedRecoverXor(first, n, dbFlags, port, ip);
  return true;
}
