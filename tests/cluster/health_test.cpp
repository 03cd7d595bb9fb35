// The file's health as status judges it, from the launcher's list, what it found of each
// process and the coordinator's view: one group of four data buckets at level 1 with a spare
// data bucket and a blank parity spare, changed one way per case.
#include <gtest/gtest.h>

#include <functional>

#include "cluster/health.h"

namespace {
// The launcher's list and the facts are parallel: facts[i] describes l.procs[i]. The constructor
// builds a healthy file of eight processes. A test then changes facts to say what happened to a
// process, or v to say what the coordinator believes, and passes all three to AssessFile.
struct Fixture {
  Layout l;
  std::vector<ProcessFacts> facts;
  FileView v;

  Fixture() {
    l.dir = "/f";
    auto add = [&](const std::string& kind, int tag, int entity) {
      Started p;
      p.kind = kind, p.tag = tag, p.pid = 100 + (int)l.procs.size();
      l.procs.push_back(p);
      // Pushed together with the process so that both lists keep the same index, which Of relies
      // on.
      facts.push_back(ProcessFacts{true, entity});
    };
    add("coordinator", 0, -1);
    add("parity", 1, 60);
    // Entity -1 stands for a process that has none yet, so the tests find this one under its tag,
    // as "pb 2".
    add("parity", 2, -1);  // blank
    for (int e = 21; e <= 25; e++) add("data", e, e);
    v.read = v.ready = true;
    v.level = 2, v.buckets = 4, v.groups = 1;
    v.group.push_back(GroupView{0, 1, 1, "quiet"});
    // Bucket b is served by entity 21 + b, so data 23 holds bucket 2. Entity 25 is left without a
    // bucket and is the spare.
    for (int b = 0; b < 4; b++) v.data.push_back(BucketView{b, 21 + b, 2, 10, "127.0.0.1", "live"});
    v.parity.push_back(ParityView{0, 0, 60, "127.0.0.1", "live"});
    v.spares = 1;
    v.spareEntities = {25};
  }
  // Finds a process by kind and launcher tag, not by entity: parity 60 is Of("parity", 1). The
  // result is a reference into facts, so assigning to it changes what AssessFile sees. Ask only
  // for processes the constructor added, since anything else yields the coordinator's facts.
  ProcessFacts& Of(const std::string& kind, int tag) {
    for (size_t i = 0; i < l.procs.size(); i++)
      if (l.procs[i].kind == kind && l.procs[i].tag == tag) return facts[i];
    return facts[0];
  }
};

// The pointer leads into h.members and is valid only while h lives; null means that no member has
// the name.
const MemberView* Named(const FileHealth& h, const std::string& name) {
  for (const MemberView& m : h.members)
    if (m.name == name) return &m;
  return nullptr;
}

// Matches part of a problem line, so a case can quote only the words that matter. With no problems
// the answer is false even for an empty text.
bool Says(const FileHealth& h, const std::string& text) {
  for (const std::string& p : h.problems)
    if (p.find(text) != std::string::npos) return true;
  return false;
}
}  // namespace

TEST(ClusterHealth, EachConditionGivesItsCodeAndSaysWhy) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> change;
    HealthCode code;
    const char* says;  // in one of the problem lines
  };
  // A loss may show in either source. With data 21 ended in the facts and bucket 1 down in the
  // view, two data buckets are lost against one live parity bucket, which gives kDataLost.
  const Case cases[] = {
      {"every member live", [](Fixture&) {}, kHealthy, ""},
      {"a data bucket's process ended, the view not changed yet",
       [](Fixture& f) { f.Of("data", 23).running = false; }, kDegraded,
       "data 23 (bucket 2) is down: its process has ended; the coordinator has not noticed yet"},
      {"a parity bucket the coordinator counts lost, quiet",
       [](Fixture& f) { f.v.parity[0].state = "down"; f.v.group[0].live = 0; }, kDegraded,
       "parity 60 (group 0 level 0) is down"},
      {"a rebuild under way", [](Fixture& f) { f.v.group[0].phase = "recovering"; f.v.data[1].state = "down"; },
       kRebuilding, "group 0: rebuild in progress (recovering)"},
      {"a rebuild that waits for a data spare when none runs",
       [](Fixture& f) {
         // Data 25 is the one data spare, so ending it leaves the waiting rebuild with nothing to
         // continue on: degraded, not rebuilding.
         f.v.group[0].phase = "awaiting-spares";
         f.v.data[1].state = "down";
         f.Of("data", 25).running = false;
       },
       kDegraded, "group 0: its rebuild waits for a spare, and none is running"},
      {"two data buckets lost at level 1",
       [](Fixture& f) { f.Of("data", 21).running = false; f.v.data[1].state = "down"; }, kDataLost,
       "group 0: 2 data buckets lost and 1 parity bucket live: its records cannot be rebuilt"},
      {"one data bucket lost with its only parity bucket",
       [](Fixture& f) { f.Of("data", 21).running = false; f.Of("parity", 1).running = false; }, kDataLost,
       "group 0: 1 data bucket lost and 0 parity buckets live"},
      {"the coordinator not running outranks the rest",
       [](Fixture& f) { f.Of("coordinator", 0).running = false; f.Of("data", 21).running = false; },
       kUnreachable, "the coordinator is not running"},
      {"no view to read", [](Fixture& f) { f.v = FileView(); }, kUnreachable, "cannot be read"},
      {"the blank parity spare ended", [](Fixture& f) { f.Of("parity", 2).running = false; }, kDegraded,
       "pb 2 (blank parity spare) is down"},
      {"a data bucket replaced by the spare has ended: no loss",
       [](Fixture& f) {
         // Data 22 served bucket 1. Once the view gives that bucket to entity 25, the end of 22
         // takes nothing from the file.
         f.Of("data", 22).running = false;
         f.v.data[1].entity = 25;
         f.v.spareEntities.clear();
       },
       kHealthy, ""},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, so that changes do not add up.
    Fixture f;
    c.change(f);
    FileHealth h = AssessFile(f.l, f.facts, f.v);
    EXPECT_EQ(h.code, c.code) << c.what;
    if (c.code == kHealthy) {
      // The streamed text is evaluated only on failure, when the list has a first element.
      EXPECT_TRUE(h.problems.empty()) << c.what << ": " << h.problems.front();
    } else {
      // Must be an ASSERT: the next line's message calls front(), which needs a non-empty list.
      ASSERT_FALSE(h.problems.empty()) << c.what;
      EXPECT_TRUE(Says(h, c.says)) << c.what << ": " << h.problems.front();
    }
  }
}

TEST(ClusterHealth, EveryProcessIsListedOnceWithItsRole) {
  Fixture f;
  f.Of("data", 22).running = false;
  f.v.data[1].entity = 25;  // the spare serves bucket 1 now
  f.v.spareEntities.clear();
  FileHealth h = AssessFile(f.l, f.facts, f.v);
  ASSERT_EQ(h.members.size(), f.l.procs.size());
  struct Want {
    const char* name;
    const char* state;
    const char* role;
  };
  for (const Want& w : {Want{"coordinator", "live", "coordinator"}, Want{"data 25", "live", "bucket 1"},
                        Want{"data 22", "ended", "replaced"}, Want{"parity 60", "live", "level 0"},
                        Want{"pb 2", "live", "blank parity spare"}}) {
    const MemberView* m = Named(h, w.name);
    ASSERT_NE(m, nullptr) << w.name;
    EXPECT_EQ(m->state, w.state) << w.name;
    EXPECT_EQ(m->role, w.role) << w.name;
  }
  EXPECT_EQ(Named(h, "data 25")->group, 0);
  EXPECT_TRUE(h.groups.at(0).rebuildable);
  // Eight processes less data 22. Being replaced, it is still listed as a member but raises no
  // problem.
  EXPECT_EQ(h.running, 7);
  EXPECT_FALSE(Says(h, "data 22"));
}
