#include "cluster/probe.h"

#include <cstring>
#include <set>
#include <vector>

#include "platform/clock.h"
#include "platform/net.h"
#include "wire/address.h"
#include "wire/catalogue.h"
#include "wire/fields.h"
#include "wire/geometry.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
int RecvSocket = kNoSocket;
int SendSocket = kNoSocket;
int ProbeEntity = kProbeEntity;
constexpr int kWindow = 64;
constexpr int kAnswerWaitMs = 1500;

bool SendText(const std::string& text, const std::string& ip, int port) {
  char msg[kMessageSize];
  if (!FormatMessage(msg, "%s", text.c_str())) return false;
  return SendDatagram(SendSocket, msg, ip.c_str(), port);
}
}  // namespace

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
        SendText("VEK 4 0 -1 " + std::to_string(bucket) + " 20 " + std::to_string(key) + " " +
                     std::to_string(BasePort(ProbeEntity)) + " " + LocalIpAddress,
                 ip, BasePort(entity));
      }
      char msg[kMessageSize];
      int n = ReceiveDatagram(RecvSocket, msg, 100);
      if (n <= 0) continue;
      if (n < kMessageSize) memset(msg + n, 0, (size_t)(kMessageSize - n));
      msg[kMessageSize - 1] = '\0';
      MessageFields f;
      if (!ReadFields(msg, kLayoutSearchReply, &f) || f.id != kMsgSearchReply) continue;
      int key = f.num[2];
      if (!open.erase(key)) continue;
      lastAnswer = ClockMs();
      if (strcmp(f.word[0], "NotFound") != 0) found[key] = f.word[0];
    }
    // Searches whose answer was lost are asked again, and those the window had no room for yet.
    std::vector<int> again(open.begin(), open.end());
    again.insert(again.end(), keys.begin() + (long)next, keys.end());
    keys.swap(again);
  }
  return found;
}

std::string AlertAndAwaitRecord(int bucket, int key, int ms) {
  TellCoordinator("VEK 6 " + std::to_string(GroupOf(bucket)) + " " + std::to_string(bucket) + " " + std::to_string(key) + " " +
                  std::to_string(BasePort(ProbeEntity)) + " " + LocalIpAddress);
  int64_t end = ClockMs() + ms;
  while (ClockMs() < end) {
    char msg[kMessageSize];
    int n = ReceiveDatagram(RecvSocket, msg, 50);
    if (n <= 0) continue;
    if (n < kMessageSize) memset(msg + n, 0, (size_t)(kMessageSize - n));
    msg[kMessageSize - 1] = '\0';
    MessageFields f;
    if (ReadFields(msg, kLayoutRecoveredRecord, &f) && f.id == kMsgRecoveredRecord && f.num[0] == key) return f.word[1];
  }
  return "";
}

void TellCoordinator(const std::string& text) { SendText(text, LocalIpAddress, BasePort(kCoordinatorEntity)); }

bool ProbeSend(const std::string& text, const std::string& ip, int port) { return SendText(text, ip, port); }
