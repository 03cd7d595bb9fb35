// sdds_cluster: a whole file on this machine.
//   sdds_cluster up [--buckets N] [--parity K] [--spares S] [--capacity C] [--dir D] [--log-bound KB]
//                   [--request-trace 0|1] [--plain 1]
//   sdds_cluster status [--dir D] [--json]
//   sdds_cluster kill|stop|start [--dir D] MEMBER
//   sdds_cluster down [--dir D]
//   sdds_cluster verify [--dir D]
//   sdds_cluster demo [--dir D] [--records N] [--under-load 1 | --restart 1 | --grow 1 | --restart-coordinator 1] [--lossy 1] [--plain 1]
//                     [--idle-spares N] [--stop-first 1]
//   sdds_cluster COMMAND --help
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cluster/commands.h"
#include "cluster/demo.h"
#include "cluster/member_commands.h"
#include "cluster/relay.h"
#include "cluster/verify.h"
#include "platform/signals.h"
#include "wire/geometry.h"
#include "wire/options.h"

namespace {
// One command as the user sees it: main looks it up by name, offers only the options it lists and
// builds the usage text from the rest. notes may be null.
struct Form {
  const char* name;
  const char* synopsis;
  // Each name must be spelled as in main's option table; one without a match there is simply not
  // offered.
  const char* options;  // the names of its options, blank-separated
  const char* notes;
};

// A command without a row here is refused as unknown, so a new one needs a row as well as a branch
// at the end of main, where whatever has no branch of its own runs the demo. relay has no row
// because main handles it before the lookup.
const Form kForms[] = {
    {"up", "sdds_cluster up [options]", "buckets parity spares capacity dir log-bound request-trace plain",
     "Starts a file in DIR and returns once the coordinator says it is ready; its members keep running.\n"},
    {"status", "sdds_cluster status [--dir D] [--json]", "dir json",
     "exit status: 0 healthy, 1 degraded, 2 unreachable, 3 rebuilding, 4 records that cannot be rebuilt.\n"},
    {"kill", "sdds_cluster kill [--dir D] MEMBER", "dir",
     "MEMBER as status names it: coordinator, client, data E, parity E, pb N, bucket N. kill is SIGKILL.\n"},
    {"stop", "sdds_cluster stop [--dir D] MEMBER", "dir", "MEMBER as for kill; stop is SIGTERM.\n"},
    {"start", "sdds_cluster start [--dir D] MEMBER", "dir",
     "MEMBER as for kill; started again in its directory with its command line.\n"},
    {"down", "sdds_cluster down [--dir D]", "dir", nullptr},
    {"verify", "sdds_cluster verify [--dir D]", "dir",
     "Compares each live parity bucket with its group's data, rank by rank.\n"},
    {"demo", "sdds_cluster demo [options]",
     "dir records under-load restart grow restart-coordinator lossy idle-spares stop-first plain",
     "Starts a file, runs its checks (records, kills, rebuilds), verifies the parity and stops it.\n"},
};

// s equals "usage:" only for the first row, which goes on the same line; the later rows are
// indented by seven blanks to stand under it.
std::string Overview() {
  std::string s = "usage:";
  for (const Form& f : kForms) s += std::string(s == "usage:" ? " " : "       ") + f.synopsis + "\n";
  s += "\nsdds_cluster COMMAND --help lists the options of a command, with their ranges and defaults.\n";
  return s;
}

// Blanks around both the list and the name make only whole names match: "restart" is not found in
// "grow restart-coordinator", where a hyphen follows it instead of a blank.
bool Listed(const char* names, const char* name) {
  std::string list = std::string(" ") + names + " ";
  return list.find(std::string(" ") + name + " ") != std::string::npos;
}
}  // namespace

int main(int argc, char** argv) {
  // Line buffering lets each line out as it is printed, also when stdout is a pipe or a file. It
  // has to be set before the first output.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string command = argc > 1 ? argv[1] : "";
  // The collector of one member's console, started by the launcher itself (relay.h).
  if (command == "relay" && argc == 4) {
    // StartProcess passes the bound in KB and RunRelay takes bytes. Zero, a negative number or a
    // word that is no number falls back to 65536 KB, which is 67108864 bytes. long long matters:
    // the largest --log-bound, 4194304 KB, is 4294967296 bytes and would not fit in 32 bits.
    long long kb = atoll(argv[3]);
    return RunRelay(argv[2], (kb > 0 ? kb : 64 * 1024) * 1024);
  }
  if (command == "--help" || command == "-h") {
    printf("%s", Overview().c_str());
    return 0;
  }
  const Form* form = nullptr;
  for (const Form& f : kForms)
    if (command == f.name) form = &f;
  if (!form) {
    fprintf(stderr, "sdds_cluster: %s\n%s", argc > 1 ? ("unknown command " + command).c_str() : "no command",
            Overview().c_str());
    return 2;
  }
  // The option table points at these variables, so what they hold before ReadOptions is the
  // default. The 0|1 options go through ints and become bools after the parse.
  UpOptions o;
  DemoOptions demo;
  int underLoad = 0, restart = 0, restartCoordinator = 0, lossy = 0, grow = 0, stopFirst = 0, json = 0, plain = 0,
      logKb = o.logBoundKb;
  // The demo's own default directory has to be in place before the options are read, so that --dir
  // still overrides it.
  if (command == "demo") o.dir = "sdds_demo";
  // The options of all commands share this table; a range here bounds one value by itself, and
  // rules that join several values are checked after the parse.
  const Option all[] = {
      NumberOption("buckets", "N", "data buckets the file starts with", &o.buckets, 1, kMaxClusterDataBuckets),
      NumberOption("parity", "K", "parity buckets per group at start", &o.parity, 0, kParityLevels),
      NumberOption("spares", "S", "spare data buckets, and as many blank parity buckets", &o.spares, 0, 30),
      NumberOption("capacity", "C", "records per data bucket before it reports an overflow (0: its own default)",
                   &o.capacity, 0, 100000000),
      WordOption("dir", "D", "the file's directory", &o.dir),
      NumberOption("log-bound", "KB", "a member's console.log is rotated past this size (one older file kept)",
                   &logKb, 1, 4 * 1024 * 1024),
      NumberOption("request-trace", "0|1", "1: the servers print a line for each request, as when run by hand",
                   &o.requestTrace, 0, 1),
      NumberOption("plain", "0|1", "1: no file secret, the members speak the plain protocol", &plain, 0, 1),
      SwitchOption("json", "one JSON object instead of the table", &json),
      NumberOption("records", "N", "records of the first bulk insert", &demo.records, 100, 1000000),
      NumberOption("under-load", "0|1", "1: the level-2 scenario, buckets killed while the client inserts",
                   &underLoad, 0, 1),
      NumberOption("restart", "0|1", "1: a parity bucket stopped and started again in its directory", &restart, 0,
                   1),
      NumberOption("grow", "0|1", "1: a file of one bucket grown split after split", &grow, 0, 1),
      NumberOption("restart-coordinator", "0|1", "1: the coordinator killed and started again in its directory",
                   &restartCoordinator, 0, 1),
      NumberOption("lossy", "0|1", "1: the network drops packets", &lossy, 0, 1),
      NumberOption("idle-spares", "N", "idle TCP connections held on each spare's bulk port", &demo.idleSpares, 0,
                   20),
      NumberOption("stop-first", "0|1", "1: a file still running in D is stopped first instead of refused",
                   &stopFirst, 0, 1),
  };
  // Only the options the command's row lists are passed on, so kill does not accept --records and
  // its help does not show it.
  std::vector<Option> mine;
  for (const Option& opt : all)
    if (Listed(form->options, opt.name)) mine.push_back(opt);
  CommandWords line;
  // Reading starts at argv[2], after the program's name and the command.
  OptionsOutcome outcome = ReadOptions(argc, argv, 2, mine.data(), (int)mine.size(), &line);
  bool memberCommand = command == "kill" || command == "stop" || command == "start";
  // These checks run only when the options were read, so a request for help is answered whatever
  // else the line holds. Each branch sets why and outcome together, and only the first failing
  // rule is reported. Buckets and spares are added up because both draw on entities 21 to 59, 39
  // numbers in all, with 60 and up left to parity buckets.
  if (outcome == kOptionsRead) {
    if (!memberCommand && !line.words.empty())
      line.why = command + " takes no words: " + line.words[0], outcome = kOptionsRefused;
    else if (underLoad + restart + grow + restartCoordinator > 1)
      line.why = "--under-load, --restart, --grow and --restart-coordinator exclude each other: give one of them",
      outcome = kOptionsRefused;
    else if (o.buckets + o.spares > kMaxClusterDataBuckets)
      line.why = "--buckets with --spares: at most " + std::to_string(kMaxClusterDataBuckets) +
                 " data buckets with their spares (entities 21 to 59): " + std::to_string(o.buckets) + " + " +
                 std::to_string(o.spares),
      outcome = kOptionsRefused;
  }
  // Help goes to stdout with exit code 0; a refusal goes to stderr with 2, so a script can tell
  // them apart and normal output stays clear of errors.
  if (outcome != kOptionsRead) {
    std::string usage = UsageText(form->synopsis, mine.data(), (int)mine.size(), form->notes);
    if (outcome == kHelpAsked) {
      printf("%s", usage.c_str());
      return 0;
    }
    fprintf(stderr, "sdds_cluster %s: %s (sdds_cluster %s --help lists the options)\n", command.c_str(),
            line.why.c_str(), command.c_str());
    return 2;
  }
  o.logBoundKb = logKb;
  o.plain = plain == 1;
  std::vector<std::string> member(line.words.begin(), line.words.end());
  // Ctrl-C or SIGTERM while the launcher runs stops what it started.
  if ((command == "up" || command == "demo") && !StopSignalsInstall())
    printf("sdds_cluster: stop signals cannot be caught: a Ctrl-C would leave the servers running\n");
  o.plain = plain == 1;
  // The launcher talks to the members of a file with its secret.
  if (command != "up" && command != "demo" && !UseFileKey(o.dir)) return 1;
  if (command == "up") {
    Layout l;
    if (!Up(o, &l)) {
      // Down works on the directory, so it is called only when this run has listed a process of
      // its own; an Up that failed earlier leaves the directory's processes alone.
      if (!l.procs.empty()) Down(o.dir);
      return 1;
    }
    printf("sdds_cluster: the file is ready in %s\n", o.dir.c_str());
    // The result is dropped: once Up has succeeded the exit code is 0, whatever health the table
    // shows.
    Status(o.dir);
    return 0;
  }
  if (command == "status") return Status(o.dir, json == 1);
  if (memberCommand) return MemberCommand(o.dir, command, member);
  if (command == "down") return Down(o.dir);
  if (command == "verify") return Verify(o.dir);
  // Only demo gets this far, since each other command has returned above.
  demo.dir = o.dir;
  demo.underLoad = underLoad == 1;
  demo.restart = restart == 1;
  demo.lossy = lossy == 1;
  demo.grow = grow == 1;
  demo.restartCoordinator = restartCoordinator == 1;
  demo.plain = plain == 1;
  demo.stopFirst = stopFirst == 1;
  return RunDemo(demo);
}
