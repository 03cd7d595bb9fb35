// A client under test driven through its menu, the peers it talks to, and preset files.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

constexpr int kClientPort = 6060;  // entity 20, until registration
extern const char kMenuPrompt[];   // the end of the main menu, where an option is read

int64_t TestNowMs();

// param.txt: the name in 12 bytes, the level and the split pointer, 80 unused bytes.
std::string ImageBytes(const std::string& name, int32_t level, int32_t split);
// 20-byte Serveurs.txt entry.
std::string ServerEntryBytes(const std::string& ip, int32_t port);

class Session {
 public:
  explicit Session(const std::string& dir = "") : prog(SDDS_CLIENT_BIN, dir) {}
  // Waits for text after the mark and moves the mark past it; false on time-out.
  bool Next(const std::string& text, int ms = 15000);
  // True once the first menu is shown: the client's threads and sockets are up.
  bool Ready() { return prog.WaitFor(kMenuPrompt) != std::string::npos; }
  // Waits for the next main menu not yet answered, then types each answer as a line. The
  // mark moves past that menu unless it already lies further on.
  bool Menu(const std::vector<std::string>& answers);
  // The output after the mark (what Next has not consumed yet).
  std::string Rest() const { return prog.Output().substr(mark); }
  // Waits until file name holds exactly bytes.
  bool FileBecomes(const std::string& name, const std::string& bytes, int ms = 5000);

  Program prog;
  size_t mark = 0;
  size_t answered = 0;  // end of the last menu answered
};

// True when a UDP socket of this network namespace is bound to port (read from /proc, so the
// test never takes the port itself).
bool UdpPortBound(int port);
// Waits until port is bound.
bool WaitUdpPortBound(int port, int ms = 5000);

// Registration with coord playing the coordinator: option 0, message 83, answer 84 granting
// entity. True when the client printed its new entity number.
bool Register(Session& s, FakePeer& coord, int entity);
// Message 92 from peer to the client's port: entries first, first + 1, ... of the given
// entities, all at the host's address.
bool SendTable(FakePeer& peer, int port, int first, std::initializer_list<int> entities);
// The answer 11 of a bucket that took the insert or update whose tokens are request (key and
// zone echoed, no image adjustment), sent from peer to the request's reply port.
bool Acknowledge(FakePeer& peer, const std::vector<std::string>& request);
// Receives datagrams at peer until one whose text's token k is value; its tokens, or none.
std::vector<std::string> ReceiveWithToken(FakePeer& peer, size_t k, const std::string& value, int ms = 5000);
