// The file's members as an operator sees them: each process the launcher started, joined with
// the coordinator's view of the file, and what that says of the file's health. A member whose
// process has ended is down at once, whatever the coordinator's view still says.
#pragma once
#include <string>
#include <vector>

#include "cluster/file_view.h"
#include "cluster/layout.h"

// status's exit codes.
enum HealthCode {
  kHealthy = 0,      // every member live, every group at its level
  kDegraded = 1,     // a member down or a group below its level, and nothing rebuilding it
  kUnreachable = 2,  // no file in the directory, or its coordinator is not running
  kRebuilding = 3,   // a group is checking its members or rebuilding what it lost
  kDataLost = 4,     // a group has lost more data buckets than it keeps parity buckets
};
const char* HealthName(HealthCode c);

struct MemberView {
  std::string name;  // as the member commands take it: coordinator, data 21, parity 60, pb 3, client
  std::string kind;  // coordinator, data, parity, client
  int tag = 0;       // the launcher's number (pids.txt)
  int entity = -1;   // -1: none (the coordinator, a client, a blank parity bucket)
  int pid = -1;      // -1: a member of the coordinator's view that the launcher did not start
  std::string dir;
  bool running = false;
  std::string state;  // live, down, ended, standby, creating, enrolling
  std::string role;   // "bucket 5", "level 0", "spare data bucket", "blank parity spare", "replaced", ...
  int group = -1, bucket = -1, level = -1, records = -1;
};

struct GroupHealth {
  int group = 0, target = 0;
  std::string phase;
  int dataLost = 0, parityLive = 0;
  bool rebuildable = true;
};

struct FileHealth {
  std::string dir;
  FileView view;
  bool coordinatorRunning = false;
  std::vector<MemberView> members;
  std::vector<GroupHealth> groups;
  int processes = 0, running = 0;
  std::vector<std::string> problems;  // one line each, worst first
  HealthCode code = kHealthy;
};

// What the launcher found of each listed process (l.procs, index for index).
struct ProcessFacts {
  bool running = false;
  int entity = -1;  // a data bucket's entity; a parity bucket's in its current run; -1 otherwise
};

// Joins the list, the facts and the view; no system call.
FileHealth AssessFile(const Layout& l, const std::vector<ProcessFacts>& facts, const FileView& v);
// Reads pids.txt, each process and the coordinator's view under dir; false when no file is listed.
bool ReadFileHealth(const std::string& dir, FileHealth* out, Layout* l = nullptr);
