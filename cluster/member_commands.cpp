/*
 * Carries out kill, stop and start on a single member. MemberCommand reads the file's health once,
 * Find matches the words with a member of that view, and ProcessOf leads from there to the
 * launcher's list entry, whose pid, start time and arguments Signal and Start work with. The view
 * may be out of date by then, so both check the process itself again before they act.
 */
#include "cluster/member_commands.h"

#include <cstdio>
#include <cstdlib>

#include "cluster/health.h"
#include "cluster/layout.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "wire/address.h"
#include "wire/transport.h"

namespace {
constexpr int kEndWaitMs = 5000;

// An ended child keeps its pid until it is reaped; without that call WaitEnded could take it for
// running until its time is up.
bool Running(const Started& p) {
  ProcessAlive(p.pid);  // reaps it when it is this process's own child
  return StillRunning(p);
}

// The process is looked at before the clock, so one that has already ended gives true even with ms
// 0.
bool WaitEnded(const Started& p, int ms) {
  int64_t end = ClockMs() + ms;
  while (Running(p)) {
    if (ClockMs() >= end) return false;
    ThreadSleepMs(50);
  }
  return true;
}

// The member named, among those the launcher started; null with a line when there is none.
const MemberView* Find(const FileHealth& h, const std::vector<std::string>& words) {
  // The words are joined with one blank to match MemberView::name: "data" and "21" become "data
  // 21".
  std::string name;
  for (const std::string& w : words) name += (name.empty() ? "" : " ") + w;
  // A bucket number is translated into the name of the data member serving it. Comparing the text
  // as well refuses "05" or "5x", which atoi would read as 5; without a match the name stays
  // "bucket 5" and is looked up as it is.
  if (words.size() == 2 && words[0] == "bucket") {
    int b = atoi(words[1].c_str());
    for (const MemberView& m : h.members)
      if (m.kind == "data" && m.bucket == b && words[1] == std::to_string(b)) name = m.name;
  }
  // pb N names the parity bucket of directory pbN also once it has an entity.
  bool byDirectory = words.size() == 2 && words[0] == "pb";
  const MemberView* found = nullptr;
  // More than one member can fit the name, so a running one takes precedence over one that has
  // ended. Members the launcher did not start have pid -1 and are passed over, as there is no
  // process to act on.
  for (const MemberView& m : h.members) {
    bool named = m.name == name || (byDirectory && m.kind == "parity" && std::to_string(m.tag) == words[1]);
    if (named && m.pid > 0 && (!found || m.running)) found = &m;
  }
  if (!found)
    printf("sdds_cluster: no member \"%s\" in %s: name one as status shows it (coordinator, data E, parity E, pb N, "
           "bucket N, client)\n",
           name.c_str(), h.dir.c_str());
  return found;
}

// Points into l.procs, so the result follows later changes to that entry.
const Started* ProcessOf(const Layout& l, const MemberView& m) {
  for (const Started& p : l.procs)
    if (p.kind == m.kind && p.tag == m.tag) return &p;
  return nullptr;
}

int Signal(const MemberView& m, const Started& p, bool hard) {
  // Checked before signalling because the pid may by now belong to another process.
  if (!Running(p)) {
    printf("sdds_cluster: %s is not running\n", m.name.c_str());
    return 1;
  }
  if (!ProcessSignal(p.pid, hard)) {
    printf("sdds_cluster: %s (pid %d) cannot be signalled\n", m.name.c_str(), p.pid);
    return 1;
  }
  if (!WaitEnded(p, kEndWaitMs)) {
    printf("sdds_cluster: %s (pid %d) still runs %d s after %s%s\n", m.name.c_str(), p.pid, kEndWaitMs / 1000,
           hard ? "SIGKILL" : "SIGTERM", hard ? "" : ": sdds_cluster kill ends it at once");
    return 1;
  }
  printf("sdds_cluster: %s (pid %d) %s\n", m.name.c_str(), p.pid, hard ? "killed" : "stopped");
  return 0;
}

int Start(const FileHealth& h, Layout* l, const MemberView& m, const Started& p) {
  if (Running(p)) {
    printf("sdds_cluster: %s runs already (pid %d)\n", m.name.c_str(), p.pid);
    return 1;
  }
  if (m.kind == "coordinator") {
    // It keeps the file's state in memory only: started again, it would make a new file
    // beside the buckets of this one.
    printf("sdds_cluster: the coordinator cannot be started again: a new one would not know this file; stop it "
           "with sdds_cluster down and start a new file\n");
    return 1;
  }
  if (m.kind == "client") {
    printf("sdds_cluster: the client belongs to the demo that started it: run sdds_client yourself\n");
    return 1;
  }
  if (!h.coordinatorRunning) {
    printf("sdds_cluster: the coordinator is not running: nothing would take %s in\n", m.name.c_str());
    return 1;
  }
  if (m.kind == "data" && m.bucket >= 0) {
    // A data bucket starts empty: under the entity of a bucket the coordinator still counts,
    // it would be taken back as that bucket without its records.
    printf("sdds_cluster: %s still stands for bucket %d in the coordinator's view: started again now it would "
           "serve that bucket empty; wait until status shows the bucket on a spare\n",
           m.name.c_str(), m.bucket);
    return 1;
  }
  // A data entry without recorded arguments, as from a short pids.txt line, gets them rebuilt: tag
  // 21 gives --entity 21 with this machine's address as the coordinator's. LocalIpAddress must be
  // filled by then, which MemberCommand does.
  std::vector<std::string> args = p.args;
  if (m.kind == "data" && args.empty())
    args = {"--entity", std::to_string(p.tag), "--coordinator", std::string(LocalIpAddress)};
  if (!FindPrograms(l) || !StartProcess(l, p.kind, p.tag, args)) return 1;
  // Looked up again because StartProcess has put the new pid into the list.
  const Started* now = ProcessOf(*l, m);
  printf("sdds_cluster: %s started again in %s (pid %d)%s\n", m.name.c_str(), ProcDir(*l, p.kind, p.tag).c_str(),
         now ? now->pid : -1,
         m.kind == "parity" ? ": it comes back blank, a spare for the groups"
                            : ": the coordinator takes it as a spare data bucket");
  return 0;
}
}  // namespace

int MemberCommand(const std::string& dir, const std::string& action, const std::vector<std::string>& member) {
  FileHealth h;
  Layout l;
  if (!ReadFileHealth(dir, &h, &l)) {
    printf("sdds_cluster: no file in %s\n", dir.c_str());
    return 1;
  }
  if (member.empty() || member.size() > 2) {
    printf("sdds_cluster: %s wants one member: coordinator, data E, parity E, pb N, bucket N or client\n",
           action.c_str());
    return 2;
  }
  const MemberView* m = Find(h, member);
  if (!m) return 2;
  const Started* p = ProcessOf(l, *m);
  if (!p) return 2;
  if (action == "kill") return Signal(*m, *p, true);
  if (action == "stop") return Signal(*m, *p, false);
  if (!GetLocalHostAddress(LocalIpAddress)) return 1;
  // StartProcess overwrites the list entry that p points to, so Start works from a copy.
  Started copy = *p;
  return Start(h, &l, *m, copy);
}
