// Process-level test harness: a program under test in a fresh temporary directory with a pipe
// on its stdin and its stdout read as it comes; fake peers on real sockets. Every test that
// starts a program first enters a network namespace of its own (EnterTestNetwork), so the
// fixed ports never collide between tests run side by side.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Unshares the network namespace of the test process (once) and brings lo up; a test process
// that is not root first makes a user namespace, in which it is root. Returns false (with a
// reason) when that is impossible; tests then fail rather than share ports.
bool EnterTestNetwork(std::string* why);
// Drops a random share (0 to 1) of every packet that arrives on lo in the test's namespace
// (EnterTestNetwork first), through iptables' statistic match; share 0 lifts the drop. The
// rule lives and dies with the namespace. False (with a reason) when iptables is missing or
// refuses.
bool DropShareOfLoopback(double share, std::string* why);
// The host's own address as the programs see it (the first IPv4 address of the host name).
std::string HostAddress();
// A new empty directory under the system's temporary folder; "" when none could be made.
std::string MakeTempDir(const std::string& prefix);
// A MakeTempDir directory for one test, removed with everything in it at the end of its scope
// (programs started in it must have ended first).
class ScratchDir {
 public:
  ScratchDir() : path_(MakeTempDir("sdds-")) {}
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return path_; }
  // Writes a file of the directory with these bytes.
  void Write(const std::string& name, const std::string& bytes) const;
  // The bytes of a file of the directory ("" when missing).
  std::string Read(const std::string& name) const;

 private:
  std::string path_;
};
// True when the programs under test are Windows executables (run through a launcher). The
// system codes the programs print for the failures tests provoke: a socket that is none, an
// address in use, an invalid argument (errno natively, Winsock's codes on Windows).
bool ProgramsAreWindows();
int ProgramNotSocketError();
int ProgramAddressInUseError();
int ProgramInvalidArgumentError();

class Program {
 public:
  // Starts path in a new temporary directory (or in dir, when given and existing).
  explicit Program(const std::string& path, const std::string& dir = "");
  // The same with command-line arguments.
  Program(const std::string& path, const std::vector<std::string>& args, const std::string& dir = "");
  // Kills and reaps the child (under Wine, then waits until the Wine server has let go of it and
  // its sockets: harness.cpp), removes the directory it made.
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool Started() const { return pid_ > 0; }
  const std::string& Dir() const { return dir_; }
  // Writes text to the child's standard input.
  bool Type(const std::string& text);
  void CloseStdin();
  // Waits until the output from offset `from` on contains text; returns its position or
  // std::string::npos after timeout_ms. The output read so far stays in Output().
  size_t WaitFor(const std::string& text, int timeout_ms = 10000, size_t from = 0);
  // Reads whatever output is available for ms milliseconds.
  void Drain(int ms);
  const std::string& Output() const { return out_; }
  // Waits for the child to exit; its exit status, or -1 on time-out.
  int WaitExit(int timeout_ms = 10000);
  bool Running();
  // Contents of a file in the program's directory ("" when missing).
  std::string ReadFile(const std::string& name) const;
  // Count of occurrences of text in the output.
  int Count(const std::string& text) const;
  pid_t Pid() const { return pid_; }

 private:
  void Start(const std::string& path, const std::vector<std::string>& args, const std::string& dir);
  bool Pump(int timeout_ms);
  pid_t pid_ = -1;
  int in_ = -1;
  int outfd_ = -1;
  std::string dir_;
  bool own_dir_ = false;
  std::string out_;
  bool exited_ = false;
  int status_ = -1;
};

// An authenticated file: writes a new key file in dir and names it (SDDS_KEY_FILE) to every
// program started from now on; the fake peers seal what they send with it and take only what
// authenticates (wire/auth.h). Returns the key file's path, "" on failure.
std::string UseFileSecret(const std::string& dir);
// The key of an existing file (its file.key) for the fake peers; false when it holds none.
bool UseKeyFile(const std::string& path);
// A key file of another file (a new random key) written in dir, not used: its path.
std::string WriteOtherKeyFile(const std::string& dir);
// text sealed with another key than the file's.
std::string SealedWithOtherKey(const std::string& text);
// A datagram of text sealed with the key in use (the bytes a member would send).
std::string Sealed(const std::string& text);
std::string SealedBytes(const std::string& bytes400);

// A fake entity: UDP sockets at its base port (receives) and base port + 1 (sends), bound to
// the host address. A thread of its own receives, so that it confirms the numbered messages it
// gets (119, as a real peer once it applied them) whether or not the test reads them yet, and
// keeps one copy of each: a message sent again because its confirmation was late is dropped.
class FakePeer {
 public:
  explicit FakePeer(int entity);
  FakePeer(const std::string& ip, int port);  // a receive socket at any port (client replies)
  ~FakePeer();
  bool Ok() const { return recv_ >= 0; }
  int Entity() const { return entity_; }
  // Sends text in a zeroed 400-byte datagram, sealed in an authenticated file (raw bytes of any
  // length with SendRaw, as they are).
  bool Send(const std::string& text, int port, const std::string& ip = "");
  bool SendRaw(const void* bytes, size_t n, int port, const std::string& ip = "");
  // Receives one datagram; its bytes ("" on time-out): in an authenticated file, its 400-byte
  // message (what does not authenticate is dropped).
  std::string Receive(int timeout_ms = 5000);
  // Receives datagrams until one's text starts with prefix; "" on time-out.
  std::string ReceiveStarting(const std::string& prefix, int timeout_ms = 5000);
  // Off: numbered messages are kept but not confirmed (a parity bucket that has not applied
  // them); Confirm(datagram) then confirms one, and every one of its stream before it.
  void Confirming(bool on) { confirming_ = on; }
  bool Confirm(const std::string& datagram);

 private:
  void ReadLoop();
  int entity_ = -1;
  int recv_ = -1;
  int send_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> confirming_{true};
  std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<std::string> got_;
  std::map<uint32_t, uint32_t> seen_;  // stream -> the last number taken in order
  std::thread reader_;
};

// The text of a datagram: its bytes up to the first NUL.
std::string TextOf(const std::string& datagram);
// Tokens of a message text.
std::vector<std::string> Tokens(const std::string& text);

// A TCP listener at a port of the host address, receiving whole transfers.
class BulkListener {
 public:
  explicit BulkListener(int port);
  ~BulkListener();
  bool Ok() const { return fd_ >= 0; }
  // Accepts one connection and reads it until the sender closes; false on time-out.
  bool Receive(std::string* bytes, int timeout_ms = 5000);

 private:
  int fd_ = -1;
};

// Waits up to ms until path can be locked: the lock of a killed program's mapped file outlives
// the program briefly (the kernel drops it with the mapping's last reference, after the exit).
bool WaitUntilLockable(const std::string& path, int ms = 3000);
// Connects to ip:port and sends the chunks, each with one send(), then closes.
bool TcpSendChunks(const std::string& ip, int port, const std::vector<std::string>& chunks);
// Multicasts text in a zeroed 400-byte datagram to group:port from the host address.
bool MulticastSend(const std::string& text, const std::string& group = "233.1.1.2", int port = 10001);
// A member of a multicast group (the blank parity buckets' group by default) on the host
// address: what a coordinator invites is received here.
class MulticastListener {
 public:
  explicit MulticastListener(const std::string& group = "233.1.1.2", int port = 10001);
  ~MulticastListener();
  bool Ok() const { return fd_ >= 0; }
  // One datagram's text ("" on time-out).
  std::string Receive(int timeout_ms = 5000);

 private:
  int fd_ = -1;
};

// A 400-byte datagram whose text is text and whose bytes at offset+4 are the payload.
std::string WithPayload(const std::string& text, const std::string& payload100);

#include <gtest/gtest.h>

// Base fixture of every process-level test: the test process enters its own network
// namespace before it starts anything.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(EnterTestNetwork(&why)) << why;
  }
};
