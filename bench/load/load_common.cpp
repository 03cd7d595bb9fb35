/*
 * Gives a load generator the means to act as a member of the file: it exchanges datagrams in the
 * file's own sealed or plain form, starts servers as child processes and takes a parity bucket
 * through enrolment in the coordinator's place. The secret's setting is process-wide and reaches
 * children through the environment, so it is chosen before a server is spawned. A server's
 * progress is read from its console file, which StartWithConsole creates and WaitForText polls.
 * OfferToBlankGroup comes before ConfirmParity, which sends on the socket the former returns.
 */
#include "load_common.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "parity_bucket/base/queue.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/net.h"
#include "wire/auth.h"
#include "wire/catalogue.h"
#include "wire/message.h"

std::string gIp = "127.0.0.1";

namespace {
std::string gKeyFile;  // the key file of UseFileSecret, "" in plain mode
}  // namespace

int LoadSend(int s, const char* msg, const char* ip, int port) {
  // A datagram that cannot be sealed is not sent at all and gives -1.
  char wire[kSealedDatagramSize];
  int n = AuthSealDatagram(msg, wire);
  return n == 0 ? -1 : UdpSendTo(s, wire, size_t(n), ip, port);
}

int LoadReceiveTimed(int s, char msg[kMessageSize], int ms) {
  // The spare byte lets an overlong datagram show a length above the sealed size instead of being
  // cut to exactly that size.
  char wire[kSealedDatagramSize + 1];
  int64_t until = ClockMs() + ms;
  for (;;) {
    NetPeer from;
    // The deadline is fixed at entry, so skipped datagrams do not extend it: with ms 1000, one
    // skipped after 300 ms leaves a wait of 700.
    int n = UdpReceiveFromTimed(s, wire, sizeof wire, std::max(0, int(until - ClockMs())), &from);
    if (n <= 0) return n;
    if (AuthOpenDatagram(wire, n, from, msg)) return std::min(n, kMessageSize);
    if (ClockMs() >= until) return kNetTimeout;
  }
}

void UseFileSecret() {
  uint8_t key[32];
  if (!RandomBytes(key, sizeof key) || !AuthUseKey(key, sizeof key)) {
    fprintf(stderr, "no file secret: the crypto library failed\n");
    exit(2);
  }
  char path[] = "/tmp/load-key-XXXXXX";
  int fd = mkstemp(path);  // mode 0600
  std::string hex;
  for (uint8_t b : key) {
    char two[3];
    // Two digits and the terminator; the zero padding keeps byte 10 as "0a", so 32 bytes always
    // give 64 digits.
    snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  hex += "\n";
  if (fd < 0 || write(fd, hex.data(), hex.size()) != ssize_t(hex.size())) {
    fprintf(stderr, "cannot write a key file\n");
    exit(2);
  }
  close(fd);
  gKeyFile = path;
  // Spawn's execv passes the environment on, so servers already running are not affected by this.
  setenv(kKeyFileSetting, path, 1);
}

void UseNoSecret() {
  AuthUsePlain();
  unsetenv(kKeyFileSetting);
  if (!gKeyFile.empty()) unlink(gKeyFile.c_str());
  gKeyFile.clear();
}

std::string HostIp() {
  char name[260];
  char ip[16];
  if (HostName(name, sizeof name) && ResolveIPv4(name, ip)) return ip;
  return "127.0.0.1";
}

// Call it before opening sockets or starting threads: a socket stays in the namespace it was made
// in, and unshare moves only the calling thread. The flags are read first so that the others are
// kept when loopback is brought up.
bool OwnNetwork() {
  if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) return false;
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  if (s >= 0) close(s);
  return ok;
}

int BoundUdp(int port) {
  int s = UdpSocket();
  if (s < 0 || !SocketBind(s, gIp.c_str(), port)) {
    fprintf(stderr, "cannot bind %s:%d (errno %d)\n", gIp.c_str(), port, OsLastError());
    exit(2);
  }
  return s;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& dir, int stdinFd, int stdoutFd) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (stdinFd >= 0) dup2(stdinFd, 0);
  if (stdoutFd >= 0) {
    dup2(stdoutFd, 1);
    dup2(stdoutFd, 2);
  }
  // After chdir, a relative argv[0] is looked up from dir. The child leaves by _exit so that stdio
  // buffers copied by fork are not flushed a second time.
  if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

void Kill(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool WaitForText(const std::string& path, const std::string& text, int ms, int pollUs) {
  // Each poll reads the file from its start, so text printed before the call also counts.
  for (int64_t end = ClockMs() + ms; ClockMs() < end; usleep(useconds_t(pollUs))) {
    if (ReadAll(path).find(text) != std::string::npos) return true;
  }
  return false;
}

void ServeThroughQueue(int in, int out, void (*answer)(int out, const char* msg)) {
  CreateReceiveQueue();
  for (int i = 0; i < 5; i++) {
    std::thread([out, answer] {
      char msg[kMessageSize];
      char prefix[kPrefixRoom + 1];
      for (;;) {
        if (TakeMessage(msg, prefix) && strcmp(prefix, kPrefix) == 0) answer(out, msg);
      }
    }).detach();
  }
  char buf[kMessageSize];
  for (;;) {
    int n = UdpReceive(in, buf, sizeof buf);
    if (n <= 0) continue;
    // buf is reused, so without this a short datagram would carry the tail of an earlier one into
    // the queue.
    if (n < kMessageSize) memset(buf + n, 0, size_t(kMessageSize - n));
    PutMessage(buf);
  }
}

Program StartWithConsole(const std::vector<std::string>& argv, const std::string& dirTemplate) {
  Program p;
  // mkdtemp writes the final name over the X's, hence a writable, terminated copy.
  std::vector<char> tmpl(dirTemplate.begin(), dirTemplate.end());
  tmpl.push_back(0);
  if (!mkdtemp(tmpl.data())) exit(2);
  p.dir = tmpl.data();
  p.console = p.dir + "/console.txt";
  int out = open(p.console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int in[2];
  if (out < 0 || pipe(in) != 0) exit(2);
  p.pid = Spawn(argv, p.dir, in[0], out);
  close(in[0]);
  close(out);
  p.stdinFd = in[1];
  return p;
}

void FailProgram(const Program& p, const char* why) {
  fprintf(stderr, "%s\n", why);
  Kill(p.pid);
  exit(3);
}

int OfferToBlankGroup(const Program& p, int entity, int group) {
  if (!WaitForText(p.console, "Connected to Blank PBs Multicast Group", 10000))
    FailProgram(p, "the parity bucket did not join the blank group");
  // Bound before the invitation goes out, so that a quick acceptance finds its socket open.
  int coordinator = BoundUdp(BasePort(0));
  int mc = UdpSocket();
  MulticastSenderSetup(mc, gIp.c_str());
  MsgInvitation invite;
  invite.coordinator = 0, invite.offered = entity, invite.group = group;
  SetWord(invite.coordinatorAddress, gIp.c_str());
  LoadSendMessage(mc, invite, kBlankGroupAddress, kBlankGroupPort);
  SocketClose(mc);
  char buf[kMessageSize];
  if (LoadReceiveTimed(coordinator, buf, 10000) <= 0) FailProgram(p, "no acceptance");
  return coordinator;
}

void ConfirmParity(const Program& p, int coordinator, int entity, int group, int level, int n) {
  // As the coordinator confirms a parity bucket that creates nothing: no members in the lists.
  MsgConfirmNewParity confirm;
  confirm.entity = entity, confirm.group = group, confirm.level = level, confirm.buckets = n, confirm.sliceSize = 0;
  SetWord(confirm.entities, "NULL"), SetWord(confirm.addresses, "NULL");
  LoadSendMessage(coordinator, confirm, gIp.c_str(), BasePort(entity));
  // The send's result is not looked at; a failed one ends here as a time-out.
  if (!WaitForText(p.console, "Terminating Multicast Working Thread", 10000)) FailProgram(p, "no confirmation");
}
