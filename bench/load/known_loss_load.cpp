// Look-ups of a lost bucket's records once the coordinator has told its clients of the loss,
// beside direct look-ups in the same run. A whole file on this machine through the launcher's
// code (the coordinator, two data buckets at level 1 and their parity bucket, no spare, so the
// lost bucket stays lost), and the client's own code in this process: its sockets, threads,
// registration, table and LookUpKey, timed call by call. The client inserts the records, bucket
// 1 is killed (SIGKILL), and once the client's table marks it lost, look-ups of its keys (read
// through the parity) alternate with look-ups of bucket 0's keys (direct). Every answer is
// checked against what was inserted.
//
//   build/ci/bench/known_loss_load [--dir D] [--records N] [--requests R]   (as root: own network namespace)
//
// Prints "result <name> <value>" lines: p50 and p99 in microseconds of each kind, and the count
// of wrong or missing answers.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cluster/commands.h"
#include "cluster/file_view.h"
#include "cluster/layout.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "sdds_client/image.h"
#include "sdds_client/messaging.h"
#include "sdds_client/records.h"
#include "sdds_client/startup.h"
#include "sdds_client/state.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
std::string DataOf(int key) { return "record" + std::to_string(key); }

// param.txt of a file of two buckets: level 1, split pointer 0.
bool WriteImage(const std::string& path) {
  FileImage im = {};
  strncpy(im.name, kFileName, sizeof im.name - 1);
  im.level = 1;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(&im, sizeof im, 1, f) == 1;
  return fclose(f) == 0 && ok;
}

// The client's start as its scriptable form makes it: files, sockets, threads, registration
// with the coordinator of this host, the table.
bool StartClient(const std::string& dir) {
  if (chdir(dir.c_str()) != 0 || !WriteImage(dir + "/" + kImageFileName)) return false;
  AckEvent = EventCreate(false);
  RegistrationEvent = EventCreate(false);
  if (!MapImageFile() || !MapServerTable()) return false;
  memcpy(CoordinatorIpAddress, LocalIpAddress, sizeof CoordinatorIpAddress);
  if (!StartSockets() || !StartThreads()) return false;
  if (!RegisterWithCoordinator(5000)) return false;
  return FetchAddressingTable(kTableWaitMs);
}

struct Sample {
  std::vector<int32_t> us;
  int wrong = 0;
  void Time(int key) {
    int64_t start = ClockUs();
    RecordResult r = LookUpKey(key, true);
    us.push_back((int32_t)(ClockUs() - start));
    if (r.outcome != kFound || DataOf(key) != r.data) wrong++;
  }
  void Print(const char* name) {
    std::sort(us.begin(), us.end());
    printf("result %s_p50_us %.0f\nresult %s_p99_us %.0f\nresult %s_wrong %d\n", name, Percentile(us, 50), name,
           Percentile(us, 99), name, wrong);
  }
  static double Percentile(const std::vector<int32_t>& sorted, int p) {
    return sorted.empty() ? -1 : sorted[std::min(sorted.size() - 1, sorted.size() * size_t(p) / 100)];
  }
};

int Fail(const std::string& dir, const char* why) {
  printf("known_loss_load: %s (consoles under %s)\n", why, dir.c_str());
  ReleaseClient();
  Down(dir);
  return 3;
}
}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string dir = "/tmp/sdds-known-loss-bench";
  int records = 1000, requests = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--dir")) dir = argv[i + 1];
    if (!strcmp(argv[i], "--records")) records = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--requests")) requests = atoi(argv[i + 1]);
  }
  if (records < 2 || requests < 1) {
    printf("known_loss_load: --records 2 or more, --requests 1 or more\n");
    return 2;
  }
  if (unshare(CLONE_NEWNET) != 0 || system("ip link set lo up") != 0) {
    printf("known_loss_load: needs a network namespace of its own (run it as root)\n");
    return 1;
  }
  if (!GetLocalHostAddress(LocalIpAddress)) return 1;
  ConsoleTraceOff();  // the client's menu trace; the figures go to stdout

  RemoveTree(dir.c_str());
  UpOptions o;
  o.dir = dir;
  o.buckets = 2;
  o.parity = 1;
  o.spares = 0;  // the lost bucket stays lost: every look-up of its keys is a degraded read
  o.coordinatorArgs = "--probe-ms 100 --fail-ms 1000 --check-ms 300";
  Layout l;
  l.bin = SDDS_BIN_DIR;
  if (!Up(o, &l)) return Fail(dir, "the file did not start");
  std::string clientDir = dir + "/bench-client";
  if (!MakeDirectories(clientDir.c_str()) || !StartClient(clientDir)) return Fail(dir, "the client did not start");

  // Keys 0 .. records - 1: even keys at bucket 0, odd keys at bucket 1.
  for (int key = 0; key < records; key++)
    if (InsertKey(key, DataOf(key).c_str()).outcome != kDone) return Fail(dir, "an insert was not acknowledged");

  Sample before;
  for (int i = 0; i < requests; i++) before.Time(2 * (i % (records / 2)));

  FileView v = ReadFileView(dir);
  const BucketView* lost = Bucket(v, 1);
  if (!lost) return Fail(dir, "bucket 1 is not in the coordinator's status file");
  ProcessSignal(PidOf(l, "data", lost->entity), true);
  int64_t killed = ClockMs();
  while (!BucketMarkedLost(1)) {
    if (ClockMs() - killed > 20000) return Fail(dir, "the client was not told of the loss within 20 s");
    ThreadSleepMs(10);
  }
  printf("result told_after_kill_ms %lld\n", (long long)(ClockMs() - killed));

  Sample direct, degraded;
  for (int i = 0; i < requests; i++) {
    direct.Time(2 * (i % (records / 2)));
    degraded.Time(2 * (i % (records / 2)) + 1);
  }
  before.Print("direct_before_loss");
  direct.Print("direct");
  degraded.Print("known_lost");
  if (!direct.us.empty() && !degraded.us.empty())
    printf("result known_lost_over_direct_p50 %.2f\n",
           Sample::Percentile(degraded.us, 50) / std::max(1.0, Sample::Percentile(direct.us, 50)));
  ReleaseClient();
  Down(dir);
  return direct.wrong + degraded.wrong == 0 ? 0 : 4;
}
