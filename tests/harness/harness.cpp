#include "tests/harness/harness.h"


#include <arpa/inet.h>
#include <dirent.h>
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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/crypto.h"
#include "wire/auth.h"

namespace {
// The steady clock keeps deadlines right when the system time is changed during a test.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A new network namespace starts with its loopback interface down, and until it is up nothing sent
// on this host arrives. The current flags are read first so that the two new ones are added to
// them, not put in their place.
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

// Port 0 lets the kernel choose a free port. No address reuse is asked for, so a port already
// taken gives -1 instead of a socket that shares it.
int BoundUdp(const std::string& ip, int port) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Addr(ip, port);
  if (s >= 0 && bind(s, (sockaddr*)&a, sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// A closed pipe or connection also counts as readable, so the caller's next read sees the end. A
// negative time-out would block without limit, which is why callers check the time left first.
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
// Under Wine a program's sockets belong to the Wine server of its prefix (one per network
// namespace, so per test; see tests/wine/wine-run.in), not to the program: the server closes
// them only once it has noticed that the program died and closed the program's handles. That
// is asynchronous to the kill and to waitpid(), and on a loaded machine takes up to tenths of a
// second, so a program started again at once, or a fake peer of the test, could find the ports
// still bound (a fake peer binding a killed client's ports at once failed 16 times in 150 with
// six such tests side by side on two cores). So once a Wine program has ended,
// the harness waits until the Wine server has let go of it: the server no longer holds any of
// the pipes it shared with the program (each thread's request, reply and wait pipes, closed as
// the server processes the thread's death, just before it closes the process's handles), and
// the server has been seen idle since (asleep in its poll, so the handler that closes the
// handles has finished).
bool UnderLauncher() {
  const char* launcher = getenv("SDDS_LAUNCHER");
  return launcher && *launcher;
}

// The pipe inodes among /proc/<pid>/fd, but for those of the fds listed in skip.
std::set<unsigned long> PipeInodes(pid_t pid, std::initializer_list<int> skip = {}) {
  std::set<unsigned long> out, skipped;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[64];
    ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    unsigned long ino;
    if (sscanf(target, "pipe:[%lu]", &ino) != 1) continue;
    bool std_fd = std::find(skip.begin(), skip.end(), atoi(e->d_name)) != skip.end();
    (std_fd ? skipped : out).insert(ino);
  }
  closedir(d);
  for (unsigned long ino : skipped) out.erase(ino);
  return out;
}

// The Wine server of this network namespace (hence of the test's prefix); -1 when none runs.
pid_t WineServerHere() {
  struct stat here;
  if (stat("/proc/self/ns/net", &here) != 0) return -1;
  DIR* d = opendir("/proc");
  if (!d) return -1;
  pid_t found = -1;
  while (dirent* e = readdir(d)) {
    pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::string proc = std::string("/proc/") + e->d_name;
    std::ifstream comm(proc + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("wineserver", 0) != 0) continue;
    struct stat ns;
    if (stat((proc + "/ns/net").c_str(), &ns) == 0 && ns.st_ino == here.st_ino && ns.st_dev == here.st_dev) {
      found = pid;
      break;
    }
  }
  closedir(d);
  return found;
}

// The state letter of /proc/<pid>/stat ('S' asleep, 'R' running...); 0 when it is gone.
char ProcessState(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

// The pipes of each running Wine program, gathered while it runs (they cannot be read once it
// is dead). Left out: its standard handles (the harness's pipes, which the server and other
// Wine processes may hold as handles of their own) and whatever the test process holds too
// (pipes inherited from ctest's caller, which the server inherits as well and keeps).
std::mutex wine_pipes_mutex;
std::map<pid_t, std::set<unsigned long>> wine_pipes;

void NoteWinePipes(pid_t pid) {
  std::set<unsigned long> now = PipeInodes(pid, {0, 1, 2});
  for (unsigned long ours : PipeInodes(getpid())) now.erase(ours);
  std::lock_guard<std::mutex> l(wine_pipes_mutex);
  wine_pipes[pid].insert(now.begin(), now.end());
}

void WaitUntilWineLetGo(pid_t pid) {
  std::set<unsigned long> pipes;
  {
    std::lock_guard<std::mutex> l(wine_pipes_mutex);
    pipes = std::move(wine_pipes[pid]);
    wine_pipes.erase(pid);
  }
  pid_t server = WineServerHere();
  if (server <= 0) return;  // no server: nothing of the program is left
  const int kTimeoutMs = 30000;  // generous: on two loaded cores it took at most about 0.1 s
  int64_t deadline = NowMs() + kTimeoutMs;
  int64_t released = -1;  // when the server was first seen without the program's pipes
  for (;;) {
    std::set<unsigned long> held = PipeInodes(server);
    char state = ProcessState(server);
    if (state == 0 || state == 'Z' || state == 'X') return;  // the server has ended
    bool kept = std::any_of(pipes.begin(), pipes.end(), [&](unsigned long p) { return held.count(p) > 0; });
    if (!kept) {
      if (released < 0) released = NowMs();
      // Asleep: done with the handler. A server kept busy by other programs is given a second.
      if (state == 'S' || NowMs() - released > 1000) return;
    } else if (NowMs() > deadline) {
      ADD_FAILURE() << "the Wine server (pid " << server << ") still holds the pipes of the ended program (pid "
                    << pid << ") after " << kTimeoutMs << " ms";
      return;
    }
    usleep(2000);
  }
}
}  // namespace

// Writes text to a /proc file of this process; false when it cannot.
bool WriteProcFile(const char* name, const std::string& text) {
  int fd = open(name, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The kernel takes an id map in a single write, so a short write is a failure and is not
  // continued.
  bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
  close(fd);
  return ok;
}

// A normal user cannot make a network namespace alone: it first makes a user namespace in which
// it is root (its own ids mapped to 0), and the network namespace with it.
bool UnshareNetwork(std::string* reason) {
  // Root needs no user namespace and keeps its ids.
  if (geteuid() == 0) {
    if (unshare(CLONE_NEWNET) == 0) return true;
    *reason = std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
    return false;
  }
  // The ids are read before unshare, because afterwards the process has no mapped ids until the
  // maps are written. For uid 1000 the map line is "0 1000 1": id 0 inside is 1000 outside, for
  // one id.
  uid_t uid = geteuid();
  gid_t gid = getegid();
  // The kernel refuses a new user namespace to a process with several threads, so this must run
  // before a test starts any.
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    *reason = std::string("unshare(CLONE_NEWUSER | CLONE_NEWNET) as a normal user: ") + strerror(errno);
    return false;
  }
  // The order matters: without privileges, gid_map can be written only after setgroups is denied.
  if (!WriteProcFile("/proc/self/setgroups", "deny") ||
      !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    *reason = std::string("mapping the user's ids in its namespace: ") + strerror(errno);
    return false;
  }
  return true;
}

// Judged by the parity bucket's name alone, after its setting is applied; the error numbers below
// follow this one answer for all the programs.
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
    // _exit, not exit, keeps the child from running the exit handlers inherited from the test
    // process, this one among them.
    _exit(127);
  }
  if (pid > 0) waitpid(pid, nullptr, 0);
}

// Tried once per process: later calls return the first result, with the saved reason if it failed.
bool EnterTestNetwork(std::string* why) {
  static int state = 0;  // 0 not tried, 1 done, -1 failed
  static std::string reason;
  if (state == 0) {
    // Counts as failed until both steps succeed, so the exit handler is registered only for a
    // network that works.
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

// iptables-nft: the nf_tables back end also works as a normal user inside the user namespace
// (the legacy one wants the host's /run/xtables.lock, which only root may open).
bool DropShareOfLoopback(double share, std::string* why) {
  if (!EnterTestNetwork(why)) return false;
  char probability[32];
  snprintf(probability, sizeof probability, "%.4f", share);
  std::vector<std::vector<std::string>> steps = {{"-F", "INPUT"}};
  if (share > 0)
    steps.push_back({"-A", "INPUT", "-i", "lo", "-m", "statistic", "--mode", "random", "--probability", probability,
                     "-j", "DROP"});
  for (const auto& step : steps) {
    std::string command = "iptables-nft";
    for (const std::string& a : step) command += " " + a;
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv = {const_cast<char*>("iptables-nft")};
      for (const std::string& a : step) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 1);
      for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/"})
        execv((std::string(dir) + "iptables-nft").c_str(), argv.data());
      _exit(127);
    }
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      *why = command + (WIFEXITED(status) && WEXITSTATUS(status) == 127 ? ": not installed (Debian's iptables)"
                                                                         : ": failed (exit status " +
                                                                               std::to_string(WEXITSTATUS(status)) + ")");
      return false;
    }
  }
  return true;
}

// The first IPv4 address the host name resolves to, or loopback when there is none. Peers and
// listeners bind to it and sends default to it, so they agree on one address.
std::string HostAddress() {
  char name[260];
  if (gethostname(name, sizeof name) != 0) return "127.0.0.1";
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return "127.0.0.1";
  // 15 characters of dotted address and the final zero.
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
    // The programs' texts are Latin-1; under Wine a command line goes through the host's
    // character set, UTF-8 in tests/wine/wine-run.in, so Latin-1 bytes are written in it.
    std::vector<std::string> given;
    for (const std::string& a : args) {
      std::string out;
      for (unsigned char c : a) {
        if (launcher && *launcher && c >= 0x80) {
          out += (char)(0xC0 | (c >> 6));
          out += (char)(0x80 | (c & 0x3F));
        } else {
          out += (char)c;
        }
      }
      given.push_back(out);
    }
    for (const std::string& a : given) argv.push_back(const_cast<char*>(a.c_str()));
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
    if (UnderLauncher()) NoteWinePipes(pid_);
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    if (UnderLauncher()) WaitUntilWineLetGo(pid_);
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

// The program reads end of input; -1 keeps the destructor from closing the descriptor twice.
void Program::CloseStdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

bool Program::Pump(int timeout_ms) {
  if (UnderLauncher() && pid_ > 0 && !exited_) NoteWinePipes(pid_);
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

// Returns the position in out_, or npos. Text received earlier matches at once if it lies at or
// after from. Output still in the pipe when a caller takes out_'s size as from will land past it,
// so Drain first to leave it out.
size_t Program::WaitFor(const std::string& text, int timeout_ms, size_t from) {
  int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    // The search restarts at from after each read, because the text may be split between two
    // reads.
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

// Reads for the whole time even if the program falls silent, and stops early only when the output
// closes.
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
      if (UnderLauncher()) WaitUntilWineLetGo(pid_);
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
    if (UnderLauncher()) WaitUntilWineLetGo(pid_);
    return false;
  }
  if (UnderLauncher()) NoteWinePipes(pid_);
  return true;
}

std::string Program::ReadFile(const std::string& name) const {
  std::ifstream f(dir_ + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Counts occurrences that do not overlap, only in output already read; call Drain first to include
// the latest.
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
  std::string d = SealedBytes(std::string(buf, sizeof buf));
  return SendRaw(d.data(), d.size(), port, ip);
}

namespace {
uint8_t FileKey[32];

std::string WriteKeyFile(const std::string& path, uint8_t key[32]) {
  std::string hex;
  char two[3];
  if (!RandomBytes(key, 32)) return "";
  for (int i = 0; i < 32; i++) snprintf(two, sizeof two, "%02x", key[i]), hex += two;
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) return "";
  fprintf(f, "%s\n", hex.c_str());
  fclose(f);
  chmod(path.c_str(), 0600);
  return path;
}
}  // namespace

std::string UseFileSecret(const std::string& dir) {
  std::string path = WriteKeyFile(dir + "/test.key", FileKey);
  if (path.empty() || !AuthUseKey(FileKey, sizeof FileKey) || setenv(kKeyFileSetting, path.c_str(), 1) != 0) return "";
  return path;
}

bool UseKeyFile(const std::string& path) {
  const char* why = "";
  return AuthLoadKeyFile(path.c_str(), &why);
}

std::string WriteOtherKeyFile(const std::string& dir) {
  uint8_t other[32];
  return WriteKeyFile(dir + "/other.key", other);
}

std::string SealedWithOtherKey(const std::string& text) {
  uint8_t other[32];
  if (!RandomBytes(other, sizeof other) || !AuthUseKey(other, sizeof other)) return "";
  std::string d = Sealed(text);
  AuthUseKey(FileKey, sizeof FileKey);
  return d;
}

std::string SealedBytes(const std::string& bytes400) {
  char out[kSealedDatagramSize];
  int n = AuthSealDatagram(bytes400.data(), out);
  return std::string(out, (size_t)n);
}

std::string Sealed(const std::string& text) {
  std::string d(400, '\0');
  d.replace(0, std::min<size_t>(text.size(), 400), text.substr(0, 400));
  return SealedBytes(d);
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
    sockaddr_in a;
    socklen_t alen = sizeof a;
    ssize_t r = recvfrom(recv_, buf, sizeof buf, 0, (sockaddr*)&a, &alen);
    if (r <= 0) continue;
    std::string d(buf, (size_t)r);
    if (AuthOn()) {
      NetPeer from;
      memcpy(from.ip, &a.sin_addr, 4);
      char msg[kMessageSize];
      if (!AuthOpenDatagram(buf, (int)r, from, msg)) continue;
      d.assign(msg, kMessageSize);
    }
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

// Datagrams that do not match are dropped and no later call sees them, so the order in which a
// test asks for replies matters. One deadline covers them all.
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

// Up to a small backlog, the kernel accepts connections before Receive is called, so a transfer
// may start early.
BulkListener::BulkListener(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // Lets the port be bound again while connections of an earlier listener are still winding down.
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
  size_t kept = bytes->size();
  // In an authenticated file the seal is checked and taken off: the test sees header and data.
  if (closed && !AuthOpenTransfer(bytes->data(), &kept, NetPeer())) return false;
  bytes->resize(kept);
  return closed;
}

bool WaitUntilLockable(const std::string& path, int ms) {
  int64_t deadline = NowMs() + ms;
  for (;;) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // nothing to hold
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Closing also releases the lock just taken, so the file is left free for the caller.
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
  std::string d = Sealed(text);
  sockaddr_in a = Addr(group, port);
  bool ok = sendto(s, d.data(), d.size(), 0, (sockaddr*)&a, sizeof a) == (ssize_t)d.size();
  close(s);
  return ok;
}

// Builds a 400-byte message: the text, its length, then the payload at length + 4. Those 4 bytes
// are two spaces and a length of two digits, so the text must have 10 to 99 characters: with 42,
// the head fills bytes 0 to 45 and the payload starts at 46.
std::string WithPayload(const std::string& text, const std::string& payload100) {
  std::string d(400, '\0');
  int len = (int)text.size();
  std::string head = text + " " + std::to_string(len) + " ";
  d.replace(0, head.size(), head);
  d.replace((size_t)len + 4, payload100.size(), payload100);
  return d;
}

MulticastListener::MulticastListener(const std::string& group, int port) {
  // Bound to the group's address, not the host's, so datagrams sent to other addresses on this
  // port stay out.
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
  // Only the text is returned, without the zeros that fill the datagram.
  return TextOf(std::string(buf, (size_t)n));
}
