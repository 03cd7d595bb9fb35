/*
 * Judges a file's health by setting two sources against each other: the processes the launcher
 * recorded and the coordinator's last view. ReadFileHealth gathers both, and AssessFile matches
 * them by kind and entity. It lists coordinators first, then each group's members, then the
 * processes left over. Findings are collected along the way as a code and a line of text, then
 * sorted by severity, so the worst one gives the overall code. Nothing found means healthy.
 */
#include "cluster/health.h"

#include <algorithm>

#include "wire/geometry.h"

const char* HealthName(HealthCode c) {
  switch (c) {
    case kHealthy: return "healthy";
    case kDegraded: return "degraded";
    case kUnreachable: return "unreachable";
    case kRebuilding: return "rebuilding";
    case kDataLost: return "data lost";
  }
  return "?";
}

namespace {
// Which code wins when several hold: what cannot be reached, then what is lost for good, then a
// rebuild under way (the coordinator is at work), then a loss nothing repairs yet.
int Severity(HealthCode c) {
  switch (c) {
    case kHealthy: return 0;
    case kDegraded: return 1;
    case kRebuilding: return 2;
    case kDataLost: return 3;
    case kUnreachable: return 4;
  }
  return 0;
}

// The code travels with its line only until the sort; afterwards just the text is kept.
struct Problem {
  HealthCode code;
  std::string line;
};

std::string Plural(int n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Fills only what the process itself tells; role, state and group are set later by AssessFile. A
// parity process with a negative entity is still blank, so it is named by its tag, as in "pb 3".
MemberView FromProcess(const Layout& l, const Started& p, const ProcessFacts& f) {
  MemberView m;
  m.kind = p.kind;
  m.tag = p.tag;
  m.pid = p.pid;
  m.dir = ProcDir(l, p.kind, p.tag);
  m.running = f.running;
  m.entity = f.entity;
  if (p.kind == "data") m.name = "data " + std::to_string(f.entity);
  else if (p.kind == "parity") m.name = f.entity >= 0 ? "parity " + std::to_string(f.entity) : "pb " + std::to_string(p.tag);
  else m.name = p.kind;
  return m;
}

// The state of a member the view names: the view's word while its process runs (or when the
// launcher did not start it), down once the process has ended.
std::string StateOf(const MemberView& m, const std::string& viewState) {
  // This can only turn a state into down: a running process that the view calls down stays down.
  if (m.pid > 0 && !m.running) return "down";
  return viewState;
}
}  // namespace

// facts[i] must describe l.procs[i]; entries missing at the end count as default facts. A stopped
// coordinator or an unreadable view does not end the assessment, so whatever is known is still
// listed.
FileHealth AssessFile(const Layout& l, const std::vector<ProcessFacts>& facts, const FileView& v) {
  FileHealth h;
  h.dir = l.dir;
  h.view = v;
  std::vector<Problem> problems;
  auto say = [&](HealthCode c, const std::string& line) { problems.push_back(Problem{c, line}); };

  std::vector<MemberView> procs;
  for (size_t i = 0; i < l.procs.size(); i++) {
    const ProcessFacts f = i < facts.size() ? facts[i] : ProcessFacts();
    procs.push_back(FromProcess(l, l.procs[i], f));
    h.processes++;
    h.running += f.running;
  }
  // The entity >= 0 test keeps blank parity buckets from matching. The pointer returned points
  // into procs, which must therefore not grow from here on.
  auto processOf = [&](const std::string& kind, int entity) -> MemberView* {
    for (MemberView& m : procs)
      if (m.kind == kind && m.entity == entity && entity >= 0) return &m;
    return nullptr;
  };
  std::vector<bool> placed(procs.size(), false);
  // A process the view names is listed once, as the view has it.
  auto place = [&](MemberView* p, const MemberView& m) {
    // The pointer's offset in procs gives the index to mark, which keeps the last loop from
    // listing the process again. A null p is a member the view names but the launcher has no
    // process for.
    if (p) placed[(size_t)(p - procs.data())] = true;
    h.members.push_back(m);
  };

  for (MemberView& m : procs)
    if (m.kind == "coordinator") {
      // One running coordinator is enough, even if other entries of that kind have ended.
      h.coordinatorRunning = h.coordinatorRunning || m.running;
      m.state = m.running ? "live" : "down";
      m.role = "coordinator";
      place(&m, m);
    }
  if (!h.coordinatorRunning) say(kUnreachable, "the coordinator is not running: the states shown are from its last view");
  if (!v.read) say(kUnreachable, "the coordinator's view (" + l.dir + "/coordinator/fichier.txt) cannot be read");
  else if (!v.ready) say(kRebuilding, "the file is not ready yet: its buckets are being created");

  // The spares a rebuild can take: running data buckets the view counts as spares, and blank
  // parity buckets.
  int dataSpares = 0, paritySpares = 0;
  for (const MemberView& m : procs) {
    if (!m.running) continue;
    if (m.kind == "data")
      dataSpares += std::find(v.spareEntities.begin(), v.spareEntities.end(), m.entity) != v.spareEntities.end();
    if (m.kind == "parity") paritySpares += m.entity < 0;
  }

  // The groups, member by member, in the view's order.
  for (const GroupView& g : v.group) {
    GroupHealth gh;
    gh.group = g.group;
    gh.target = g.target;
    gh.phase = g.phase;
    for (const BucketView& b : v.data) {
      if (GroupOf(b.bucket) != g.group) continue;
      MemberView* p = processOf("data", b.entity);
      // Works on a copy, so the group, bucket and role set below appear in the listed member and
      // not in procs.
      MemberView m = p ? *p : MemberView();
      if (!p) m.name = "data " + std::to_string(b.entity), m.kind = "data", m.entity = b.entity;
      m.group = g.group, m.bucket = b.bucket, m.level = b.level, m.records = b.records;
      m.role = "bucket " + std::to_string(b.bucket);
      m.state = StateOf(m, b.state);
      // For a data bucket, any state other than live counts as lost.
      if (m.state != "live") {
        gh.dataLost++;
        say(kDegraded, m.name + " (bucket " + std::to_string(b.bucket) + ") is down" +
                           (b.state == "live" ? ": its process has ended; the coordinator has not noticed yet" : ""));
      }
      place(p, m);
    }
    for (const ParityView& pv : v.parity) {
      if (pv.group != g.group) continue;
      MemberView* p = processOf("parity", pv.entity);
      MemberView m = p ? *p : MemberView();
      if (!p) m.name = "parity " + std::to_string(pv.entity), m.kind = "parity", m.entity = pv.entity;
      m.group = g.group, m.level = pv.level;
      m.role = "level " + std::to_string(pv.level);
      m.state = StateOf(m, pv.state);
      // A parity state that is neither live nor down gets no line here, but it is not counted as
      // live, so the group can still show as short of parity.
      if (m.state == "live") gh.parityLive++;
      else if (m.state == "down")
        say(kDegraded, m.name + " (group " + std::to_string(g.group) + " level " + std::to_string(pv.level) +
                           ") is down" +
                           (pv.state == "live" ? ": its process has ended; the coordinator has not noticed yet" : ""));
      place(p, m);
    }
    // Each live parity bucket can make up for one lost data bucket: two lost with two live can be
    // rebuilt, two lost with one live cannot.
    gh.rebuildable = gh.dataLost <= gh.parityLive;
    std::string name = "group " + std::to_string(g.group);
    // Each kind of loss needs its own kind of spare. With one data bucket lost and parity at 1 of
    // 2, running out of either kind is enough to make this true.
    bool noSpare = (gh.dataLost > 0 && dataSpares == 0) || (gh.parityLive < g.target && paritySpares == 0);
    // At most one line per group, so the order matters: loss for good hides the rest, and a
    // shortage of parity is reported only in the quiet phase. A group awaiting spares while the
    // needed ones are running counts as rebuilding.
    if (!gh.rebuildable)
      say(kDataLost, name + ": " + Plural(gh.dataLost, "data bucket", "data buckets") + " lost and " +
                         Plural(gh.parityLive, "parity bucket", "parity buckets") + " live: its records cannot be rebuilt");
    else if (g.phase == "awaiting-spares" && noSpare)
      say(kDegraded, name + ": its rebuild waits for a spare, and none is running");
    else if (g.phase != "quiet")
      say(kRebuilding, name + ": " + (g.phase == "checking" ? "checking its members" : "rebuild in progress (" + g.phase + ")"));
    else if (gh.parityLive < g.target)
      say(kDegraded, name + ": " + std::to_string(gh.parityLive) + " of its " + std::to_string(g.target) +
                         " parity buckets live");
    h.groups.push_back(gh);
  }

  // The spares and whatever else the launcher started.
  for (size_t i = 0; i < procs.size(); i++) {
    if (placed[i]) continue;
    MemberView m = procs[i];
    bool spare = false;
    if (m.kind == "data") {
      spare = std::find(v.spareEntities.begin(), v.spareEntities.end(), m.entity) != v.spareEntities.end();
      m.role = spare ? "spare data bucket" : m.running ? "not in the file" : "replaced";
    } else if (m.kind == "parity") {
      spare = m.entity < 0;
      m.role = spare ? "blank parity spare" : m.running ? "not in the file" : "replaced";
    } else {
      m.role = m.kind;
    }
    // A member that served and was replaced, or a client that left, is no loss to the file.
    m.state = m.running ? "live" : spare ? "down" : "ended";
    if (spare && !m.running) say(kDegraded, m.name + " (" + m.role + ") is down");
    h.members.push_back(m);
  }

  // Highest severity first, and stable so that equal ones keep the order they were found in. If
  // group 0 is degraded and group 1 has lost data, group 1's line leads and the code is data lost.
  std::stable_sort(problems.begin(), problems.end(),
                   [](const Problem& a, const Problem& b) { return Severity(a.code) > Severity(b.code); });
  for (const Problem& p : problems) h.problems.push_back(p.line);
  h.code = problems.empty() ? kHealthy : problems.front().code;
  return h;
}

// Returns false, leaving out and list untouched, when the process list cannot be loaded or is
// empty. list may be null.
bool ReadFileHealth(const std::string& dir, FileHealth* out, Layout* list) {
  Layout l;
  l.dir = dir;
  if (!LoadPids(&l) || l.procs.empty()) return false;
  std::vector<ProcessFacts> facts;
  for (const Started& p : l.procs) {
    ProcessFacts f;
    f.running = StillRunning(p);
    // A data bucket's tag is its entity, whereas a parity bucket's has to be looked up from its
    // tag.
    if (p.kind == "data") f.entity = p.tag;
    if (p.kind == "parity") f.entity = ParityEntityOf(l, p.tag);
    facts.push_back(f);
  }
  *out = AssessFile(l, facts, ReadFileView(dir));
  if (list) *list = l;
  return true;
}
