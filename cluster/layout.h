// A file on this machine as the launcher lays it out: one working directory per process under
// the file's directory D (D/coordinator, D/db<entity>, D/pb<n>, D/client), each with its
// console in console.log, and D/pids.txt naming every process started: one line a member,
// "kind tag pid started logFrom arg...", replaced when the member is started again.
#pragma once
#include <string>
#include <vector>

struct Started {
  std::string kind;  // coordinator, data, parity, client
  int tag = 0;       // data: its entity number; parity: its number; others 0
  int pid = -1;
  long long started = 0;  // its start time as the system gave it (0: unknown, a list of an earlier launcher)
  long long logFrom = 0;  // where this run's output begins in its console.log
  std::vector<std::string> args;  // its command line after the program's name
};

struct Layout {
  std::string dir;
  std::string bin;  // where the programs are
  std::vector<Started> procs;
  // How the members' consoles are kept (D/logs.txt, written by up): each console.log rotated
  // past logBoundKb, the servers run --quiet unless requestTrace.
  int logBoundKb = 64 * 1024;
  bool requestTrace = false;
};

constexpr int kFirstDataEntity = 21;  // data buckets 21, 22, ...; the coordinator offers 60 up to parity buckets
// The launcher's own entities: its probe is 19 (probe.h), verify listens as 19844 (verify.h).

// The programs beside this one (or in l->bin when it is set); false with a line when one is missing.
bool FindPrograms(Layout* l);
std::string ProcDir(const Layout& l, const std::string& kind, int tag);
// Starts a program in its own directory (the list's entry of the same kind and tag, if any,
// now names it); false with a line on failure.
bool StartProcess(Layout* l, const std::string& kind, int tag, const std::vector<std::string>& args,
                  int* stdinFd = nullptr);
bool SavePids(const Layout& l);
// D/logs.txt: the console settings of the layout.
bool SaveLogSettings(const Layout& l);
bool LoadPids(Layout* l);
// The last process started for kind and tag (a restarted one replaces the one before).
int PidOf(const Layout& l, const std::string& kind, int tag);
// True while the listed process runs and is still the one started (same start time, same
// program): a pid the system gave to another process since is not it.
bool StillRunning(const Started& p);
// The program a kind of member runs.
std::string ProgramOf(const std::string& kind);
// The entity a parity bucket process (number n) was confirmed under in its last run, from its
// console; -1 while it is blank.
int ParityEntityOf(const Layout& l, int n);
// The last process started in the directory of the parity bucket that serves as entity (a
// restarted one follows the killed one in the list), or null.
const Started* ParityProcess(const Layout& l, int entity);
// Reads a whole text file ("" when missing).
std::string ReadText(const std::string& path);
// A member's console.log as the member printed it (without the relay's time stamps).
std::string ReadConsole(const std::string& path);
