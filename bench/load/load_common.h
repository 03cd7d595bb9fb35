// Set-up shared by the load generators: their own loopback, the sockets and child processes
// they drive, and the part of a parity bucket's enrolment where the generator plays the
// coordinator. Process-wide like the generators themselves; failures end the run (exit 2 or 3).
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/codec.h"

// The address every socket of the run binds and sends to (HostIp() once the network is set).
extern std::string gIp;

// BasePort(e), the UDP receive port of entity e (+1 its sending port, +2 its TCP port), is
// wire's own, so that a generator can use the launcher's code beside this header.
#include "wire/address.h"

// The host's own IPv4 address, or 127.0.0.1 when the name does not resolve.
std::string HostIp();

// As root, moves the process into a network namespace of its own with loopback up.
bool OwnNetwork();

// A UDP socket bound to gIp:port; the run stops when the port is taken.
int BoundUdp(int port);

// The members' datagrams of the generator: sealed and checked when a file secret is in use
// (UseFileSecret), the 400 bytes as they are otherwise. LoadReceiveTimed pads a short message
// to 400 bytes and returns its length, or what UdpReceiveTimed returns on a time-out or error;
// a datagram that does not open is skipped (within the same wait).
int LoadSend(int s, const char* msg, const char* ip, int port);
int LoadReceiveTimed(int s, char msg[400], int ms);
// Formats m (protocol/codec.h) and sends it as LoadSend does; -1 when it does not fit.
template <class M>
int LoadSendMessage(int s, const M& m, const char* ip, int port, int id = M::kId) {
  char msg[kMessageSize];
  if (Format(m, msg, id) == 0) return -1;
  return LoadSend(s, msg, ip, port);
}

// A file secret for the generator and the servers it starts from now on: a fresh random key
// in a key file of its own (mode 0600) named by SDDS_KEY_FILE in the environment, and the same
// key in this process. UseNoSecret goes back to plain messages and removes the key file.
void UseFileSecret();
void UseNoSecret();

// Forks and runs argv[0] in dir (when given) with stdin and stdout/stderr redirected (when >= 0).
pid_t Spawn(const std::vector<std::string>& argv, const std::string& dir, int stdinFd, int stdoutFd);

// Kills the child and reaps it.
void Kill(pid_t pid);

// The whole content of a file ("" when it cannot be read).
std::string ReadAll(const std::string& path);

// Polls the file every pollUs microseconds until it holds text; false after ms milliseconds.
bool WaitForText(const std::string& path, const std::string& text, int ms, int pollUs = 10000);

// An echo server's loop as the parity bucket's: each datagram read on in, padded to a whole
// message, goes through the five-worker receive queue to answer(out, message). Never returns.
[[noreturn]] void ServeThroughQueue(int in, int out, void (*answer)(int out, const char* msg));

// Element p of every hundred of a sorted sample (p50 is the median, p99 the last but 1%).
inline double Percentile(const std::vector<int32_t>& sorted, int p) {
  return sorted[std::min(sorted.size() - 1, sorted.size() * size_t(p) / 100)];
}

// A server started in a fresh directory, its console in console.txt, its stdin a pipe of ours.
struct Program {
  pid_t pid = -1;
  int stdinFd = -1;
  std::string dir, console;
};

// Starts argv in a directory made from dirTemplate (ending in XXXXXX).
Program StartWithConsole(const std::vector<std::string>& argv, const std::string& dirTemplate);

// Reports why on stderr, kills the program and ends the run with status 3.
[[noreturn]] void FailProgram(const Program& p, const char* why);

// Waits for the parity bucket to join the blank group, offers it entity and group (message 74)
// and waits for its acceptance; returns the coordinator's socket, on which the answers come.
int OfferToBlankGroup(const Program& p, int entity, int group);

// Confirms the accepted parity bucket (message 13) at level of group, with the coordinator's n
// and no creation, and waits until it has left the blank group.
void ConfirmParity(const Program& p, int coordinator, int entity, int group, int level, int n);
