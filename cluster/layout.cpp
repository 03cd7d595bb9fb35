#include "cluster/layout.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/file.h"
#include "platform/process.h"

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

std::string ProcDir(const Layout& l, const std::string& kind, int tag) {
  if (kind == "data") return l.dir + "/db" + std::to_string(tag);
  if (kind == "parity") return l.dir + "/pb" + std::to_string(tag);
  return l.dir + "/" + kind;
}

namespace {
std::string ProgramOf(const std::string& kind) {
  if (kind == "data") return "data_bucket";
  if (kind == "parity") return "parity_bucket";
  if (kind == "client") return "sdds_client";
  return "coordinator";
}
}  // namespace

bool StartProcess(Layout* l, const std::string& kind, int tag, const std::vector<std::string>& args, int* stdinFd) {
  std::string dir = ProcDir(*l, kind, tag);
  if (!MakeDirectories(dir.c_str())) {
    printf("sdds_cluster: cannot make %s\n", dir.c_str());
    return false;
  }
  std::string path = l->bin + "/" + ProgramOf(kind);
  std::vector<const char*> argv = {path.c_str()};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  int pid = ProcessSpawn(path.c_str(), argv.data(), dir.c_str(), (dir + "/console.log").c_str(), stdinFd);
  if (pid < 0) {
    printf("sdds_cluster: cannot start %s in %s\n", path.c_str(), dir.c_str());
    return false;
  }
  l->procs.push_back(Started{kind, tag, pid});
  return SavePids(*l);
}

bool SavePids(const Layout& l) {
  std::string s;
  for (const Started& p : l.procs) s += p.kind + " " + std::to_string(p.tag) + " " + std::to_string(p.pid) + "\n";
  return FileReplaceWhole((l.dir + "/pids.txt").c_str(), s.data(), s.size());
}

bool LoadPids(Layout* l) {
  std::string text = ReadText(l->dir + "/pids.txt");
  if (text.empty()) return false;
  std::istringstream in(text);
  Started p;
  while (in >> p.kind >> p.tag >> p.pid) l->procs.push_back(p);
  return true;
}

int PidOf(const Layout& l, const std::string& kind, int tag) {
  // A process started again in its directory follows the one it replaces in the list.
  for (auto p = l.procs.rbegin(); p != l.procs.rend(); ++p)
    if (p->kind == kind && p->tag == tag) return p->pid;
  return -1;
}

int ParityEntityOf(const Layout& l, int n) {
  std::string log = ReadText(ProcDir(l, "parity", n) + "/console.log");
  size_t confirmed = log.rfind("Confirmation Message Received");
  if (confirmed == std::string::npos) return -1;
  size_t at = log.rfind("Entity  Number: ", confirmed);
  if (at == std::string::npos) return -1;
  return atoi(log.c_str() + at + 16);
}

const Started* ParityProcess(const Layout& l, int entity) {
  for (auto p = l.procs.rbegin(); p != l.procs.rend(); ++p)
    if (p->kind == "parity" && ParityEntityOf(l, p->tag) == entity) return &*p;
  return nullptr;
}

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
