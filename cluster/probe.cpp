#include "cluster/probe.h"

#include <cstring>
#include <set>
#include <vector>

#include "platform/clock.h"
#include "platform/net.h"
#include "wire/address.h"
#include "protocol/codec.h"
#include "wire/geometry.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
int RecvSocket = kNoSocket;
int SendSocket = kNoSocket;
int ProbeEntity = kProbeEntity;
// The most searches that may await an answer at once; it limits how many replies can pile up in
// the receiving socket.
constexpr int kWindow = 64;
constexpr int kAnswerWaitMs = 1500;

// A datagram of the probe's own padded to a whole message; false when it is no reply of id.
template <class M>
bool ReadReply(char msg[kMessageSize], int n, M* out) {
  if (n < kMessageSize) memset(msg + n, 0, (size_t)(kMessageSize - n));
  msg[kMessageSize - 1] = '\0';
  int id = 0;
  return ReadMessageId(msg, &id) && id == M::kId && Parse(msg, out);
}
}  // namespace

bool ProbeSendDatagram(const char msg[kMessageSize], const std::string& ip, int port) {
  return SendDatagram(SendSocket, msg, ip.c_str(), port);
}

bool OpenProbe(int entity) {
  if (!GetLocalHostAddress(LocalIpAddress)) return false;
  ProbeEntity = entity;
  RecvSocket = UdpSocket();
  SendSocket = UdpSocket();
  return RecvSocket >= 0 && SendSocket >= 0 && SocketBind(RecvSocket, LocalIpAddress, BasePort(entity)) &&
         SocketBind(SendSocket, LocalIpAddress, SendPort(entity));
}

void CloseProbe() {
  if (RecvSocket >= 0) SocketClose(RecvSocket);
  if (SendSocket >= 0) SocketClose(SendSocket);
  RecvSocket = SendSocket = kNoSocket;
}

std::map<int, std::string> SearchAll(const std::string& ip, int entity, int bucket,
                                     const std::map<int, std::string>& want) {
  std::map<int, std::string> found;
  std::vector<int> keys;
  for (const auto& [k, d] : want) keys.push_back(k);
  // Asked again while some answer was lost: a lossy network drops a search or its answer, and
  // a spare just assigned its bucket answers nothing until its assignment (itself a message
  // that may be sent again) has arrived.
  constexpr int kSearchDeadlineMs = 20000;
  int64_t deadline = ClockMs() + kSearchDeadlineMs;
  for (int attempt = 0; (attempt < 8 || ClockMs() < deadline) && !keys.empty(); attempt++) {
    std::set<int> open;
    size_t next = 0;
    int64_t lastAnswer = ClockMs();
    while ((next < keys.size() || !open.empty()) && ClockMs() - lastAnswer < kAnswerWaitMs) {
      while (next < keys.size() && open.size() < kWindow) {
        int key = keys[next++];
        open.insert(key);
        // As a client that addresses the bucket directly.
        MsgClientSearch search;
        search.forwards = 0, search.seen = -1, search.addressed = bucket, search.reserved = 20, search.key = key;
        search.port = BasePort(ProbeEntity);
        SetWord(search.address, LocalIpAddress);
        ProbeSend(search, ip, BasePort(entity));
      }
      char msg[kMessageSize];
      int n = ReceiveDatagram(RecvSocket, msg, 100);
      MsgSearchReply reply;
      if (n <= 0 || !ReadReply(msg, n, &reply)) continue;
      if (!open.erase(reply.key)) continue;
      lastAnswer = ClockMs();
      if (strcmp(reply.data, "NotFound") != 0) found[reply.key] = reply.data;
    }
    // Searches whose answer was lost are asked again, and those the window had no room for yet.
    std::vector<int> again(open.begin(), open.end());
    again.insert(again.end(), keys.begin() + (long)next, keys.end());
    keys.swap(again);
  }
  return found;
}

std::string AlertAndAwaitRecord(int bucket, int key, int ms) {
  MsgPossibleFailure alert;
  alert.group = GroupOf(bucket), alert.bucket = bucket, alert.key = key, alert.port = BasePort(ProbeEntity);
  SetWord(alert.address, LocalIpAddress);
  ProbeSend(alert, LocalIpAddress, BasePort(kCoordinatorEntity));
  int64_t end = ClockMs() + ms;
  while (ClockMs() < end) {
    char msg[kMessageSize];
    int n = ReceiveDatagram(RecvSocket, msg, 50);
    MsgRecoveredRecord record;
    if (n > 0 && ReadReply(msg, n, &record) && record.key == key) return record.data;
  }
  return "";
}
