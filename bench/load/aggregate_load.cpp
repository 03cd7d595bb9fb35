// Aggregate inserts of a whole file: C clients at once (8 by default), each a real client
// process loading its own records (sdds_client load, the bulk insert under the client's sending
// credit), into a file of B data buckets (8) at parity level L (1). The figure is the records
// acknowledged to all of them over the time from their start to the last one's end. Baseline in
// the same run and file: one such client alone, timed the same way; their ratio says how far
// the load spreads over the buckets.
//
//   aggregate_load [--clients C] [--buckets B] [--level L] [--records N] [--rounds R] [--dir D]
//                                                (as root: it takes a network namespace of its own)
//
// N records a client (20,000 by default), data words of 95 to 99 characters as the bulk insert's.
// The clients register 4 s apart first (see RegisterClients). Each round times the lone client
// (the first of the C), then the C clients, on fresh keys; with R > 1 every round
// prints "round" lines and the figures are the medians. Prints "result <name> <value>" lines.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/load/load_common.h"
#include "cluster/commands.h"
#include "cluster/layout.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "wire/transport.h"

namespace {
struct Options {
  int clients = 8, buckets = 8, level = 1, records = 20000, rounds = 1;
  std::string dir = "/tmp/sdds-aggregate-bench";
};

std::string ClientPath() { return std::string(SDDS_BIN_DIR) + "/sdds_client"; }

// Runs the client in dir with args to its end; its output, "" when it did not end in time.
std::string RunClient(const std::string& dir, const std::vector<std::string>& args, int ms) {
  std::string path = ClientPath(), log = dir + "/out.txt";
  FileRemove(log.c_str());
  std::vector<const char*> argv = {path.c_str()};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  int pid = ProcessSpawn(path.c_str(), argv.data(), dir.c_str(), log.c_str(), nullptr);
  if (pid < 0) return "";
  for (int64_t end = ClockMs() + ms; ProcessAlive(pid);) {
    if (ClockMs() >= end) {
      ProcessSignal(pid, true);
      return "";
    }
    ThreadSleepMs(5);
  }
  return ReadAll(log);
}

// The bulk insert's data word: the key's digits repeated to 95 characters or more (at most 99).
std::string DataWord(int key) {
  std::string digits = std::to_string(key), w;
  while (w.size() < 95) w += digits;
  return w.substr(0, 99);
}

// The client directories, each registered once with the coordinator so that all can run at once
// on their own entities' ports. Every unregistered client asks from the same port, and the
// coordinator takes a second registration from that port within 4 s for a repeat of the first
// (the same entity again): they register one after another, that far apart.
constexpr int kRegistrationRepeatMs = 4000;

bool RegisterClients(const Options& o, std::vector<std::string>* dirs) {
  printf("registering %d clients, %d s apart\n", o.clients, kRegistrationRepeatMs / 1000);
  int64_t last = -kRegistrationRepeatMs;
  for (int i = 0; i < o.clients; i++) {
    std::string d = o.dir + "/load" + std::to_string(i);
    if (!MakeDirectories(d.c_str())) return false;
    while (ClockMs() - last <= kRegistrationRepeatMs + 100) ThreadSleepMs(20);
    last = ClockMs();
    std::string said = RunClient(d, {"table"}, 30000);
    if (said.find("buckets:") == std::string::npos) {
      printf("aggregate_load: client %d did not register: %s\n", i, said.c_str());
      return false;
    }
    dirs->push_back(d);
  }
  return true;
}

// Writes the client's records: keys first .. first + n - 1.
bool WriteRecords(const std::string& dir, int first, int n) {
  std::string text;
  text.reserve(size_t(n) * 110);
  for (int k = first; k < first + n; k++) text += std::to_string(k) + " " + DataWord(k) + "\n";
  std::string path = dir + "/records.txt";
  return FileReplaceWhole(path.c_str(), text.data(), text.size());
}

// A number of the client's last JSON line (the ones before it are its progress).
long long JsonNumber(const std::string& s, const char* name) {
  size_t at = s.rfind(std::string("\"") + name + "\":");
  return at == std::string::npos ? -1 : atoll(s.c_str() + at + strlen(name) + 3);
}

// Starts the clients of dirs at once on their records.txt and waits for all; records
// acknowledged to them all per second from the first start to the last end, -1 when a client
// failed or lost a record.
double LoadAtOnce(const std::vector<std::string>& dirs, int each) {
  std::string path = ClientPath();
  const char* argv[] = {path.c_str(), "--json", "load", "records.txt", nullptr};
  std::vector<int> pids;
  int64_t start = ClockUs();
  for (const std::string& d : dirs) {
    std::string log = d + "/out.txt";
    FileRemove(log.c_str());
    pids.push_back(ProcessSpawn(path.c_str(), argv, d.c_str(), log.c_str(), nullptr));
  }
  int64_t until = ClockMs() + 600000;
  for (int pid : pids) {
    while (pid >= 0 && ProcessAlive(pid) && ClockMs() < until) ThreadSleepMs(1);
  }
  double seconds = double(ClockUs() - start) / 1e6;
  long long acked = 0;
  for (size_t i = 0; i < dirs.size(); i++) {
    if (pids[i] < 0 || ProcessAlive(pids[i])) {
      if (pids[i] >= 0) ProcessSignal(pids[i], true);
      printf("aggregate_load: a client did not end\n");
      return -1;
    }
    std::string said = ReadAll(dirs[i] + "/out.txt");
    long long a = JsonNumber(said, "acknowledged");
    if (a != each) {
      printf("aggregate_load: a client had %lld of %d records acknowledged: %s\n", a, each, said.c_str());
      return -1;
    }
    acked += a;
  }
  return double(acked) / seconds;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Options o;
  for (int i = 1; i + 1 < argc; i++) {
    std::string a = argv[i];
    if (a == "--clients") o.clients = std::max(1, atoi(argv[++i]));
    else if (a == "--buckets") o.buckets = std::max(1, atoi(argv[++i]));
    else if (a == "--level") o.level = std::max(0, atoi(argv[++i]));
    else if (a == "--records") o.records = std::max(1, atoi(argv[++i]));
    else if (a == "--rounds") o.rounds = std::max(1, atoi(argv[++i]));
    else if (a == "--dir") o.dir = argv[++i];
  }
  if (!OwnNetwork()) {
    printf("aggregate_load: needs a network namespace of its own (run it as root)\n");
    return 1;
  }
  if (!GetLocalHostAddress(LocalIpAddress)) return 1;
  printf("aggregate load: %d clients x %d records, %d buckets at level %d, %d rounds\n", o.clients, o.records,
         o.buckets, o.level, o.rounds);
  RemoveTree(o.dir.c_str());
  UpOptions up;
  up.plain = true;
  up.dir = o.dir;
  up.buckets = o.buckets;
  up.parity = o.level;
  up.spares = 0;
  up.capacity = 10000000;
  Layout l;
  l.bin = SDDS_BIN_DIR;
  std::vector<std::string> dirs;
  if (!Up(up, &l) || !RegisterClients(o, &dirs)) {
    Down(o.dir);
    return 3;
  }
  std::vector<std::string> lone = {dirs[0]};
  std::vector<double> ones, alls;
  int key = 1;
  for (int r = 0; r < o.rounds; r++) {
    // Fresh keys for the lone client, then for each of the C.
    bool ok = WriteRecords(lone[0], key, o.records);
    key += o.records;
    double one = ok ? LoadAtOnce(lone, o.records) : -1;
    for (const std::string& d : dirs) {
      ok = ok && WriteRecords(d, key, o.records);
      key += o.records;
    }
    double all = ok && one > 0 ? LoadAtOnce(dirs, o.records) : -1;
    if (one < 0 || all < 0) {
      Down(o.dir);
      return 3;
    }
    if (o.rounds > 1) printf("round one_client_per_s %.0f\nround clients_%d_per_s %.0f\n", one, o.clients, all);
    ones.push_back(one);
    alls.push_back(all);
  }
  Down(o.dir);
  double one = Median(ones), all = Median(alls);
  printf("result one_client_per_s %.0f\nresult clients_%d_per_s %.0f\nresult scaling_%d_clients %.2f\n", one, o.clients,
         all, o.clients, all / one);
  return 0;
}
