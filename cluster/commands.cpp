#include "cluster/commands.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "cluster/file_view.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/process_identity.h"
#include "platform/signals.h"
#include "platform/thread.h"
#include "wire/address.h"
#include "wire/auth.h"
#include "wire/geometry.h"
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

// A new key for the file, written in its directory readable by its owner only. The key never
// appears on a command line or in a log: the programs get the file's path in SDDS_KEY_FILE.
bool MakeFileKey(const std::string& dir) {
  uint8_t key[32];
  char hex[2 * sizeof key + 2];
  if (!RandomBytes(key, sizeof key)) {
    printf("sdds_cluster: no random source for the file secret\n");
    return false;
  }
  for (size_t i = 0; i < sizeof key; i++) snprintf(hex + 2 * i, 3, "%02x", key[i]);
  hex[2 * sizeof key] = '\n';
  std::string path = dir + "/" + kKeyFileName;
  bool ok = WritePrivateFile(path.c_str(), hex, 2 * sizeof key + 1);
  memset(key, 0, sizeof key);
  memset(hex, 0, sizeof hex);
  if (!ok) printf("sdds_cluster: cannot write the file secret %s (%d)\n", path.c_str(), OsLastError());
  return ok;
}

bool Interrupted() {
  if (!StopSignalReceived()) return false;
  printf("sdds_cluster: stopped by a signal before the file was ready\n");
  return true;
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
  l->logBoundKb = o.logBoundKb;
  l->requestTrace = o.requestTrace == 1;
  if (!SaveLogSettings(*l)) {
    printf("sdds_cluster: %s/logs.txt cannot be written\n", o.dir.c_str());
    return false;
  }
  std::string keyPath = o.dir + "/" + kKeyFileName;
  if (o.plain) FileRemove(keyPath.c_str());
  if ((!o.plain && !MakeFileKey(o.dir)) || !UseFileKey(o.dir)) return false;
  int groups = (o.buckets + kGroupSize - 1) / kGroupSize;
  // The members of an earlier file are gone: its coordinator's state would take them back.
  std::string state = ProcDir(*l, "coordinator", 0) + "/coordinator.state";
  if (FileExists(state.c_str()) && !FileRemove(state.c_str())) {
    printf("sdds_cluster: %s cannot be removed: a coordinator would take an earlier file back\n", state.c_str());
    return false;
  }
  if (!StartProcess(l, "coordinator", 0, CoordinatorArgs(o))) return false;
  ThreadSleepMs(200);
  for (int i = 0; i < groups * o.parity + o.spares; i++)
    if (Interrupted() || !StartProcess(l, "parity", i + 1, {})) return false;
  for (int i = 0; i < o.buckets + o.spares; i++) {
    if (Interrupted()) return false;
    std::vector<std::string> args = {"--entity", std::to_string(kFirstDataEntity + i), "--coordinator",
                                     LocalIpAddress};
    if (o.capacity > 0) args.insert(args.end(), {"--capacity", std::to_string(o.capacity)});
    if (!StartProcess(l, "data", kFirstDataEntity + i, args)) return false;
  }
  int64_t end = ClockMs() + kReadyWaitMs;
  while (ClockMs() < end) {
    if (Interrupted()) return false;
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

bool UseFileKey(const std::string& dir) {
  std::string path = dir + "/" + kKeyFileName;
  char full[1024];
  if (!FileExists(path.c_str())) {
    AuthUsePlain();
    EnvironmentSet(kKeyFileSetting, "");
    return true;
  }
  const char* why = "";
  // The members run in directories of their own: they are given the absolute path.
  if (!AbsolutePath(path.c_str(), full, sizeof full) || !AuthLoadKeyFile(full, &why)) {
    printf("sdds_cluster: the file secret %s %s\n", path.c_str(), why[0] ? why : "cannot be found");
    return false;
  }
  EnvironmentSet(kKeyFileSetting, full);
  return true;
}

namespace {
// Reaps a member that is the launcher's own child, then asks whether it still runs as itself.
bool Running(const Started& p) {
  ProcessAlive(p.pid);
  return StillRunning(p);
}

// Waits until none of the marked members runs; false when some still do after ms.
bool WaitEnded(const Layout& l, std::vector<bool>* ours, int ms) {
  int64_t end = ClockMs() + ms;
  for (;;) {
    int left = 0;
    for (size_t i = 0; i < l.procs.size(); i++) {
      if ((*ours)[i] && !Running(l.procs[i])) (*ours)[i] = false;
      left += (*ours)[i];
    }
    if (left == 0) return true;
    if (ClockMs() >= end) return false;
    ThreadSleepMs(50);
  }
}
}  // namespace

int Down(const std::string& dir) {
  Layout l;
  l.dir = dir;
  if (!LoadPids(&l)) {
    printf("sdds_cluster: no file in %s\n", dir.c_str());
    return 1;
  }
  // Only a pid that is still the member started is signalled: once a member has ended, the
  // system may have given its pid to any other process.
  std::vector<bool> ours(l.procs.size());
  int ended = 0;
  for (size_t i = 0; i < l.procs.size(); i++) {
    const Started& p = l.procs[i];
    ours[i] = Running(p);
    if (ours[i]) continue;
    ended++;
    long long started = 0;
    if (ProcessStartTime(p.pid, &started))
      printf("sdds_cluster: pid %d of %s %d now belongs to another process: left alone\n", p.pid, p.kind.c_str(),
             p.tag);
  }
  int signalled = (int)l.procs.size() - ended;
  // Clients and data buckets first, the coordinator last: no member is taken for lost meanwhile.
  for (int pass = 0; pass < 2; pass++)
    for (size_t i = l.procs.size(); i-- > 0;)
      if ((l.procs[i].kind == "coordinator") == (pass == 1) && ours[i]) ProcessSignal(l.procs[i].pid, false);
  if (!WaitEnded(l, &ours, kStopWaitMs)) {
    for (size_t i = 0; i < l.procs.size(); i++) {
      const Started& p = l.procs[i];
      if (!ours[i] || !Running(p)) continue;
      printf("sdds_cluster: %s %d did not stop in %d s: killed\n", p.kind.c_str(), p.tag, kStopWaitMs / 1000);
      ProcessSignal(p.pid, true);
    }
    WaitEnded(l, &ours, kStopWaitMs);
  }
  Layout left;
  left.dir = dir;
  for (size_t i = 0; i < l.procs.size(); i++)
    if (ours[i]) left.procs.push_back(l.procs[i]);
  SavePids(left);
  printf("sdds_cluster: %d processes stopped, %d had ended already; the logs stay in %s\n",
         signalled - (int)left.procs.size(), ended, dir.c_str());
  if (!left.procs.empty()) {
    printf("sdds_cluster: %d processes did not end: they stay listed in %s/pids.txt\n", (int)left.procs.size(),
           dir.c_str());
    return 1;
  }
  return 0;
}
