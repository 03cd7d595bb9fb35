// sdds_cluster: a whole file on this machine.
//   sdds_cluster up [--buckets N] [--parity K] [--spares S] [--capacity C] [--dir D] [--plain 1]
//   sdds_cluster status [--dir D] [--json]
//   sdds_cluster kill|stop|start [--dir D] MEMBER
//   sdds_cluster down [--dir D]
//   sdds_cluster verify [--dir D]
//   sdds_cluster demo [--dir D] [--records N] [--under-load 1 | --restart 1 | --grow 1] [--lossy 1] [--plain 1]
//                     [--idle-spares N] [--stop-first 1]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cluster/commands.h"
#include "cluster/demo.h"
#include "cluster/member_commands.h"
#include "cluster/verify.h"
#include "platform/signals.h"
#include "wire/fields.h"

namespace {
int Usage() {
  printf("usage: sdds_cluster up [--buckets N] [--parity K] [--spares S] [--capacity C] [--dir D] [--plain 1]\n"
         "       sdds_cluster status [--dir D] [--json]   (exit 0 healthy, 1 degraded, 2 unreachable,\n"
         "                                                 3 rebuilding, 4 records that cannot be rebuilt)\n"
         "       sdds_cluster kill|stop|start [--dir D] MEMBER   (coordinator, data E, parity E, pb N, bucket N,\n"
         "                                                        client: as status names them)\n"
         "       sdds_cluster down [--dir D]\n"
         "       sdds_cluster verify [--dir D]   (each live parity bucket against its group's data, rank by rank)\n"
         "       sdds_cluster demo [--dir D] [--records N] [--under-load 1 | --restart 1 | --grow 1] [--lossy 1] [--plain 1]\n"
         "                         [--idle-spares N] [--stop-first 1]   (--stop-first: stops a file still running\n"
         "                                                             in D instead of refusing)\n");
  return 2;
}

bool Number(const char* text, int min, int max, int* out) {
  int v = 0;
  if (!ParseInt(text, (int)strlen(text), &v) || v < min || v > max) return false;
  *out = v;
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 2) return Usage();
  std::string command = argv[1];
  UpOptions o;
  DemoOptions demo;
  int underLoad = 0, restart = 0, lossy = 0, grow = 0, stopFirst = 0, plain = 0;
  bool json = false;
  bool memberCommand = command == "kill" || command == "stop" || command == "start";
  std::vector<std::string> member;
  if (command == "demo") o.dir = "sdds_demo";
  for (int i = 2; i < argc; i += 2) {
    std::string name = argv[i];
    if (memberCommand && name.compare(0, 2, "--") != 0) {
      member.push_back(name);
      i--;
      continue;
    }
    if (name == "--json" && command == "status") {
      json = true;
      i--;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    const char* value = argv[i + 1];
    bool ok = true;
    if (name == "--dir")
      o.dir = value;
    else if (name == "--buckets")
      ok = Number(value, 1, 99, &o.buckets);
    else if (name == "--parity")
      ok = Number(value, 0, 4, &o.parity);
    else if (name == "--spares")
      ok = Number(value, 0, 30, &o.spares);
    else if (name == "--capacity")
      ok = Number(value, 1, 100000000, &o.capacity);
    else if (name == "--records" && command == "demo")
      ok = Number(value, 100, 1000000, &demo.records);
    else if (name == "--under-load" && command == "demo")
      ok = Number(value, 0, 1, &underLoad);
    else if (name == "--restart" && command == "demo")
      ok = Number(value, 0, 1, &restart);
    else if (name == "--lossy" && command == "demo")
      ok = Number(value, 0, 1, &lossy);
    else if (name == "--grow" && command == "demo")
      ok = Number(value, 0, 1, &grow);
    else if (name == "--idle-spares" && command == "demo")
      ok = Number(value, 0, 20, &demo.idleSpares);
    else if (name == "--plain" && (command == "up" || command == "demo"))
      ok = Number(value, 0, 1, &plain);
    else if (name == "--stop-first" && command == "demo")
      ok = Number(value, 0, 1, &stopFirst);
    else
      ok = false;
    if (!ok) {
      printf("sdds_cluster: %s %s not understood\n", name.c_str(), value);
      return Usage();
    }
  }
  if (o.buckets + o.spares > 39) {
    printf("sdds_cluster: at most 39 data buckets with their spares (entities 21 to 59)\n");
    return 2;
  }
  // Ctrl-C or SIGTERM while the launcher runs stops what it started.
  if ((command == "up" || command == "demo") && !StopSignalsInstall())
    printf("sdds_cluster: stop signals cannot be caught: a Ctrl-C would leave the servers running\n");
  o.plain = plain == 1;
  // The launcher talks to the members of a file with its secret.
  if (command != "up" && command != "demo" && !UseFileKey(o.dir)) return 1;
  if (command == "up") {
    Layout l;
    if (!Up(o, &l)) {
      if (!l.procs.empty()) Down(o.dir);
      return 1;
    }
    printf("sdds_cluster: the file is ready in %s\n", o.dir.c_str());
    Status(o.dir);
    return 0;
  }
  if (command == "status") return Status(o.dir, json);
  if (memberCommand) return MemberCommand(o.dir, command, member);
  if (command == "down") return Down(o.dir);
  if (command == "verify") return Verify(o.dir);
  if (command == "demo") {
    demo.dir = o.dir;
    demo.underLoad = underLoad == 1;
    demo.restart = restart == 1 && !demo.underLoad;
    demo.lossy = lossy == 1;
    demo.grow = grow == 1;
    demo.stopFirst = stopFirst == 1;
    demo.plain = plain == 1;
    return RunDemo(demo);
  }
  return Usage();
}
