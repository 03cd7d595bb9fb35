/*
 * Drives a client through its typed input and printed output, and plays its peers with hand-built
 * datagrams. A Session keeps two positions in the growing output: Next consumes text from mark,
 * while Menu finds prompts from answered, so checking output and answering menus advance
 * separately. The waits that poll work against a deadline taken once at their start.
 */
#include "tests/client/client_session.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

const char kMenuPrompt[] = "\n\t10.\tQuit\n\n\t\t\t";

// The steady clock keeps deadlines right when the system time is changed.
int64_t TestNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string ImageBytes(const std::string& name, int32_t level, int32_t split) {
  std::string b(100, '\0');
  // At most 11 bytes of the name are copied, so byte 11 stays zero and ends it.
  b.replace(0, std::min<size_t>(name.size(), 11), name.substr(0, 11));
  memcpy(&b[12], &level, 4);
  memcpy(&b[16], &split, 4);
  return b;
}

std::string ServerEntryBytes(const std::string& ip, int32_t port) {
  std::string b(20, '\0');
  b.replace(0, ip.size(), ip);
  memcpy(&b[16], &port, 4);
  return b;
}

bool Session::Next(const std::string& text, int ms) {
  // On a time-out mark stays put, so Rest still shows what came instead.
  size_t at = prog.WaitFor(text, ms, mark);
  if (at == std::string::npos) return false;
  mark = at + text.size();
  return true;
}

bool Session::Menu(const std::vector<std::string>& answers) {
  // The search starts at answered because Next may already have moved mark past this prompt.
  size_t at = prog.WaitFor(kMenuPrompt, 15000, answered);
  if (at == std::string::npos) return false;
  answered = at + strlen(kMenuPrompt);
  if (mark < answered) mark = answered;
  std::string typed;
  for (const std::string& a : answers) typed += a + "\n";
  return prog.Type(typed);
}

bool Session::FileBecomes(const std::string& name, const std::string& bytes, int ms) {
  int64_t deadline = TestNowMs() + ms;
  for (;;) {
    // Comparing before looking at the clock gives at least one check, even with ms 0.
    if (prog.ReadFile(name) == bytes) return true;
    if (TestNowMs() > deadline) return false;
    prog.Drain(20);  // reads output while the file is polled
  }
}

bool UdpPortBound(int port) {
  std::ifstream f("/proc/self/net/udp");
  std::string line;
  std::getline(f, line);  // header
  while (std::getline(f, line)) {
    // "  sl  local_address rem_address ...": local_address is HEXIP:HEXPORT.
    std::istringstream in(line);
    std::string slot, local;
    in >> slot >> local;
    size_t colon = local.find(':');
    // The port is in hexadecimal: 6060 is listed as 17AC. IPv6 sockets are listed elsewhere and
    // are not seen.
    if (colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port) return true;
  }
  return false;
}

bool WaitUdpPortBound(int port, int ms) {
  int64_t deadline = TestNowMs() + ms;
  while (!UdpPortBound(port)) {
    if (TestNowMs() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool Register(Session& s, FakePeer& coord, int entity) {
  // The prompt of option 0 is typed ahead; the grant goes to the client's port of the moment.
  if (!s.Menu({"0", HostAddress()})) return false;
  std::string reg = coord.ReceiveStarting("VEK 83 ");
  if (reg.empty()) return false;
  // The grant goes to the port used before registration, so this works once per client.
  if (!coord.Send("VEK 84 " + std::to_string(entity), kClientPort)) return false;
  return s.Next("\n Entity Number " + std::to_string(entity));
}

bool SendTable(FakePeer& peer, int port, int first, std::initializer_list<int> entities) {
  // With first 1 and entities {11} the text is "VEK 92 1 1 11 ", the address and "|".
  std::string text = "VEK 92 " + std::to_string(entities.size()) + " " + std::to_string(first) + " ";
  for (int e : entities) text += std::to_string(e) + " " + HostAddress() + "|";
  return peer.Send(text, port);
}

std::vector<std::string> ReceiveWithToken(FakePeer& peer, size_t k, const std::string& value, int ms) {
  int64_t deadline = TestNowMs() + ms;
  // Datagrams that do not match are dropped, and recomputing the time left stops them from
  // prolonging the wait.
  for (int64_t left = ms; left > 0; left = deadline - TestNowMs()) {
    std::string d = peer.Receive((int)left);
    if (d.empty()) break;
    std::vector<std::string> t = Tokens(TextOf(d));
    if (t.size() > k && t[k] == value) return t;
  }
  return {};
}

bool Acknowledge(FakePeer& peer, const std::vector<std::string>& request) {
  if (request.size() != 12) return false;
  // Token 4 is the bucket, 6 the key, 9 the zone and 10 the reply port: key 5 at bucket 1, zone 0,
  // answered by entity 11 gives "VEK 11 0 -1 5 1 0 1 11" and the address.
  return peer.Send("VEK 11 0 -1 " + request[6] + " " + request[4] + " " + request[9] + " " + request[4] + " " +
                       std::to_string(peer.Entity()) + " " + HostAddress(),
                   std::stoi(request[10]));
}
