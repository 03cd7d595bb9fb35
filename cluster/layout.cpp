/*
 * Starts the member processes of a file and keeps the record by which a later launcher run finds
 * them again. StartProcess makes the member's directory, spawns its program with a relay for the
 * console, enters it in Layout::procs and saves the list; LoadPids reads that list back together
 * with the console settings. StillRunning then tells whether an entry's pid still belongs to the
 * process started, and the parity functions take a bucket's entity from its console text.
 * StartProcess needs dir and bin set in the Layout, and FindPrograms fills bin when it is empty.
 */
#include "cluster/layout.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "cluster/relay.h"
#include "platform/file.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/process_identity.h"

bool FindPrograms(Layout* l) {
  char dir[4096];
  if (l->bin.empty() && !ProgramDirectory(dir, sizeof dir)) {
    printf("sdds_cluster: cannot find its own directory\n");
    return false;
  }
  if (l->bin.empty()) l->bin = dir;
  for (const char* p : {"coordinator", "data_bucket", "parity_bucket", "sdds_client"}) {
    if (IsExecutable((l->bin + "/" + p).c_str())) continue;
    printf("sdds_cluster: %s/%s is missing: build it first\n", l->bin.c_str(), p);
    return false;
  }
  return true;
}

// The tag counts only for the two numbered kinds: data 21 gives D/db21 and parity 3 gives D/pb3,
// while the coordinator and the client each have one directory whatever their tag.
std::string ProcDir(const Layout& l, const std::string& kind, int tag) {
  if (kind == "data") return l.dir + "/db" + std::to_string(tag);
  if (kind == "parity") return l.dir + "/pb" + std::to_string(tag);
  return l.dir + "/" + kind;
}

std::string ProgramOf(const std::string& kind) {
  if (kind == "data") return "data_bucket";
  if (kind == "parity") return "parity_bucket";
  if (kind == "client") return "sdds_client";
  return "coordinator";
}

// False can also mean that the process runs but pids.txt could not be written; l->procs then
// already holds the new pid.
bool StartProcess(Layout* l, const std::string& kind, int tag, const std::vector<std::string>& args, int* stdinFd) {
  std::string dir = ProcDir(*l, kind, tag);
  if (!MakeDirectories(dir.c_str())) {
    int e = OsLastError();
    printf("sdds_cluster: cannot make %s: %s\n", dir.c_str(), OsErrorText(e));
    return false;
  }
  std::string path = l->bin + "/" + ProgramOf(kind);
  // argv only points into path and args, so both must stay unchanged until the spawn call has
  // returned.
  std::vector<const char*> argv = {path.c_str()};
  for (const std::string& a : args) argv.push_back(a.c_str());
  // The null ends the list, so --quiet is inserted before it. args itself stays as given: pids.txt
  // records it without --quiet, and the next start decides again from requestTrace.
  argv.push_back(nullptr);
  // The servers leave out their per-request lines unless the layout keeps them.
  if (!l->requestTrace && kind != "client") argv.insert(argv.end() - 1, "--quiet");
  std::string log = dir + "/console.log";
  // Measured before the spawn and on the text without stamps, because ParityEntityOf compares this
  // offset with positions in the same stripped text.
  long long logFrom = (long long)ReadConsole(log).size();
  std::string relay = l->bin + "/sdds_cluster", bound = std::to_string(l->logBoundKb);
  const char* relayArgs[] = {relay.c_str(), "relay", "console.log", bound.c_str(), nullptr};
  int relayPid = -1;
  int pid = ProcessSpawnRelayed(path.c_str(), argv.data(), dir.c_str(), relay.c_str(), relayArgs, stdinFd, &relayPid);
  if (pid < 0) {
    int e = OsLastError();
    printf("sdds_cluster: cannot start %s in %s: %s\n", path.c_str(), dir.c_str(), OsErrorText(e));
    return false;
  }
  // Read at once: the child exists from the fork on, exec or not, and its start time with it.
  Started p;
  p.kind = kind;
  p.tag = tag;
  p.pid = pid;
  ProcessStartTime(pid, &p.started);
  p.logFrom = logFrom;
  p.args = args;
  // The entry is replaced where it stands, so a member keeps one line in pids.txt and its pid,
  // start time and logFrom change together.
  bool replaced = false;
  for (Started& q : l->procs)
    if (q.kind == kind && q.tag == tag) q = p, replaced = true;
  if (!replaced) l->procs.push_back(p);
  return SavePids(*l);
}

// Arguments must be non-empty and free of blanks, since LoadPids splits each line on whitespace.
bool SavePids(const Layout& l) {
  std::string s;
  for (const Started& p : l.procs) {
    s += p.kind + " " + std::to_string(p.tag) + " " + std::to_string(p.pid) + " " + std::to_string(p.started) + " " +
         std::to_string(p.logFrom);
    for (const std::string& a : p.args) s += " " + a;
    s += "\n";
  }
  return FileReplaceWhole((l.dir + "/pids.txt").c_str(), s.data(), s.size());
}

bool SaveLogSettings(const Layout& l) {
  std::string s = "log-bound-kb " + std::to_string(l.logBoundKb) + "\nrequest-trace " +
                  std::to_string(l.requestTrace ? 1 : 0) + "\n";
  return FileReplaceWhole((l.dir + "/logs.txt").c_str(), s.data(), s.size());
}

// Appends to l->procs, so the list should be empty before the call. The console settings are taken
// even when the result is false for a missing or empty pids.txt.
bool LoadPids(Layout* l) {
  std::istringstream settings(ReadText(l->dir + "/logs.txt"));
  for (std::string name; settings >> name;) {
    long long v = 0;
    if (!(settings >> v)) break;
    if (name == "log-bound-kb" && v >= 1 && v <= 4 * 1024 * 1024) l->logBoundKb = (int)v;
    if (name == "request-trace") l->requestTrace = v == 1;
  }
  std::string text = ReadText(l->dir + "/pids.txt");
  if (text.empty()) return false;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream t(line);
    Started p;
    if (!(t >> p.kind >> p.tag >> p.pid)) continue;
    // A line with only the first three fields leaves both at 0 and yields no arguments, as the
    // stream has failed by then. StillRunning then goes by the program's name alone.
    t >> p.started >> p.logFrom;
    for (std::string a; t >> a;) p.args.push_back(a);
    l->procs.push_back(p);
  }
  return true;
}

int PidOf(const Layout& l, const std::string& kind, int tag) {
  // A process started again in its directory follows the one it replaces in the list.
  for (auto p = l.procs.rbegin(); p != l.procs.rend(); ++p)
    if (p->kind == kind && p->tag == tag) return p->pid;
  return -1;
}

bool StillRunning(const Started& p) {
  long long started = 0;
  if (!ProcessStartTime(p.pid, &started) || (p.started != 0 && started != p.started)) return false;
  char path[4096];
  if (!ProcessProgramPath(p.pid, path, sizeof path)) return false;
  // The program's name, also when the file was rebuilt under it meanwhile (" (deleted)").
  std::string program = path;
  size_t slash = program.rfind('/');
  if (slash != std::string::npos) program = program.substr(slash + 1);
  std::string want = ProgramOf(p.kind);
  return program == want || program == want + " (deleted)";
}

int ParityEntityOf(const Layout& l, int n) {
  long long from = 0;
  for (const Started& p : l.procs)
    if (p.kind == "parity" && p.tag == n) from = p.logFrom;
  std::string log = ReadConsole(ProcDir(l, "parity", n) + "/console.log");
  // A log shorter than the run's start was begun again: all of it is this run's.
  if ((size_t)from > log.size()) from = 0;
  // The last confirmation is sought first, then the last entity line before it, so a number
  // printed but not yet confirmed is not taken. Either one lying before from belongs to an earlier
  // run and counts as blank.
  size_t confirmed = log.rfind("Confirmation Message Received");
  if (confirmed == std::string::npos || confirmed < (size_t)from) return -1;
  size_t at = log.rfind("Entity  Number: ", confirmed);
  if (at == std::string::npos || at < (size_t)from) return -1;
  // 16 is the length of the searched label, so "Entity  Number: 60" gives 60.
  return atoi(log.c_str() + at + 16);
}

// Reads consoles from disk on each call. A blank bucket yields -1, so entity must be a real number
// here; the pointer holds only while l.procs is unchanged.
const Started* ParityProcess(const Layout& l, int entity) {
  for (auto p = l.procs.rbegin(); p != l.procs.rend(); ++p)
    if (p->kind == "parity" && ParityEntityOf(l, p->tag) == entity) return &*p;
  return nullptr;
}

// A result that fills the buffer may be cut short, so the file is read again from its start with
// four times the room: 1 MiB, then 4 MiB. A failed read and an empty file both give "".
std::string ReadText(const std::string& path) {
  std::string out(1 << 20, '\0');
  for (;;) {
    int64_t n = FileReadWhole(path.c_str(), out.data(), out.size());
    if (n < 0) return "";
    if ((size_t)n < out.size()) {
      out.resize((size_t)n);
      return out;
    }
    out.resize(out.size() * 4);
  }
}

std::string ReadConsole(const std::string& path) { return StripStamps(ReadText(path)); }
