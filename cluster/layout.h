// A file on this machine as the launcher lays it out: one working directory per process under
// the file's directory D (D/coordinator, D/db<entity>, D/pb<n>, D/client), each with its
// console in console.log, and D/pids.txt naming every process started.
#pragma once
#include <string>
#include <vector>

struct Started {
  std::string kind;  // coordinator, data, parity, client
  int tag;           // data: its entity number; parity: its number; others 0
  int pid;
};

struct Layout {
  std::string dir;
  std::string bin;  // where the programs are
  std::vector<Started> procs;
};

constexpr int kFirstDataEntity = 21;  // data buckets 21, 22, ...; the coordinator offers 60 up to parity buckets
// The launcher's own entities: its probe is 19 (probe.h), verify listens as 19844 (verify.h).

// The programs beside this one (or in l->bin when it is set); false with a line when one is missing.
bool FindPrograms(Layout* l);
std::string ProcDir(const Layout& l, const std::string& kind, int tag);
// Starts a program in its own directory; false with a line on failure.
bool StartProcess(Layout* l, const std::string& kind, int tag, const std::vector<std::string>& args,
                  int* stdinFd = nullptr);
bool SavePids(const Layout& l);
bool LoadPids(Layout* l);
// The last process started for kind and tag (a restarted one replaces the one before).
int PidOf(const Layout& l, const std::string& kind, int tag);
// The entity a parity bucket process (number n) was last confirmed under, from its console; -1.
int ParityEntityOf(const Layout& l, int n);
// The last process started in the directory of the parity bucket that serves as entity (a
// restarted one follows the killed one in the list), or null.
const Started* ParityProcess(const Layout& l, int entity);
// Reads a whole text file ("" when missing).
std::string ReadText(const std::string& path);
