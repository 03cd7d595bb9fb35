// The OS layer: events, interruptible waits, mapped files that grow in place, exclusive files.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <poll.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
constexpr int kTimedOut = ETIMEDOUT, kRefused = ECONNREFUSED;
#else
#include <winsock2.h>
#include <windows.h>
constexpr int kTimedOut = WSAETIMEDOUT, kRefused = WSAECONNREFUSED;
#endif

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/net.h"
#include "platform/process_identity.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "tests/harness/harness.h"

TEST(Event, ManualResetStaysSignalledForEveryWaiterUntilReset) {
  Event* e = EventCreate(false);
  ASSERT_NE(e, nullptr);
  int64_t t0 = ClockMs();
  EXPECT_EQ(EventWait(e, 50), kWaitTimeout);
  EXPECT_GE(ClockMs() - t0, 50);
  EventSet(e);
  EventSet(e);
  EXPECT_EQ(EventWait(e, 0), kWaitSignalled);
  EXPECT_EQ(EventWait(e, kInfinite), kWaitSignalled);
  EventReset(e);
  EXPECT_EQ(EventWait(e, 0), kWaitTimeout);
  EventDestroy(e);
}

TEST(Semaphore, CountsUpToItsMaximumAndTimesOutWhenEmpty) {
  Semaphore s;
  SemaphoreInit(&s, 0, 2);
  EXPECT_EQ(SemaphoreWait(&s, 20), kWaitTimeout);
  int64_t before = -1;
  EXPECT_TRUE(SemaphoreRelease(&s, 2, &before));
  EXPECT_EQ(before, 0);
  EXPECT_FALSE(SemaphoreRelease(&s, 1, &before)) << "past the maximum";
  EXPECT_EQ(before, 2);
  EXPECT_EQ(SemaphoreWait(&s, 0), kWaitSignalled);
  EXPECT_EQ(SemaphoreWait(&s, kInfinite), kWaitSignalled);
  EXPECT_EQ(SemaphoreWait(&s, 0), kWaitTimeout);
}

struct Waiter {
  Event* e;
  std::atomic<int> result{-1};
};

static void WaitForever(void* p) {
  Waiter* w = static_cast<Waiter*>(p);
  w->result = EventWait(w->e, kInfinite);
}

// Runs call on a thread of its own and waits for it to return, at most ms; false when it has
// not by then: unblock is then called so that it does, and the thread is joined.
template <class Call, class Unblock>
static bool ReturnsWithin(int ms, Call call, Unblock unblock) {
  Event* returned = EventCreate(false);
  std::thread t([&] {
    call();
    EventSet(returned);
  });
  bool in_time = EventWait(returned, ms) == kWaitSignalled;
  if (!in_time) unblock();
  t.join();
  EventDestroy(returned);
  return in_time;
}

TEST(Thread, StopInterruptsAnEventWaitAtOnce) {
  Waiter w;
  w.e = EventCreate(false);
  OsThread* t = ThreadStart(WaitForever, &w);
  ASSERT_NE(t, nullptr);
  ThreadSleepMs(50);
  // Nobody sets the event: only the stop can end the wait.
  EXPECT_TRUE(ReturnsWithin(60000, [&] { EXPECT_TRUE(ThreadStop(t)); }, [&] { EventSet(w.e); }))
      << "the stop did not end the wait";
  EXPECT_EQ(w.result.load(), kWaitStopped);
  EventDestroy(w.e);
}

struct Receiver {
  int socket;
  std::atomic<int> result{0};
};

static void ReceiveForever(void* p) {
  Receiver* r = static_cast<Receiver*>(p);
  char buf[400];
  r->result = UdpReceive(r->socket, buf, sizeof buf);
}

static void AcceptForever(void* p) {
  Receiver* r = static_cast<Receiver*>(p);
  r->result = TcpAccept(r->socket);
}

class PlatformNet : public ProcessTest {};

TEST_F(PlatformNet, StopInterruptsBlockedReceiveAndAccept) {
  std::string ip = HostAddress();
  Receiver udp{UdpSocket()};
  ASSERT_TRUE(SocketBind(udp.socket, ip.c_str(), 6060));
  Receiver tcp{TcpSocket()};
  ASSERT_TRUE(SocketBind(tcp.socket, ip.c_str(), 6062));
  ASSERT_TRUE(TcpListen(tcp.socket, 8));
  OsThread* a = ThreadStart(ReceiveForever, &udp);
  OsThread* b = ThreadStart(AcceptForever, &tcp);
  ThreadSleepMs(50);
  EXPECT_TRUE(ThreadStop(a));
  EXPECT_TRUE(ThreadStop(b));
  EXPECT_EQ(udp.result.load(), kNetStopped);
  EXPECT_EQ(tcp.result.load(), kNetStopped);
  EXPECT_EQ(SocketClose(udp.socket), 0);
  EXPECT_EQ(SocketClose(tcp.socket), 0);
  EXPECT_EQ(SocketClose(kNoSocket), -1);
  EXPECT_EQ(OsLastError(), kErrorNotSocket);
}

TEST_F(PlatformNet, DatagramsTravelWholeAndBindingTwiceFails) {
  std::string ip = HostAddress();
  int r = UdpSocket(), s = UdpSocket(), again = UdpSocket();
  ASSERT_TRUE(SocketBind(r, ip.c_str(), 6000));
  ASSERT_TRUE(SocketBind(s, ip.c_str(), 6001));
  EXPECT_FALSE(SocketBind(again, ip.c_str(), 6000));
  EXPECT_EQ(OsLastError(), kErrorAddressInUse);
  char out[400], in[400];
  memset(out, 'x', sizeof out);
  EXPECT_EQ(UdpSendTo(s, out, sizeof out, ip.c_str(), 6000), 400);
  EXPECT_EQ(UdpReceiveTimed(r, in, sizeof in, 2000), 400);
  EXPECT_EQ(memcmp(in, out, 400), 0);
  EXPECT_EQ(UdpReceiveTimed(r, in, sizeof in, 20), kNetTimeout);
  SocketClose(r);
  SocketClose(s);
  SocketClose(again);
}

// A listener restarted right after it closed a connection itself (its side then lingers in
// TIME_WAIT) binds its port again; two listeners never share one.
TEST_F(PlatformNet, AListeningPortIsBindableAgainAfterItsConnectionsButNeverTwice) {
  std::string ip = HostAddress();
  int l = TcpSocket();
  ASSERT_TRUE(SocketBind(l, ip.c_str(), 6023));
  ASSERT_TRUE(TcpListen(l, 8));
  int c = TcpSocket();
  ASSERT_TRUE(TcpConnect(c, ip.c_str(), 6023));
  int a = TcpAccept(l);
  ASSERT_GE(a, 0);
  EXPECT_EQ(SocketClose(a), 0);  // the accepting side closes first
  char byte;
  EXPECT_EQ(TcpReceive(c, &byte, 1), 0);
  EXPECT_EQ(SocketClose(c), 0);
  int second = TcpSocket();
  EXPECT_FALSE(SocketBind(second, ip.c_str(), 6023)) << "a port that is listened on is taken";
  EXPECT_EQ(SocketClose(l), 0);
  int again = TcpSocket();
  EXPECT_TRUE(SocketBind(again, ip.c_str(), 6023)) << "errno " << OsLastError();
  EXPECT_TRUE(TcpListen(again, 8));
  SocketClose(again);
  SocketClose(second);
}

// A peer that accepts and then never reads (or never sends) holds a TCP call no longer than the
// bound on time without progress.
TEST_F(PlatformNet, TcpSendsAndTimedReceivesEndWhenThePeerMakesNoProgress) {
  std::string ip = HostAddress();
  int l = TcpSocket();
  int small = 4096;
  setsockopt(l, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small);  // inherited by the accepted side
  ASSERT_TRUE(SocketBind(l, ip.c_str(), 6026));
  ASSERT_TRUE(TcpListen(l, 8));
  int c = TcpSocket();
  ASSERT_TRUE(TcpConnect(c, ip.c_str(), 6026));
  int a = TcpAccept(l);
  ASSERT_GE(a, 0);

  char byte;
  int64_t t0 = ClockMs();
  EXPECT_EQ(TcpReceiveTimed(a, &byte, 1, 200), kNetTimeout);
  EXPECT_GE(ClockMs() - t0, 200);

  std::string big(64 << 20, 'x');  // far more than both socket buffers
  bool sent = true;
  int error = 0;
  int64_t took = 0;
  // A send that the bound did not end is ended by the peer's close.
  EXPECT_TRUE(ReturnsWithin(
      12 * kTcpProgressMs,
      [&] {
        int64_t start = ClockMs();
        sent = TcpSendAll(c, big.data(), big.size());
        error = OsLastError();
        took = ClockMs() - start;
      },
      [&] {
        SocketClose(a);
        a = kNoSocket;
      }))
      << "a peer that never reads held the sender";
  EXPECT_FALSE(sent);
  EXPECT_EQ(error, kTimedOut);
  EXPECT_GE(took, kTcpProgressMs);

  int refused = TcpSocket();
  EXPECT_FALSE(TcpConnect(refused, ip.c_str(), 6029)) << "nobody listens there";
  EXPECT_EQ(OsLastError(), kRefused);
  SocketClose(refused);
  SocketClose(a);
  SocketClose(c);
  SocketClose(l);
}

// The fixture's namespace also gives what the programs rely on: the host name resolves and
// multicast over lo reaches a socket bound to the group address.
TEST_F(PlatformNet, MulticastReachesASocketBoundToTheGroup) {
  char ip[16];
  char name[260];
  ASSERT_TRUE(HostName(name, sizeof name));
  ASSERT_TRUE(ResolveIPv4(name, ip));
  int r = UdpSocket();
  ASSERT_TRUE(SocketBind(r, "233.1.1.2", 10001));
  ASSERT_TRUE(MulticastJoin(r, "233.1.1.2", ip));
  int second = UdpSocket();
  EXPECT_FALSE(SocketBind(second, "233.1.1.2", 10001)) << "no address reuse: a second server waits";
  ASSERT_TRUE(MulticastSend("VEK 74 0 127.0.0.1 7 1"));
  char in[400];
  ASSERT_EQ(UdpReceiveTimed(r, in, sizeof in, 2000), 400);
  EXPECT_STREQ(in, "VEK 74 0 127.0.0.1 7 1");
  EXPECT_TRUE(MulticastLeave(r, "233.1.1.2", ip));
  SocketClose(r);
  SocketClose(second);
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("sdds-platform-");
    ASSERT_FALSE(dir_.empty());
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

TEST_F(TempDir, MappedViewGrowsAtTheSameBaseAndKeepsItsBytes) {
  ASSERT_TRUE(FileCreateIfMissing("f.bin"));
  int fd = FileOpenExclusive("f.bin");
  ASSERT_NE(fd, kNoFile);
  EXPECT_EQ(FileOpenExclusive("f.bin"), kNoFile) << "a second opener must fail";
  MappedView v;
  ASSERT_TRUE(MapViewOpen(&v, fd, 4096, 1 << 20));
  EXPECT_EQ(FileSize(fd), 4096);
  char* base = v.base;
  strcpy(v.base, "kept");
  ASSERT_TRUE(MapViewGrow(&v, 409600));
  EXPECT_EQ(v.base, base);
  EXPECT_STREQ(v.base, "kept");
  v.base[409599] = 7;
  EXPECT_EQ(FileSize(fd), 409600);
  EXPECT_FALSE(MapViewGrow(&v, 2 << 20)) << "growth beyond the reservation is refused";
  EXPECT_EQ(v.base[409599], 7);
  MapViewClose(&v);
  FileClose(fd);
  fd = FileOpenExclusive("f.bin");
  ASSERT_NE(fd, kNoFile) << "closed, the file opens again";
  FileClose(fd);
  // The bytes reached the file.
  std::ifstream f("f.bin", std::ios::binary);
  char head[5] = {};
  ASSERT_TRUE(f.read(head, 4));
  EXPECT_STREQ(head, "kept");
}

#ifndef _WIN32
// A process's start time is the same each time it is asked; a child that has exited counts as
// ended before it is reaped, so a listed pid is never taken for a member that is gone.
TEST(ProcessIdentity, StartTimeIsStableAndAnExitedChildHasNone) {
  long long first = 0, again = 0;
  ASSERT_TRUE(ProcessStartTime((int)getpid(), &first));
  ASSERT_TRUE(ProcessStartTime((int)getpid(), &again));
  EXPECT_EQ(first, again);
  char path[4096];
  ASSERT_TRUE(ProcessProgramPath((int)getpid(), path, sizeof path));
  EXPECT_NE(std::string(path).find("platform_tests"), std::string::npos) << path;

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c = 0;
    ssize_t n = read(ready[0], &c, 1);  // exits once the parent has looked at it running
    _exit(n == 1 ? 0 : 1);
  }
  long long childStart = 0;
  EXPECT_TRUE(ProcessStartTime((int)child, &childStart));
  EXPECT_GE(childStart, first);
  ASSERT_EQ(write(ready[1], "x", 1), 1);
  // Exited, not yet reaped: the system keeps its entry, and it is no longer running.
  siginfo_t info = {};
  ASSERT_EQ(waitid(P_PID, (id_t)child, &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(ProcessStartTime((int)child, &childStart));
  int status = 0;
  waitpid(child, &status, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_FALSE(ProcessStartTime(-1, &childStart));
}

namespace {
long ResidentKb() {
  std::ifstream f("/proc/self/status");
  std::string key;
  long kb = -1;
  while (f >> key) {
    if (key == "VmRSS:") f >> kb;
    else f.ignore(1 << 10, '\n');
  }
  return kb;
}
}  // namespace

// Nobody reads standard output: prints neither block nor pile up; once it is read again, what
// was kept comes out whole and a note counts what was not (one note each time output flows
// again after drops: the flusher may find the bound full more than once).
TEST(Console, AnUnreadOutputCostsABoundedBufferAndTheDropIsToldOnceItFlows) {
  ConsoleFlush();  // what earlier tests printed goes to the real standard output
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  int saved = dup(1);
  fflush(stdout);
  ASSERT_EQ(dup2(p[1], 1), 1);
  // Nothing below may report before standard output is given back: nobody reads the pipe yet.
  const int kPrints = 500001;
  std::string line = "\n" + std::string(99, 'x');
  ConsolePrintf("%s", line.c_str());  // starts the console before the measure
  long before = ResidentKb();
  Event* printed = EventCreate(false);
  std::thread printer([&] {
    for (int i = 1; i < kPrints; i++) ConsolePrintf("%s", line.c_str());  // 50 MB
    EventSet(printed);
  });
  // A print that waited for a reader would wait for ever: nobody reads before this wait ends.
  bool unread = EventWait(printed, 120000) == kWaitSignalled;
  long grown = ResidentKb() - before;

  // Read up to the pipe's end: every write end is closed once the console has written all.
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      pollfd q = {p[0], POLLIN, 0};
      if (poll(&q, 1, 120000) <= 0) break;
      ssize_t n = read(p[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, (size_t)n);
    }
  });
  printer.join();
  EventDestroy(printed);
  ConsoleFlush();
  dup2(saved, 1);
  close(saved);
  close(p[1]);
  reader.join();
  close(p[0]);

  EXPECT_TRUE(unread) << "a print waited for the reader";
  // 50 MB printed; what is held stays near the bound (sanitizer shadow memory included).
  EXPECT_LT(grown, 40 * 1024) << "kB held for an unread output";
  // The output is kept prints, whole, and notes; every print was either written or counted.
  unsigned long long kept = 0, dropped = 0;
  int notes = 0;
  size_t at = 0;
  while (at < got.size()) {
    if (got.compare(at, line.size(), line) == 0) {
      kept++;
      at += line.size();
      continue;
    }
    unsigned long long lines = 0, bytes = 0;
    int end = 0;
    if (sscanf(got.c_str() + at, "\n Console: %llu lines (%llu bytes) dropped while standard output was not read%n",
               &lines, &bytes, &end) != 2 ||
        end == 0)
      break;
    notes++;
    EXPECT_EQ(bytes, lines * 100) << "note " << notes;
    dropped += lines;
    at += (size_t)end;
  }
  EXPECT_EQ(at, got.size()) << "a kept print was cut or something else was written: " << got.substr(at, 120);
  EXPECT_GE(notes, 1);
  EXPECT_EQ(kept + dropped, (unsigned long long)kPrints) << kept << " kept, " << dropped << " dropped";
}
#endif  // _WIN32

struct ViewReader {
  const MappedView* v;
  std::atomic<bool> done{false};
  std::atomic<bool> asked{false};
  Event* read = nullptr;  // set once the reader has read after it was asked
  std::atomic<long> wrong{0};
};

// Wine maps a file into a view by making the view's pages first and placing the file in them
// after: for that instant a reader sees zero bytes where Windows would show the file's.
static bool UnderWine() {
#ifdef _WIN32
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

static void ReadWhileGrowing(void* p) {
  ViewReader* r = static_cast<ViewReader*>(p);
  const volatile char* base = r->v->base;
  while (!r->done.load()) {
    bool asked = r->asked.load();
    if (base[0] != 'k' || base[4095] != 'e') r->wrong++;
    if (asked) {
      r->asked = false;
      EventSet(r->read);
    }
  }
}

// Readers that take no lock keep reading a view while another thread grows it: where the
// system must drop the view to map a larger one, they wait and never see it missing.
TEST_F(TempDir, AViewReadDuringItsGrowthKeepsItsBytes) {
  ASSERT_TRUE(FileCreateIfMissing("g.bin"));
  int fd = FileOpenExclusive("g.bin");
  ASSERT_NE(fd, kNoFile);
  MappedView v;
  ASSERT_TRUE(MapViewOpen(&v, fd, 4096, 8 << 20));
  v.base[0] = 'k';
  v.base[4095] = 'e';
  ViewReader r;
  r.v = &v;
  r.read = EventCreate(false);
  OsThread* t = ThreadStart(ReadWhileGrowing, &r);
  ASSERT_NE(t, nullptr);
  char* base = v.base;
  bool grown = true;
  for (size_t size = 4096 + 70000; grown && size < (8 << 20); size += 300001) {
    // The reader is at work before each growth. The grower blocks meanwhile rather than spin:
    // ThreadSanitizer keeps a bounded history per thread, and a spinning grower would push the
    // remap out of it, so that a read racing with it could not be matched to MapViewGrow (the
    // suppression in .ci/tsan.supp) and would be reported.
    EventReset(r.read);
    r.asked = true;
    EXPECT_EQ(EventWait(r.read, 60000), kWaitSignalled) << "the reader stopped reading";
    grown = MapViewGrow(&v, size);
    EXPECT_TRUE(grown) << size;
    EXPECT_EQ(v.base, base);
    if (grown) v.base[size - 1] = 'z';
  }
  r.done = true;
  ThreadStop(t);
  EventDestroy(r.read);
  if (!UnderWine()) {
    EXPECT_EQ(r.wrong.load(), 0);
  }
  EXPECT_EQ(v.base[0], 'k');
  EXPECT_EQ(v.base[v.size - 1], 'z');
  MapViewClose(&v);
  FileClose(fd);
}

// A datagram longer than the buffer is cut to it, and the socket goes on receiving.
TEST_F(PlatformNet, ALongDatagramIsCutToTheBuffer) {
  std::string ip = HostAddress();
  int r = UdpSocket(), s = UdpSocket();
  ASSERT_TRUE(SocketBind(r, ip.c_str(), 6000));
  ASSERT_TRUE(SocketBind(s, ip.c_str(), 6001));
  char out[1000], in[400];
  memset(out, 'y', sizeof out);
  ASSERT_EQ(UdpSendTo(s, out, sizeof out, ip.c_str(), 6000), 1000);
  EXPECT_EQ(UdpReceiveTimed(r, in, sizeof in, 2000), 400);
  EXPECT_EQ(memcmp(in, out, 400), 0);
  ASSERT_EQ(UdpSendTo(s, "next", 4, ip.c_str(), 6000), 4);
  EXPECT_EQ(UdpReceiveTimed(r, in, sizeof in, 2000), 4);
  EXPECT_EQ(memcmp(in, "next", 4), 0);
  SocketClose(r);
  SocketClose(s);
}
