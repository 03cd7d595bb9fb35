// sdds_cluster: a whole file on this machine.
//   sdds_cluster up [--buckets N] [--parity K] [--spares S] [--capacity C] [--dir D]
//   sdds_cluster status [--dir D]
//   sdds_cluster down [--dir D]
//   sdds_cluster verify [--dir D]
//   sdds_cluster demo [--dir D] [--records N] [--under-load 1 | --restart 1 | --restart-coordinator 1] [--lossy 1]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cluster/commands.h"
#include "cluster/demo.h"
#include "cluster/verify.h"
#include "wire/fields.h"

namespace {
int Usage() {
  printf("usage: sdds_cluster up [--buckets N] [--parity K] [--spares S] [--capacity C] [--dir D]\n"
         "       sdds_cluster status [--dir D]\n"
         "       sdds_cluster down [--dir D]\n"
         "       sdds_cluster verify [--dir D]   (each live parity bucket against its group's data, rank by rank)\n"
         "       sdds_cluster demo [--dir D] [--records N] [--under-load 1 | --restart 1 | --restart-coordinator 1] [--lossy 1]\n");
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
  int underLoad = 0, restart = 0, restartCoordinator = 0, lossy = 0;
  if (command == "demo") o.dir = "sdds_demo";
  for (int i = 2; i < argc; i += 2) {
    if (i + 1 >= argc) return Usage();
    std::string name = argv[i];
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
    else if (name == "--restart-coordinator" && command == "demo")
      ok = Number(value, 0, 1, &restartCoordinator);
    else if (name == "--lossy" && command == "demo")
      ok = Number(value, 0, 1, &lossy);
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
  if (command == "up") {
    Layout l;
    if (!Up(o, &l)) {
      if (!l.procs.empty()) Down(o.dir);
      return 1;
    }
    printf("sdds_cluster: the file is ready in %s\n", o.dir.c_str());
    return Status(o.dir);
  }
  if (command == "status") return Status(o.dir);
  if (command == "down") return Down(o.dir);
  if (command == "verify") return Verify(o.dir);
  if (command == "demo") {
    demo.dir = o.dir;
    demo.underLoad = underLoad == 1;
    demo.restart = restart == 1 && !demo.underLoad;
    demo.restartCoordinator = restartCoordinator == 1 && !demo.underLoad && !demo.restart;
    demo.lossy = lossy == 1;
    return RunDemo(demo);
  }
  return Usage();
}
