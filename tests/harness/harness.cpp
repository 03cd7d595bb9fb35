#include "tests/harness/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool LoUp() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  close(s);
  return ok;
}

sockaddr_in Addr(const std::string& ip, int port) {
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

int BoundUdp(const std::string& ip, int port) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Addr(ip, port);
  if (s >= 0 && bind(s, (sockaddr*)&a, sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

bool Readable(int fd, int timeout_ms) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) > 0;
}

// The program a test names may be replaced by a setting: SDDS_PARITY_BUCKET_BIN,
// SDDS_CLIENT_BIN, SDDS_DATA_BUCKET_BIN or SDDS_COORDINATOR_BIN (the same program built for
// another system), started through SDDS_LAUNCHER when that is set (e.g. the Wine launcher of a
// Windows build).
std::string ProgramToRun(const std::string& path) {
  const char* other = nullptr;
  if (path == PARITY_BUCKET_BIN) other = getenv("SDDS_PARITY_BUCKET_BIN");
  if (path == SDDS_CLIENT_BIN) other = getenv("SDDS_CLIENT_BIN");
  if (path == DATA_BUCKET_BIN) other = getenv("SDDS_DATA_BUCKET_BIN");
  if (path == COORDINATOR_BIN) other = getenv("SDDS_COORDINATOR_BIN");
  return other && *other ? other : path;
}
}  // namespace

// Writes text to a /proc file of this process; false when it cannot.
bool WriteProcFile(const char* name, const std::string& text) {
  int fd = open(name, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
  close(fd);
  return ok;
}

// A normal user cannot make a network namespace alone: it first makes a user namespace in which
// it is root (its own ids mapped to 0), and the network namespace with it.
bool UnshareNetwork(std::string* reason) {
  if (geteuid() == 0) {
    if (unshare(CLONE_NEWNET) == 0) return true;
    *reason = std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
    return false;
  }
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    *reason = std::string("unshare(CLONE_NEWUSER | CLONE_NEWNET) as a normal user: ") + strerror(errno);
    return false;
  }
  if (!WriteProcFile("/proc/self/setgroups", "deny") ||
      !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    *reason = std::string("mapping the user's ids in its namespace: ") + strerror(errno);
    return false;
  }
  return true;
}

bool ProgramsAreWindows() {
  std::string p = ProgramToRun(PARITY_BUCKET_BIN);
  return p.size() > 4 && p.compare(p.size() - 4, 4, ".exe") == 0;
}

// WSAENOTSOCK, WSAEADDRINUSE, WSAEINVAL
int ProgramNotSocketError() { return ProgramsAreWindows() ? 10038 : EBADF; }
int ProgramAddressInUseError() { return ProgramsAreWindows() ? 10048 : EADDRINUSE; }
int ProgramInvalidArgumentError() { return ProgramsAreWindows() ? 10022 : EINVAL; }

// At exit, a launcher is told that the namespace is done with (it may keep things for it).
static void LauncherNetworkEnds() {
  const char* launcher = getenv("SDDS_LAUNCHER");
  if (!launcher || !*launcher) return;
  pid_t pid = fork();
  if (pid == 0) {
    execl(launcher, launcher, "--network-ends", (char*)nullptr);
    _exit(127);
  }
  if (pid > 0) waitpid(pid, nullptr, 0);
}

bool EnterTestNetwork(std::string* why) {
  static int state = 0;  // 0 not tried, 1 done, -1 failed
  static std::string reason;
  if (state == 0) {
    state = -1;
    if (UnshareNetwork(&reason)) {
      if (LoUp()) {
        state = 1;
        atexit(LauncherNetworkEnds);
      } else {
        reason = std::string("bringing lo up: ") + strerror(errno);
      }
    }
  }
  if (state < 0 && why) *why = reason;
  return state > 0;
}

std::string HostAddress() {
  char name[260];
  if (gethostname(name, sizeof name) != 0) return "127.0.0.1";
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return "127.0.0.1";
  char ip[16];
  inet_ntop(AF_INET, &((sockaddr_in*)res->ai_addr)->sin_addr, ip, sizeof ip);
  freeaddrinfo(res);
  return ip;
}

Program::Program(const std::string& path, const std::string& dir) { Start(path, {}, dir); }

Program::Program(const std::string& path, const std::vector<std::string>& args, const std::string& dir) {
  Start(path, args, dir);
}

void Program::Start(const std::string& path, const std::vector<std::string>& args, const std::string& dir) {
  if (!dir.empty()) {
    dir_ = dir;
  } else {
    char tmpl[] = "/tmp/sdds-test-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    own_dir_ = true;
  }
  int inpipe[2], outpipe[2];
  if (pipe2(inpipe, O_CLOEXEC) != 0) return;
  if (pipe2(outpipe, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(inpipe[0], 0);
    dup2(outpipe[1], 1);
    dup2(outpipe[1], 2);
    if (chdir(dir_.c_str()) != 0) _exit(126);
    std::string program = ProgramToRun(path);
    const char* launcher = getenv("SDDS_LAUNCHER");
    std::vector<char*> argv;
    if (launcher && *launcher) argv.push_back(const_cast<char*>(launcher));
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(inpipe[0]);
  close(outpipe[1]);
  in_ = inpipe[1];
  outfd_ = outpipe[0];
  signal(SIGPIPE, SIG_IGN);
}

Program::~Program() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  if (in_ >= 0) close(in_);
  if (outfd_ >= 0) close(outfd_);
  if (own_dir_) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

bool Program::Type(const std::string& text) {
  if (in_ < 0) return false;
  return write(in_, text.data(), text.size()) == (ssize_t)text.size();
}

void Program::CloseStdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

bool Program::Pump(int timeout_ms) {
  if (outfd_ < 0 || !Readable(outfd_, timeout_ms)) return false;
  char buf[65536];
  ssize_t n = read(outfd_, buf, sizeof buf);
  if (n <= 0) {
    close(outfd_);
    outfd_ = -1;
    return false;
  }
  out_.append(buf, (size_t)n);
  return true;
}

size_t Program::WaitFor(const std::string& text, int timeout_ms, size_t from) {
  int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    size_t at = out_.find(text, from);
    if (at != std::string::npos) return at;
    int64_t left = deadline - NowMs();
    if (left <= 0) return std::string::npos;
    if (!Pump((int)left) && outfd_ < 0) {
      at = out_.find(text, from);
      return at;
    }
  }
}

void Program::Drain(int ms) {
  int64_t deadline = NowMs() + ms;
  for (int64_t left = ms; left > 0; left = deadline - NowMs()) {
    if (!Pump((int)left) && outfd_ < 0) return;
  }
}

int Program::WaitExit(int timeout_ms) {
  if (exited_) return status_;
  int64_t deadline = NowMs() + timeout_ms;
  while (NowMs() < deadline) {
    Pump(20);
    int st;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      while (Pump(50)) {
      }
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
  }
  return -1;
}

bool Program::Running() {
  if (exited_ || pid_ <= 0) return false;
  int st;
  if (waitpid(pid_, &st, WNOHANG) == pid_) {
    exited_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

std::string Program::ReadFile(const std::string& name) const {
  std::ifstream f(dir_ + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

int Program::Count(const std::string& text) const {
  int n = 0;
  for (size_t at = out_.find(text); at != std::string::npos; at = out_.find(text, at + text.size())) n++;
  return n;
}

FakePeer::FakePeer(int entity) : entity_(entity) {
  std::string ip = HostAddress();
  recv_ = BoundUdp(ip, 6000 + 3 * entity);
  send_ = BoundUdp(ip, 6000 + 3 * entity + 1);
  if (send_ < 0 && recv_ >= 0) {
    close(recv_);
    recv_ = -1;
  }
  if (recv_ >= 0) reader_ = std::thread([this] { ReadLoop(); });
}

FakePeer::FakePeer(const std::string& ip, int port) {
  recv_ = BoundUdp(ip, port);
  send_ = BoundUdp(ip, 0);
  if (recv_ >= 0) reader_ = std::thread([this] { ReadLoop(); });
}

FakePeer::~FakePeer() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  if (recv_ >= 0) close(recv_);
  if (send_ >= 0) close(send_);
}

bool FakePeer::Send(const std::string& text, int port, const std::string& ip) {
  char buf[400];
  memset(buf, 0, sizeof buf);
  memcpy(buf, text.data(), std::min(text.size(), sizeof buf));
  return SendRaw(buf, sizeof buf, port, ip);
}

bool FakePeer::SendRaw(const void* bytes, size_t n, int port, const std::string& ip) {
  sockaddr_in a = Addr(ip.empty() ? HostAddress() : ip, port);
  return sendto(send_, bytes, n, 0, (sockaddr*)&a, sizeof a) == (ssize_t)n;
}

namespace {
// The numbering trailer of a 400-byte message (bytes 376 to 399): "#SQ1", stream, number,
// the sender's oldest unconfirmed number, its return address (4 bytes) and port, little-endian.
struct Numbered {
  uint32_t stream, seq, base;
  std::string ip;
  int port;
};
uint32_t Le32(const std::string& d, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v |= (uint32_t)(uint8_t)d[at + i] << (8 * i);
  return v;
}
bool ReadNumbered(const std::string& d, Numbered* n) {
  if (d.size() != 400 || d.compare(376, 4, "#SQ1") != 0) return false;
  n->stream = Le32(d, 380);
  n->seq = Le32(d, 384);
  n->base = Le32(d, 388);
  n->ip = std::to_string((uint8_t)d[392]) + "." + std::to_string((uint8_t)d[393]) + "." +
          std::to_string((uint8_t)d[394]) + "." + std::to_string((uint8_t)d[395]);
  n->port = (uint8_t)d[396] | (uint8_t)d[397] << 8;
  return true;
}
}  // namespace

bool FakePeer::Confirm(const std::string& datagram) {
  Numbered n;
  if (!ReadNumbered(datagram, &n)) return false;
  return Send("VEK 119 " + std::to_string(n.stream) + " " + std::to_string(n.seq), n.port, n.ip);
}

void FakePeer::ReadLoop() {
  char buf[2048];
  while (!stop_) {
    if (!Readable(recv_, 50)) continue;
    ssize_t r = recv(recv_, buf, sizeof buf, 0);
    if (r <= 0) continue;
    std::string d(buf, (size_t)r);
    Numbered n;
    if (ReadNumbered(d, &n)) {
      std::lock_guard<std::mutex> l(lock_);
      auto it = seen_.find(n.stream);
      uint32_t last = it == seen_.end() ? n.base - 1 : it->second;
      if (n.seq != last + 1) {
        // Taken before (its confirmation is sent again), or ahead of a lost one (dropped).
        if (n.seq <= last && confirming_)
          Send("VEK 119 " + std::to_string(n.stream) + " " + std::to_string(last), n.port, n.ip);
        continue;
      }
      seen_[n.stream] = n.seq;
      if (confirming_) Confirm(d);
    }
    std::lock_guard<std::mutex> l(lock_);
    got_.push_back(d);
    arrived_.notify_all();
  }
}

std::string FakePeer::Receive(int timeout_ms) {
  std::unique_lock<std::mutex> l(lock_);
  if (!arrived_.wait_for(l, std::chrono::milliseconds(timeout_ms), [this] { return !got_.empty(); })) return "";
  std::string d = got_.front();
  got_.pop_front();
  return d;
}

std::string FakePeer::ReceiveStarting(const std::string& prefix, int timeout_ms) {
  int64_t deadline = NowMs() + timeout_ms;
  for (int64_t left = timeout_ms; left > 0; left = deadline - NowMs()) {
    std::string d = Receive((int)left);
    if (d.empty()) return "";
    if (TextOf(d).rfind(prefix, 0) == 0) return d;
  }
  return "";
}

std::string TextOf(const std::string& datagram) {
  size_t nul = datagram.find('\0');
  return nul == std::string::npos ? datagram : datagram.substr(0, nul);
}

std::vector<std::string> Tokens(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string t; in >> t;) out.push_back(t);
  return out;
}

BulkListener::BulkListener(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = Addr(HostAddress(), port);
  if (fd_ >= 0 && (bind(fd_, (sockaddr*)&a, sizeof a) != 0 || listen(fd_, 8) != 0)) {
    close(fd_);
    fd_ = -1;
  }
}

BulkListener::~BulkListener() {
  if (fd_ >= 0) close(fd_);
}

bool BulkListener::Receive(std::string* bytes, int timeout_ms) {
  bytes->clear();
  if (fd_ < 0 || !Readable(fd_, timeout_ms)) return false;
  int c = accept(fd_, nullptr, nullptr);
  if (c < 0) return false;
  int64_t deadline = NowMs() + timeout_ms;
  char buf[65536];
  bool closed = false;
  while (NowMs() < deadline) {
    if (!Readable(c, (int)(deadline - NowMs()))) break;
    ssize_t n = read(c, buf, sizeof buf);
    if (n <= 0) {
      closed = true;
      break;
    }
    bytes->append(buf, (size_t)n);
  }
  close(c);
  return closed;
}

bool WaitUntilLockable(const std::string& path, int ms) {
  int64_t deadline = NowMs() + ms;
  for (;;) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // nothing to hold
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    if (free) return true;
    if (NowMs() > deadline) return false;
    usleep(10000);
  }
}

bool TcpSendChunks(const std::string& ip, int port, const std::vector<std::string>& chunks) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Addr(ip, port);
  if (s < 0 || connect(s, (sockaddr*)&a, sizeof a) != 0) {
    if (s >= 0) close(s);
    return false;
  }
  bool ok = true;
  for (const std::string& c : chunks) {
    if (send(s, c.data(), c.size(), MSG_NOSIGNAL) != (ssize_t)c.size()) ok = false;
    usleep(20000);  // let the receiver see each chunk as its own read
  }
  close(s);
  return ok;
}

bool MulticastSend(const std::string& text, const std::string& group, int port) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  in_addr iface;
  inet_pton(AF_INET, HostAddress().c_str(), &iface);
  unsigned char loop = 1;
  setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
  setsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  char buf[400];
  memset(buf, 0, sizeof buf);
  memcpy(buf, text.data(), std::min(text.size(), sizeof buf));
  sockaddr_in a = Addr(group, port);
  bool ok = sendto(s, buf, sizeof buf, 0, (sockaddr*)&a, sizeof a) == (ssize_t)sizeof buf;
  close(s);
  return ok;
}

std::string WithPayload(const std::string& text, const std::string& payload100) {
  std::string d(400, '\0');
  int len = (int)text.size();
  std::string head = text + " " + std::to_string(len) + " ";
  d.replace(0, head.size(), head);
  d.replace((size_t)len + 4, payload100.size(), payload100);
  return d;
}

MulticastListener::MulticastListener(const std::string& group, int port) {
  fd_ = BoundUdp(group, port);
  if (fd_ < 0) return;
  ip_mreq m;
  memset(&m, 0, sizeof m);
  inet_pton(AF_INET, group.c_str(), &m.imr_multiaddr);
  inet_pton(AF_INET, HostAddress().c_str(), &m.imr_interface);
  if (setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

MulticastListener::~MulticastListener() {
  if (fd_ >= 0) close(fd_);
}

std::string MulticastListener::Receive(int timeout_ms) {
  if (fd_ < 0 || !Readable(fd_, timeout_ms)) return "";
  char buf[400];
  ssize_t n = recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return "";
  return TextOf(std::string(buf, (size_t)n));
}
