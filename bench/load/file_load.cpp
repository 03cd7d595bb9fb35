// A whole file on this machine, measured: records inserted per second by one client in bulk
// (sending credit 5) at parity levels 0, 1 and 2, and, for a data bucket of 10,000 and of
// 100,000 records, the time from its death to the first record read through its group's parity
// and to its rebuild onto a spare. Baseline in the same run: a bare loopback UDP echo driven
// with the same credit of five 400-byte datagrams.
//
//   build/ci/bench/file_load [--dir D] [--records N] [--big N] [--rounds R] [--level L]
//                            [--only plain|auth] [--no-rebuild]     (as root: it takes a network namespace)
//
// Each level's insert rate is measured plain and with a file secret, R rounds taken in turns
// (plain, secret, plain, ...) so that both see the same load of the machine; with R > 1 each
// round prints a "round" line and the figure is their median. --level and --only narrow the run
// (for profiling one kind of file), --no-rebuild leaves out the rebuild times.
// Prints one "result <name> <value>" line per figure (bench/plot_file.py draws them).
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cluster/commands.h"
#include "cluster/file_view.h"
#include "cluster/layout.h"
#include "cluster/probe.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "protocol/codec.h"
#include "wire/address.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
struct Client {
  Layout* l;
  int in = -1;
  std::string log;
  std::string Log() { return ReadConsole(log); }
  void Type(const std::string& t) { FdWriteAll(in, t.data(), t.size()); }
  size_t Wait(const std::string& text, size_t from, int ms) {
    int64_t end = ClockMs() + ms;
    for (;;) {
      size_t at = Log().find(text, from);
      if (at != std::string::npos || ClockMs() >= end) return at;
      ThreadSleepMs(20);
    }
  }
};

bool StartClient(Layout* l, Client* c) {
  c->l = l;
  if (!StartProcess(l, "client", 0, {}, &c->in)) return false;
  c->log = ProcDir(*l, "client", 0) + "/console.log";
  size_t from = c->Log().size();
  c->Type("0\n" + std::string(LocalIpAddress) + "\n");
  if (c->Wait("Entity Number", from, 5000) == std::string::npos) return false;
  from = c->Log().size();
  c->Type("9\n");
  return c->Wait("Data Buckets Created.", from, 5000) != std::string::npos;
}

// The client's own time of a bulk insert of count records from key first, in seconds; -1 when
// it did not end or some insert was given up.
double BulkSeconds(Client& c, int count, int first) {
  size_t from = c.Log().size();
  c.Type("2\n" + std::to_string(count) + "\n" + std::to_string(first) + "\n1\n");
  size_t at = c.Wait(" Not Sent Messages", from, 600000);
  if (at == std::string::npos) return -1;
  std::string log = c.Log();
  size_t t = log.find("Messaging Time between Client and Data Buckets ", from);
  size_t line = log.rfind('\n', at);
  if (t == std::string::npos || atoi(log.c_str() + line + 1) != 0) return -1;
  return atof(log.c_str() + t + 47);
}

// Files run without a secret unless the figure is one of an authenticated file.
bool Authenticated = false;

UpOptions FileOptions(const std::string& dir, int buckets, int parity) {
  UpOptions o;
  o.plain = !Authenticated;
  o.dir = dir;
  o.buckets = buckets;
  o.parity = parity;
  o.spares = 1;
  o.capacity = 10000000;
  o.coordinatorArgs = "--probe-ms 100 --fail-ms 1000 --check-ms 300";
  return o;
}

// One file at the given level: the insert rate of `records` records.
double InsertRate(const std::string& dir, int level, int records) {
  RemoveTree(dir.c_str());
  Layout l;
  l.bin = SDDS_BIN_DIR;
  double rate = -1;
  Client c;
  if (Up(FileOptions(dir, 8, level), &l) && StartClient(&l, &c)) {
    double s = BulkSeconds(c, records, 1);
    if (s > 0) rate = records / s;
  }
  FdClose(c.in);
  Down(dir);
  return rate;
}

// A file of one bucket of `records` records at level 1: its bucket killed, then the times to the
// first degraded read and to the rebuild, in ms.
bool RebuildTimes(const std::string& dir, int records, double* firstRead, double* rebuilt, double* order) {
  RemoveTree(dir.c_str());
  Layout l;
  l.bin = SDDS_BIN_DIR;
  Client c;
  bool ok = Up(FileOptions(dir, 1, 1), &l) && StartClient(&l, &c) && BulkSeconds(c, records, 1) > 0;
  FileView v = ReadFileView(dir);
  const BucketView* b = Bucket(v, 0);
  ok = ok && b;
  if (ok) {
    int old = b->entity;
    int64_t killed = ClockMs();
    ProcessSignal(PidOf(l, "data", old), true);
    std::string data = AlertAndAwaitRecord(0, records / 2, 5000);
    *firstRead = data.empty() ? -1 : (double)(ClockMs() - killed);
    ok = false;
    while (ClockMs() - killed < 120000) {
      FileView x = ReadFileView(dir);
      const BucketView* y = Bucket(x, 0);
      const GroupView* g = Group(x, 0);
      if (y && g && y->entity != old && y->state == "live" && g->phase == "quiet") {
        *rebuilt = (double)(ClockMs() - killed);
        ok = true;
        break;
      }
      ThreadSleepMs(5);
    }
  }
  // The coordinator's own figure: from its (last) order to the parity bucket's report (98).
  std::string log = ReadText(dir + "/coordinator/console.log");
  const char kReported[] = ": rebuild reported ";
  size_t at = log.rfind(kReported);
  *order = at == std::string::npos ? -1 : atof(log.c_str() + at + sizeof kReported - 1);
  FdClose(c.in);
  Down(dir);
  return ok;
}

// The baseline: a bare UDP echo on this host, driven with five datagrams outstanding.
void EchoThread(void* arg) {
  int s = *static_cast<int*>(arg);
  char buf[kMessageSize];
  for (;;) {
    int n = UdpReceive(s, buf, sizeof buf);
    if (n == kNetStopped || n < 0) return;
    UdpSendTo(s, buf, (size_t)n, LocalIpAddress, BasePort(kProbeEntity));
  }
}

double EchoRate(int count) {
  int echo = UdpSocket(), recv = UdpSocket(), send = UdpSocket();
  if (!SocketBind(echo, LocalIpAddress, 6900) || !SocketBind(recv, LocalIpAddress, BasePort(kProbeEntity)) ||
      !SocketBind(send, LocalIpAddress, SendPort(kProbeEntity)))
    return -1;
  OsThread* t = ThreadStart(EchoThread, &echo);
  // What is echoed: an insert as a client sends it.
  MsgClientInsert insert;
  insert.forwards = 0, insert.seen = -1, insert.addressed = 0, insert.reserved = 20, insert.key = 1;
  insert.zone = 0, insert.port = 6057;
  SetWord(insert.data, "data"), SetWord(insert.flag, "T"), SetWord(insert.address, "127.0.0.1");
  char msg[kMessageSize];
  Format(insert, msg);
  int sent = 0, got = 0;
  int64_t start = ClockUs();
  while (got < count) {
    while (sent < count && sent - got < 5) sent += UdpSendTo(send, msg, sizeof msg, LocalIpAddress, 6900) > 0;
    char in[kMessageSize];
    int n = UdpReceiveTimed(recv, in, sizeof in, 1000);
    if (n <= 0) break;
    got++;
  }
  double rate = got * 1e6 / (double)(ClockUs() - start);
  ThreadStop(t);
  SocketClose(echo);
  SocketClose(recv);
  SocketClose(send);
  return rate;
}
}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string dir = "/tmp/sdds-file-bench";
  int records = 10000, big = 100000, rounds = 1, onlyLevel = -1;
  bool plain = true, auth = true, rebuild = true;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--no-rebuild")) rebuild = false;
    if (i + 1 >= argc) continue;
    if (!strcmp(argv[i], "--dir")) dir = argv[++i];
    else if (!strcmp(argv[i], "--records")) records = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--big")) big = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--rounds")) rounds = std::max(1, atoi(argv[++i]));
    else if (!strcmp(argv[i], "--level")) onlyLevel = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--only")) {
      plain = !strcmp(argv[i + 1], "plain");
      auth = !strcmp(argv[++i], "auth");
    }
  }
  if (unshare(CLONE_NEWNET) != 0 || system("ip link set lo up") != 0) {
    printf("file_load: needs a network namespace of its own (run it as root)\n");
    return 1;
  }
  if (!GetLocalHostAddress(LocalIpAddress)) return 1;
  printf("result echo_credit5_per_s %.0f\n", EchoRate(records));
  for (int level = 0; level <= 2; level++) {
    if (onlyLevel >= 0 && level != onlyLevel) continue;
    std::vector<double> runs[2];  // plain, with a secret
    for (int r = 0; r < rounds; r++) {
      for (int secret = 0; secret < 2; secret++) {
        if (!(secret ? auth : plain)) continue;
        // With a secret: every datagram and transfer sealed and checked.
        Authenticated = secret != 0;
        double rate = InsertRate(dir, level, records);
        Authenticated = false;
        runs[secret].push_back(rate);
        if (rounds > 1) printf("round insert_level%d%s_per_s %.0f\n", level, secret ? "_auth" : "", rate);
      }
    }
    for (int secret = 0; secret < 2; secret++) {
      std::vector<double>& v = runs[secret];
      if (v.empty()) continue;
      std::sort(v.begin(), v.end());
      printf("result insert_level%d%s_per_s %.0f\n", level, secret ? "_auth" : "", v[v.size() / 2]);
    }
  }
  printf("result echo_credit5_per_s %.0f\n", EchoRate(records));
  if (!rebuild) return 0;
  if (!OpenProbe()) return 1;
  for (int n : {records, big}) {
    double first = -1, rebuilt = -1, order = -1;
    RebuildTimes(dir, n, &first, &rebuilt, &order);
    printf("result first_read_%d_ms %.0f\nresult rebuilt_%d_ms %.0f\nresult rebuild_order_to_report_%d_ms %.0f\n", n, first, n,
           rebuilt, n, order);
  }
  CloseProbe();
  return 0;
}
