#include "cluster/commands.h"

#include <cstdio>
#include <sstream>

#include "cluster/file_view.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "wire/address.h"
#include "wire/transport.h"

namespace {
constexpr int kReadyWaitMs = 60000;
constexpr int kStopWaitMs = 5000;

// A second file on this host would find every fixed port taken: say so before starting anything.
bool PortsFree() {
  if (!GetLocalHostAddress(LocalIpAddress)) return false;
  int s = UdpSocket();
  bool free = s >= 0 && SocketBind(s, LocalIpAddress, BasePort(kCoordinatorEntity));
  if (s >= 0) SocketClose(s);
  if (!free)
    printf("sdds_cluster: UDP port %d of %s is taken: a file (or another coordinator) already runs on this host\n",
           BasePort(kCoordinatorEntity), LocalIpAddress);
  return free;
}
}  // namespace

std::vector<std::string> CoordinatorArgs(const UpOptions& o) {
  std::vector<std::string> cargs = {"--buckets", std::to_string(o.buckets), "--level", std::to_string(o.parity)};
  std::istringstream extra(o.coordinatorArgs);
  for (std::string a; extra >> a;) cargs.push_back(a);
  return cargs;
}

bool Up(const UpOptions& o, Layout* l) {
  l->dir = o.dir;
  if (!FindPrograms(l) || !PortsFree()) return false;
  if (!ReadText(o.dir + "/pids.txt").empty()) {
    printf("sdds_cluster: %s holds a file already (pids.txt): run sdds_cluster down --dir %s first\n", o.dir.c_str(),
           o.dir.c_str());
    return false;
  }
  MakeDirectories(o.dir.c_str());
  int groups = (o.buckets + 3) / 4;
  // The members of an earlier file are gone: its coordinator's state would take them back.
  std::string state = ProcDir(*l, "coordinator", 0) + "/coordinator.state";
  if (FileExists(state.c_str()) && !FileRemove(state.c_str())) {
    printf("sdds_cluster: %s cannot be removed: a coordinator would take an earlier file back\n", state.c_str());
    return false;
  }
  if (!StartProcess(l, "coordinator", 0, CoordinatorArgs(o))) return false;
  ThreadSleepMs(200);
  for (int i = 0; i < groups * o.parity + o.spares; i++)
    if (!StartProcess(l, "parity", i + 1, {})) return false;
  for (int i = 0; i < o.buckets + o.spares; i++) {
    std::vector<std::string> args = {"--entity", std::to_string(kFirstDataEntity + i), "--coordinator",
                                     LocalIpAddress};
    if (o.capacity > 0) args.insert(args.end(), {"--capacity", std::to_string(o.capacity)});
    if (!StartProcess(l, "data", kFirstDataEntity + i, args)) return false;
  }
  int64_t end = ClockMs() + kReadyWaitMs;
  while (ClockMs() < end) {
    if (!ProcessAlive(PidOf(*l, "coordinator", 0))) {
      printf("sdds_cluster: the coordinator ended: see %s/coordinator/console.log\n", o.dir.c_str());
      return false;
    }
    if (ReadFileView(o.dir).ready) return true;
    ThreadSleepMs(50);
  }
  printf("sdds_cluster: the file is not ready after %d s: see the logs under %s\n", kReadyWaitMs / 1000,
         o.dir.c_str());
  return false;
}

int Status(const std::string& dir) {
  Layout l;
  l.dir = dir;
  if (!LoadPids(&l)) {
    printf("sdds_cluster: no file in %s\n", dir.c_str());
    return 1;
  }
  int running = 0;
  for (const Started& p : l.procs) running += ProcessAlive(p.pid);
  FileView v = ReadFileView(dir);
  printf("%d of %d processes running in %s\n", running, (int)l.procs.size(), dir.c_str());
  if (!ProcessAlive(PidOf(l, "coordinator", 0))) printf("the coordinator is not running; its last view:\n");
  printf("%s", v.text.c_str());
  return 0;
}

int Down(const std::string& dir) {
  Layout l;
  l.dir = dir;
  if (!LoadPids(&l)) {
    printf("sdds_cluster: no file in %s\n", dir.c_str());
    return 1;
  }
  // Clients and data buckets first, the coordinator last: no member is taken for lost meanwhile.
  for (int pass = 0; pass < 2; pass++)
    for (auto it = l.procs.rbegin(); it != l.procs.rend(); ++it)
      if ((it->kind == "coordinator") == (pass == 1) && ProcessAlive(it->pid)) ProcessSignal(it->pid, false);
  int64_t end = ClockMs() + kStopWaitMs;
  int left = 0;
  do {
    left = 0;
    for (const Started& p : l.procs) left += ProcessAlive(p.pid);
    if (left) ThreadSleepMs(50);
  } while (left && ClockMs() < end);
  for (const Started& p : l.procs)
    if (ProcessAlive(p.pid)) {
      printf("sdds_cluster: %s %d did not stop in %d s: killed\n", p.kind.c_str(), p.tag, kStopWaitMs / 1000);
      ProcessSignal(p.pid, true);
    }
  FileReplaceWhole((dir + "/pids.txt").c_str(), "", 0);
  printf("sdds_cluster: %d processes stopped; the logs stay in %s\n", (int)l.procs.size(), dir.c_str());
  return 0;
}
