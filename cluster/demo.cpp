#include "cluster/demo.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "cluster/commands.h"
#include "cluster/file_view.h"
#include "cluster/layout.h"
#include "cluster/probe.h"
#include "cluster/verify.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "wire/transport.h"

namespace {
constexpr int kBuckets = 8;
// A rebuild under packet loss asks again what was dropped: it is given as long as the
// coordinator gives it before it gives up (--lossy).
int HealWaitMs = 30000;
bool Lossy = false;

struct Demo {
  Layout l;
  int clientIn = -1;
  std::string clientLog;
  int passed = 0, failed = 0;
  int64_t start = 0, stepStart = 0;
  std::map<int, std::string> expected;
  std::set<int> uncertain;  // keys whose insert was not acknowledged

  void Step(const std::string& what) {
    stepStart = ClockMs();
    printf("demo: [%6.1f s] %s\n", (stepStart - start) / 1000.0, what.c_str());
    fflush(stdout);
  }
  void Check(bool ok, const std::string& what) {
    (ok ? passed : failed)++;
    printf("demo:           %s %s (%.1f s)\n", ok ? "ok  " : "FAIL", what.c_str(), (ClockMs() - stepStart) / 1000.0);
    fflush(stdout);
  }
  std::string Log() { return ReadText(clientLog); }
  void Type(const std::string& text) { FdWriteAll(clientIn, text.data(), text.size()); }
  // Waits until the client's console shows text after offset from; its position or npos.
  size_t WaitClient(const std::string& text, size_t from, int ms) {
    int64_t end = ClockMs() + ms;
    for (;;) {
      std::string log = Log();
      size_t at = log.find(text, from);
      if (at != std::string::npos || ClockMs() >= end) return at;
      ThreadSleepMs(50);
    }
  }
  FileView View() { return ReadFileView(l.dir); }
  bool WaitView(const std::function<bool(const FileView&)>& ok, int ms) {
    int64_t end = ClockMs() + ms;
    for (;;) {
      FileView v = View();
      if (v.read && ok(v)) return true;
      if (ClockMs() >= end) return false;
      ThreadSleepMs(50);
    }
  }
};

// The data the client's bulk insert gives a key: its decimal text repeated to 95 characters or
// more, at most 99.
std::string BulkData(int key) {
  std::string text = std::to_string(key), out;
  while (out.size() < 95) {
    size_t take = text.size() < 99 - out.size() ? text.size() : 99 - out.size();
    out += text.substr(0, take);
    if (take < text.size()) break;
  }
  return out;
}

int BucketOf(int key, const FileView& v) {
  uint32_t k = (uint32_t)key;
  uint32_t h = k & ((1u << v.level) - 1u);
  if ((int)h < v.split) h = k & ((1u << (v.level + 1)) - 1u);
  return (int)h;
}

std::map<int, std::string> ExpectedOf(const Demo& d, int bucket, const FileView& v) {
  std::map<int, std::string> out;
  for (const auto& [k, data] : d.expected)
    if (BucketOf(k, v) == bucket) out[k] = data;
  return out;
}

// Every record the bucket should hold is there with its data, and the bucket holds no other.
void VerifyBucket(Demo& d, int bucket, const std::string& what) {
  FileView v = d.View();
  const BucketView* b = Bucket(v, bucket);
  if (!b) {
    d.Check(false, what + ": bucket " + std::to_string(bucket) + " is not in the file");
    return;
  }
  std::map<int, std::string> want = ExpectedOf(d, bucket, v);
  std::map<int, std::string> got = SearchAll(b->ip, b->entity, bucket, want);
  int wrong = 0;
  std::string keys;  // the first ones wrong, for the report
  for (const auto& [k, data] : want) {
    auto it = got.find(k);
    bool bad = it == got.end() || it->second != data;
    if (bad && ++wrong <= 5)
      keys += (keys.empty() ? " (keys " : ", ") + std::to_string(k) + (it == got.end() ? " missing" : " different");
  }
  if (!keys.empty()) keys += wrong > 5 ? ", ...)" : ")";
  int maybe = 0;
  for (int k : d.uncertain) maybe += BucketOf(k, v) == bucket;
  int least = (int)want.size(), most = least + maybe;
  // The coordinator's count comes from the bucket's last status answer.
  auto countOk = [&](int c) { return c >= least && c <= most; };
  d.WaitView([&](const FileView& x) {
    const BucketView* y = Bucket(x, bucket);
    return y && countOk(y->records);
  }, 3000);
  FileView after = d.View();
  const BucketView* now = Bucket(after, bucket);
  int count = now ? now->records : -1;
  d.Check(wrong == 0 && countOk(count),
          what + ": bucket " + std::to_string(bucket) + " (entity " + std::to_string(b->entity) + ") holds its " +
              std::to_string(want.size()) + " records, byte for byte" +
              (wrong ? " - " + std::to_string(wrong) + " missing or different" + keys : "") +
              (!countOk(count) ? " - it counts " + std::to_string(count) : ""));
}

int ParityPid(const Layout& l, int entity) {
  const Started* p = ParityProcess(l, entity);
  return p ? p->pid : -1;
}

void Kill(Demo& d, int pid, const std::string& what) {
  bool ok = pid > 0 && ProcessSignal(pid, true);
  d.Check(ok, "SIGKILL to " + what);
}

// Waits for the data bucket's rebuild onto a spare: another entity serves it, live, and its
// group is quiet.
bool DataHealed(Demo& d, int bucket, int oldEntity) {
  return d.WaitView([&](const FileView& v) {
    const BucketView* b = Bucket(v, bucket);
    const GroupView* g = Group(v, bucket / 4);
    return b && g && b->entity != oldEntity && b->state == "live" && g->phase == "quiet";
  }, HealWaitMs);
}

void LookUpThroughClient(Demo& d, int key, const std::string& what, bool rebuilt) {
  size_t from = d.Log().size();
  d.Type("1\n2\n" + std::to_string(key) + "\n");
  auto known = d.expected.find(key);
  std::string want = "Key: " + std::to_string(key) + "\nData: " + (known == d.expected.end() ? "" : known->second);
  size_t at = d.WaitClient(want, from, rebuilt ? 9000 : 4000);
  bool ok = at != std::string::npos;
  if (ok && rebuilt) ok = d.Log().find("Reply: VEK 52 " + std::to_string(key) + " ", from) != std::string::npos;
  d.Check(ok, what);
}

void StartBulkInsert(Demo& d, int count, int first) {
  d.Type("2\n" + std::to_string(count) + "\n" + std::to_string(first) + "\n1\n");
}

// The end of a bulk insert started at log offset from: its count of inserts not sent, or -1.
int EndOfBulkInsert(Demo& d, size_t from) {
  size_t at = d.WaitClient(" Not Sent Messages", from, 60000);
  if (at == std::string::npos) return -1;
  std::string log = d.Log();
  size_t line = log.rfind('\n', at);
  return atoi(log.c_str() + line + 1);
}

int BulkInsert(Demo& d, int count, int first) {
  size_t from = d.Log().size();
  StartBulkInsert(d, count, first);
  for (int k = first; k < first + count; k++) d.expected[k] = BulkData(k);
  return EndOfBulkInsert(d, from);
}

// The keys the client's console shows acknowledged after offset from.
std::vector<int> AcknowledgedKeys(Demo& d, size_t from) {
  std::vector<int> keys;
  std::string log = d.Log();
  for (size_t at = log.find("Ack key ", from); at != std::string::npos; at = log.find("Ack key ", at + 8))
    keys.push_back(atoi(log.c_str() + at + 8));
  return keys;
}

void WaitRecordTotal(Demo& d, const std::string& what) {
  long long least = (long long)d.expected.size(), most = least + (long long)d.uncertain.size();
  bool ok = d.WaitView([&](const FileView& v) { return v.records >= least && v.records <= most; }, 10000);
  d.Check(ok, what + ": the file holds " + std::to_string(d.expected.size()) + " records" +
                  (most > least ? " and up to " + std::to_string(most - least) + " not acknowledged" : ""));
}

void Register(Demo& d) {
  std::string ip = LocalIpAddress;
  d.Step("register the client and read the addressing table");
  size_t from = d.Log().size();
  d.Type("0\n" + ip + "\n");
  d.Check(d.WaitClient("Entity Number", from, 5000) != std::string::npos, "registered with the coordinator");
  from = d.Log().size();
  d.Type("9\n");
  d.Check(d.WaitClient(" " + std::to_string(kBuckets) + " Data Buckets Created.", from, 5000) != std::string::npos,
          "addressing table of " + std::to_string(kBuckets) + " buckets");
}

void FirstInserts(Demo& d, int records) {
  d.Step("bulk insert of " + std::to_string(records) + " records (keys 1 to " + std::to_string(records) + ")");
  size_t from = d.Log().size();
  int notSent = BulkInsert(d, records, 1);
  if (Lossy) {
    // The client gives up on an insert after two re-sendings: it may or may not be in the file.
    std::vector<int> acked = AcknowledgedKeys(d, from);
    std::set<int> ackedSet(acked.begin(), acked.end());
    for (int k = 1; k <= records; k++)
      if (!ackedSet.count(k)) d.expected.erase(k), d.uncertain.insert(k);
    d.Check(notSent >= 0, "the bulk insert ends: " + std::to_string(ackedSet.size()) + " acknowledged (not sent: " +
                              std::to_string(notSent) + ")");
  } else {
    d.Check(notSent == 0, "every insert acknowledged (not sent: " + std::to_string(notSent) + ")");
  }
  WaitRecordTotal(d, "after the bulk insert");
}

void Scenario(Demo& d, int records) {
  Register(d);
  FirstInserts(d, records);

  d.Step("read back, update and delete through the client");
  for (int key : {17, records / 2 + 3, records - 1})
    LookUpThroughClient(d, key, "look-up of key " + std::to_string(key), false);
  for (int key : {40, 41}) {
    d.expected[key] = "updated" + std::to_string(key);
    d.Type("1\n4\n" + std::to_string(key) + "\n" + d.expected[key] + "\n");
  }
  for (int key : {50, 51}) {
    d.expected.erase(key);
    d.Type("1\n3\n" + std::to_string(key) + "\n");
  }
  ThreadSleepMs(4500);  // the menu takes a second per option
  for (int key : {40, 41}) LookUpThroughClient(d, key, "updated key " + std::to_string(key) + " reads its new data", false);
  WaitRecordTotal(d, "after two deletes");

  FileView v = d.View();
  int lost = 5;
  int lostEntity = Bucket(v, lost) ? Bucket(v, lost)->entity : -1;
  d.Step("kill data bucket " + std::to_string(lost) + " (entity " + std::to_string(lostEntity) + ") and read one of its records");
  Kill(d, PidOf(d.l, "data", lostEntity), "data bucket " + std::to_string(lost));
  int key = 13;  // 13 mod 8 = 5
  LookUpThroughClient(d, key, "key 13 read through its group's parity (message 52)", true);

  d.Step("rebuild of data bucket " + std::to_string(lost) + " onto a spare");
  d.Check(DataHealed(d, lost, lostEntity), "the coordinator points bucket " + std::to_string(lost) + " at a spare");
  VerifyBucket(d, lost, "after the rebuild");

  v = d.View();
  const ParityView* pb = Parity(v, 1, 0);
  int pbEntity = pb ? pb->entity : -1;
  d.Step("kill the parity bucket of group 1 (entity " + std::to_string(pbEntity) + ") and rebuild it");
  Kill(d, ParityPid(d.l, pbEntity), "parity bucket " + std::to_string(pbEntity));
  bool healed = d.WaitView([&](const FileView& x) {
    const ParityView* p = Parity(x, 1, 0);
    const GroupView* g = Group(x, 1);
    return p && g && p->entity != pbEntity && p->state == "live" && g->phase == "quiet";
  }, HealWaitMs);
  d.Check(healed, "a spare parity bucket serves group 1");
  lost = 6;
  lostEntity = Bucket(v, lost) ? Bucket(v, lost)->entity : -1;
  d.Step("kill data bucket 6 of the same group: rebuilt from the rebuilt parity");
  Kill(d, PidOf(d.l, "data", lostEntity), "data bucket 6");
  d.Check(DataHealed(d, lost, lostEntity), "the coordinator points bucket 6 at a spare");
  VerifyBucket(d, lost, "after the rebuild from the rebuilt parity");

  int more = records / 2;
  d.Step("raise group 0 to level 2 while the client inserts " + std::to_string(more) + " more records");
  d.Type("3\n0\n");
  int notSent = BulkInsert(d, more, records + 10001);
  d.Check(notSent == 0, "every insert acknowledged during the raise (not sent: " + std::to_string(notSent) + ")");
  bool raised = d.WaitView([](const FileView& x) {
    const GroupView* g = Group(x, 0);
    return g && g->live == 2;
  }, HealWaitMs);
  d.Check(raised, "group 0 has two parity buckets");
  WaitRecordTotal(d, "after the second bulk insert");

  v = d.View();
  int e1 = Bucket(v, 1) ? Bucket(v, 1)->entity : -1, e2 = Bucket(v, 2) ? Bucket(v, 2)->entity : -1;
  d.Step("kill data buckets 1 and 2 of group 0 at once");
  Kill(d, PidOf(d.l, "data", e1), "data bucket 1");
  Kill(d, PidOf(d.l, "data", e2), "data bucket 2");
  bool both = DataHealed(d, 1, e1) && DataHealed(d, 2, e2);
  d.Check(both, "both are rebuilt onto spares");
  VerifyBucket(d, 1, "after the double rebuild");
  VerifyBucket(d, 2, "after the double rebuild");

  d.Step("every bucket of the file, record by record");
  for (int b = 0; b < kBuckets; b++) VerifyBucket(d, b, "final");
}

// Waits until a spare parity bucket other than oldEntity serves level `level` of group g.
bool ParityHealed(Demo& d, int g, int level, int oldEntity) {
  return d.WaitView([&](const FileView& x) {
    const ParityView* p = Parity(x, g, level);
    const GroupView* gv = Group(x, g);
    return p && gv && p->entity != oldEntity && p->state == "live" && gv->phase == "quiet";
  }, HealWaitMs);
}

// A parity bucket killed and started again in its directory comes back blank with the store of
// the killed run, which no longer matches its group: records have been deleted since. When it
// is next taken as a spare, its store must be emptied before the parity is rebuilt into it, or
// the deleted records would come back with the next data bucket rebuilt from it.
void RestartScenario(Demo& d, int records) {
  Register(d);
  FirstInserts(d, records);

  FileView v = d.View();
  const ParityView* pb = Parity(v, 0, 0);
  int first = pb ? pb->entity : -1;
  const Started* process = ParityProcess(d.l, first);
  int tag = process ? process->tag : -1;
  d.Step("kill the parity bucket of group 0 (entity " + std::to_string(first) + ") and start it again in its directory");
  Kill(d, ParityPid(d.l, first), "parity bucket " + std::to_string(first));
  d.Check(ParityHealed(d, 0, 0, first), "the spare parity bucket serves group 0");
  size_t logFrom = ReadText(ProcDir(d.l, "parity", tag) + "/console.log").size();
  d.Check(tag > 0 && StartProcess(&d.l, "parity", tag, {}), "parity bucket started again in " + ProcDir(d.l, "parity", tag));

  // Bucket 1 holds the keys 1, 9, 17, ...: the last ten inserted are deleted, so that its
  // highest ranks are empty now and full in the killed run's store.
  d.Step("delete ten records of data bucket 1 through the client");
  int deleted = 0;
  for (int key = records; key > 0 && deleted < 10; key--) {
    if (key % kBuckets != 1 || !d.expected.count(key)) continue;
    d.expected.erase(key);
    d.Type("1\n3\n" + std::to_string(key) + "\n");
    deleted++;
  }
  ThreadSleepMs(11000);  // the menu takes a second per option
  WaitRecordTotal(d, "after the deletes");

  v = d.View();
  pb = Parity(v, 0, 0);
  int second = pb ? pb->entity : -1;
  d.Step("kill the spare that serves group 0 (entity " + std::to_string(second) + "): the restarted one is the only blank");
  Kill(d, ParityPid(d.l, second), "parity bucket " + std::to_string(second));
  d.Check(ParityHealed(d, 0, 0, second), "the restarted parity bucket serves group 0");
  std::string log = ReadText(ProcDir(d.l, "parity", tag) + "/console.log");
  d.Check(log.find("The store was not closed by its shutdown", logFrom) != std::string::npos &&
              log.find("The store is cleared: it held the parity of an earlier run", logFrom) != std::string::npos,
          "it knew its store from the killed run and cleared it before the rebuild");

  v = d.View();
  int lost = 1, lostEntity = Bucket(v, lost) ? Bucket(v, lost)->entity : -1;
  d.Step("kill data bucket 1: rebuilt from the restarted parity bucket");
  Kill(d, PidOf(d.l, "data", lostEntity), "data bucket 1");
  d.Check(DataHealed(d, lost, lostEntity), "the coordinator points bucket 1 at a spare");
  VerifyBucket(d, lost, "after the rebuild from the restarted parity bucket");
}

std::string CoordinatorLog(const Demo& d) { return ReadText(ProcDir(d.l, "coordinator", 0) + "/console.log"); }

// Started again in its directory with its command line, it takes the file back from its state.
// Its console's offset where this run began.
size_t RestartCoordinator(Demo& d, const std::vector<std::string>& args) {
  size_t from = CoordinatorLog(d).size();
  d.Check(StartProcess(&d.l, "coordinator", 0, args), "the coordinator started again in its directory");
  int64_t end = ClockMs() + 10000;
  bool back = false;
  while (!back && ClockMs() < end) {
    back = CoordinatorLog(d).find("The file is taken back from coordinator.state", from) != std::string::npos;
    if (!back) ThreadSleepMs(50);
  }
  d.Check(back, "it takes the file back from its state file");
  return from;
}

// Inserts through the client's menu, one record at a time; true when each says it was inserted.
bool InsertThroughClient(Demo& d, const std::vector<int>& keys) {
  bool all = true;
  for (int key : keys) {
    size_t from = d.Log().size();
    d.expected[key] = "written" + std::to_string(key);
    d.Type("1\n1\n" + std::to_string(key) + "\n" + d.expected[key] + "\n");
    all = all && d.WaitClient(" key " + std::to_string(key) + " inserted at bucket", from, 15000) != std::string::npos;
  }
  return all;
}

// A client of its own directory, the scriptable one: it registers, reads the table and exits.
bool NewClientTable(Demo& d) {
  std::string dir = d.l.dir + "/client-new", log = dir + "/console.log";
  std::string path = d.l.bin + "/sdds_client";
  const char* argv[] = {path.c_str(), "--coordinator", LocalIpAddress, "table", nullptr};
  if (!MakeDirectories(dir.c_str())) return false;
  size_t from = CoordinatorLog(d).size();
  int pid = ProcessSpawn(path.c_str(), argv, dir.c_str(), log.c_str(), nullptr);
  int64_t end = ClockMs() + 15000;
  while (pid > 0 && ProcessAlive(pid) && ClockMs() < end) ThreadSleepMs(50);
  if (pid > 0 && ProcessAlive(pid)) ProcessSignal(pid, true);
  return CoordinatorLog(d).find("registered as entity", from) != std::string::npos &&
         ReadText(log).find(std::to_string(kBuckets) + " buckets:") != std::string::npos;
}

// The coordinator killed (SIGKILL) mid-life: the file serves every record meanwhile, bucket 0's
// included; started again in its directory it takes its members back, rebuilds a data bucket
// lost afterwards, is killed again during a rebuild that then completes, and registers a client.
void CoordinatorRestartScenario(Demo& d, int records, const std::vector<std::string>& coordinatorArgs) {
  Register(d);
  FirstInserts(d, records);

  d.Step("kill the coordinator");
  Kill(d, PidOf(d.l, "coordinator", 0), "the coordinator");
  d.Step("read and write records with the coordinator down, bucket 0's included");
  for (int key : {8, 16, 13}) LookUpThroughClient(d, key, "look-up of key " + std::to_string(key), false);
  int first = records + 20000;  // keys of buckets 0, 1, 2 and 3
  d.Check(InsertThroughClient(d, {first, first + 1, first + 2, first + 3}), "four inserts acknowledged");

  d.Step("start the coordinator again in its directory");
  size_t from = RestartCoordinator(d, coordinatorArgs);
  bool quiet = d.WaitView([](const FileView& v) {
    if (!v.ready || v.buckets != kBuckets) return false;
    for (const GroupView& g : v.group)
      if (g.phase != "quiet") return false;
    return true;
  }, 10000);
  d.Check(quiet, "its view: the " + std::to_string(kBuckets) + " buckets, every group quiet");
  d.Check(CoordinatorLog(d).find("Inviting a new parity bucket", from) == std::string::npos,
          "no parity bucket invited again: the members are taken back as they were");
  WaitRecordTotal(d, "after the restart");

  FileView v = d.View();
  int lost = 2, lostEntity = Bucket(v, lost) ? Bucket(v, lost)->entity : -1;
  d.Step("kill data bucket 2 (entity " + std::to_string(lostEntity) + ") and rebuild it");
  Kill(d, PidOf(d.l, "data", lostEntity), "data bucket 2");
  d.Check(DataHealed(d, lost, lostEntity), "the restarted coordinator points bucket 2 at a spare");
  VerifyBucket(d, lost, "after the rebuild");

  v = d.View();
  lost = 5;
  lostEntity = Bucket(v, lost) ? Bucket(v, lost)->entity : -1;
  d.Step("kill data bucket 5 (entity " + std::to_string(lostEntity) + "), then the coordinator during its rebuild");
  Kill(d, PidOf(d.l, "data", lostEntity), "data bucket 5");
  bool rebuilding = d.WaitView([](const FileView& x) {
    const GroupView* g = Group(x, 1);
    return g && g->phase == "recovering";
  }, HealWaitMs);
  d.Check(rebuilding, "group 1 is being rebuilt");
  Kill(d, PidOf(d.l, "coordinator", 0), "the coordinator");
  RestartCoordinator(d, coordinatorArgs);
  d.Check(DataHealed(d, lost, lostEntity), "the rebuild completes: bucket 5 is served by a spare");
  VerifyBucket(d, lost, "after the rebuild across the restart");

  d.Step("a new client registers with the restarted coordinator and reads the table");
  d.Check(NewClientTable(d), "the scriptable client, registered, reads a table of " + std::to_string(kBuckets) +
                                 " buckets");

  d.Step("every bucket of the file, record by record");
  for (int b = 0; b < kBuckets; b++) VerifyBucket(d, b, "final");
}

// At level 2 from the start: a data bucket killed while the client inserts, a parity bucket
// killed and rebuilt from the other, a data bucket of its group rebuilt from the rebuilt
// parity, two data buckets of a group lost at once.
void LoadScenario(Demo& d, int records) {
  Register(d);
  FirstInserts(d, records);

  int more = records;
  FileView v = d.View();
  int lost = 3, lostEntity = Bucket(v, lost) ? Bucket(v, lost)->entity : -1;
  d.Step("kill data bucket 3 while the client inserts " + std::to_string(more) + " more records");
  size_t from = d.Log().size();
  StartBulkInsert(d, more, records + 10001);
  d.WaitClient("Ack key " + std::to_string(records + 10001 + more / 4), from, 20000);
  Kill(d, PidOf(d.l, "data", lostEntity), "data bucket 3");
  int notSent = EndOfBulkInsert(d, from);
  d.Check(notSent >= 0, "the bulk insert ends (not sent: " + std::to_string(notSent) + ")");
  d.Check(DataHealed(d, lost, lostEntity), "the coordinator points bucket 3 at a spare");
  std::vector<int> acked = AcknowledgedKeys(d, from);
  for (int k : acked) d.expected[k] = BulkData(k);
  // A key not acknowledged may or may not have reached its bucket: it may be there, or not.
  for (int k = records + 10001; k < records + 10001 + more; k++)
    if (!d.expected.count(k)) d.uncertain.insert(k);
  v = d.View();
  int wrong = 0;
  for (int b = 0; b < kBuckets; b++) {
    const BucketView* bv = Bucket(v, b);
    std::map<int, std::string> want;
    for (int k : acked)
      if (BucketOf(k, v) == b) want[k] = d.expected[k];
    std::map<int, std::string> got = bv ? SearchAll(bv->ip, bv->entity, b, want) : std::map<int, std::string>();
    for (const auto& [k, data] : want) wrong += !got.count(k) || got[k] != data;
  }
  d.Check(wrong == 0, std::to_string(acked.size()) + " acknowledged inserts all found" +
                          (wrong ? " - " + std::to_string(wrong) + " lost" : ""));
  VerifyBucket(d, lost, "after the rebuild under load");

  v = d.View();
  const ParityView* pb = Parity(v, 0, 1);
  int pbEntity = pb ? pb->entity : -1;
  d.Step("kill the level-1 parity bucket of group 0 (entity " + std::to_string(pbEntity) + ")");
  Kill(d, ParityPid(d.l, pbEntity), "parity bucket " + std::to_string(pbEntity));
  bool healed = d.WaitView([&](const FileView& x) {
    const ParityView* p = Parity(x, 0, 1);
    const GroupView* g = Group(x, 0);
    return p && g && p->entity != pbEntity && p->state == "live" && g->phase == "quiet";
  }, HealWaitMs);
  d.Check(healed, "a spare parity bucket serves level 1 of group 0");
  v = d.View();
  int e0 = Bucket(v, 1) ? Bucket(v, 1)->entity : -1, e1 = Bucket(v, 2) ? Bucket(v, 2)->entity : -1;
  d.Step("kill data buckets 1 and 2 of group 0 at once: rebuilt with the rebuilt parity");
  Kill(d, PidOf(d.l, "data", e0), "data bucket 1");
  Kill(d, PidOf(d.l, "data", e1), "data bucket 2");
  d.Check(DataHealed(d, 1, e0) && DataHealed(d, 2, e1), "both are rebuilt onto spares");
  VerifyBucket(d, 1, "after the double rebuild");
  VerifyBucket(d, 2, "after the double rebuild");

  d.Step("every bucket of the file, record by record");
  for (int b = 0; b < kBuckets; b++) VerifyBucket(d, b, "final");
}
}  // namespace

int RunDemo(const DemoOptions& opts) {
  const std::string& dir = opts.dir;
  Demo d;
  d.start = ClockMs();
  RemoveTree(dir.c_str());
  UpOptions o;
  o.buckets = kBuckets;
  o.parity = opts.underLoad ? 2 : 1;
  o.spares = opts.restart ? 1 : 4;
  d.Step("start a file of " + std::to_string(kBuckets) + " data buckets in two groups at level " +
         std::to_string(o.parity) + ", with spares");
  o.capacity = 1000000;
  o.dir = dir;
  o.coordinatorArgs = "--probe-ms 200 --fail-ms 2000";
  Lossy = opts.lossy;
  if (Lossy) HealWaitMs = 60000;
  bool up = Up(o, &d.l);
  d.Check(up, "the coordinator says the file is ready");
  if (up && OpenProbe() && StartProcess(&d.l, "client", 0, {}, &d.clientIn)) {
    d.clientLog = ProcDir(d.l, "client", 0) + "/console.log";
    if (opts.underLoad)
      LoadScenario(d, opts.records);
    else if (opts.restart)
      RestartScenario(d, opts.records);
    else if (opts.restartCoordinator)
      CoordinatorRestartScenario(d, opts.records, CoordinatorArgs(o));
    else
      Scenario(d, opts.records);
    d.Type("10\n");
  } else if (up) {
    d.Check(false, "the client and the launcher's probe start");
  }
  CloseProbe();
  FdClose(d.clientIn);
  if (up) {
    d.Step("verify: every parity bucket against its group's data buckets, rank by rank");
    VerifyTotals t;
    bool ok = Verify(dir, &t) == 0;
    d.Check(ok, "verify: " + std::to_string(t.ranks) + " ranks of " + std::to_string(t.parityBuckets) +
                    " parity buckets match their groups' data (mismatches: " + std::to_string(t.mismatches) +
                    ", members not read: " + std::to_string(t.unread) + ")");
  }
  d.Step("stop the file; the logs stay in " + dir);
  Down(dir);
  printf("demo: %d checks passed, %d failed\n", d.passed, d.failed);
  return d.failed == 0 ? 0 : 1;
}
