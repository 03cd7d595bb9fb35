#include "cluster/demo.h"

#include <cstdio>
#include <cstdlib>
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
#include "platform/file.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "protocol/codec.h"
#include "wire/geometry.h"
#include "wire/transport.h"

namespace {
constexpr int kBuckets = 8;
// A rebuild under packet loss asks again what was dropped: it is given as long as the
// coordinator gives it before it gives up (--lossy).
int HealWaitMs = 30000;
bool Lossy = false;
int IdleSpares = 0;

struct Demo;
[[noreturn]] void Interrupt(Demo& d);

struct Demo {
  Layout l;
  int clientIn = -1;
  std::string clientLog;
  int passed = 0, failed = 0;
  int64_t start = 0, stepStart = 0;
  // What the file should hold, key to data. It has to be changed along with each insert, update or
  // delete typed into the client, because the look-ups, record totals and bucket checks are judged
  // against it.
  std::map<int, std::string> expected;
  std::set<int> uncertain;  // keys whose insert was not acknowledged

  void Step(const std::string& what) {
    if (StopSignalReceived()) Interrupt(*this);
    stepStart = ClockMs();
    printf("demo: [%6.1f s] %s\n", (stepStart - start) / 1000.0, what.c_str());
    fflush(stdout);
  }
  void Check(bool ok, const std::string& what) {
    if (StopSignalReceived()) Interrupt(*this);  // a wait cut short is no failed check
    (ok ? passed : failed)++;
    printf("demo:           %s %s (%.1f s)\n", ok ? "ok  " : "FAIL", what.c_str(), (ClockMs() - stepStart) / 1000.0);
    fflush(stdout);
  }
  std::string Log() { return ReadConsole(clientLog); }
  void Type(const std::string& text) { FdWriteAll(clientIn, text.data(), text.size()); }
  // Waits until the client's console shows text after offset from; its position or npos.
  size_t WaitClient(const std::string& text, size_t from, int ms) {
    int64_t end = ClockMs() + ms;
    for (;;) {
      std::string log = Log();
      size_t at = log.find(text, from);
      if (at != std::string::npos || ClockMs() >= end || StopSignalReceived()) return at;
      ThreadSleepMs(50);
    }
  }
  FileView View() { return ReadFileView(l.dir); }
  bool WaitView(const std::function<bool(const FileView&)>& ok, int ms) {
    int64_t end = ClockMs() + ms;
    for (;;) {
      FileView v = View();
      if (v.read && ok(v)) return true;
      if (ClockMs() >= end || StopSignalReceived()) return false;
      ThreadSleepMs(50);
    }
  }
  // Gives the client's menu time to take what was typed; a stop signal cuts it short.
  void Pause(int ms) {
    int64_t end = ClockMs() + ms;
    while (ClockMs() < end && !StopSignalReceived()) ThreadSleepMs(50);
    if (StopSignalReceived()) Interrupt(*this);
  }
};

// Idle TCP connections on every spare's bulk port (--idle-spares N), as a peer that connects and
// sends nothing would hold them: each one the spare closes is opened again, so that they are
// there for the whole rebuild, until released.
struct IdleConnections {
  std::vector<int> entities;  // the spares
  std::vector<int> sockets;   // IdleSpares per spare, kNoSocket while closed
  int reopened = 0;
  OsThread* thread = nullptr;
};

int ConnectIdle(int entity) {
  int s = TcpSocket();
  if (s >= 0 && TcpConnect(s, LocalIpAddress, BulkPort(entity))) return s;
  if (s >= 0) SocketClose(s);
  return kNoSocket;
}

void HoldIdle(void* arg) {
  IdleConnections* c = static_cast<IdleConnections*>(arg);
  char byte;
  while (ThreadSleepMs(100)) {
    for (size_t i = 0; i < c->sockets.size(); i++) {
      int& s = c->sockets[i];
      if (s != kNoSocket && TcpReceiveTimed(s, &byte, 1, 0) == kNetTimeout) continue;
      if (s != kNoSocket) SocketClose(s), c->reopened++;
      s = ConnectIdle(c->entities[i / (size_t)IdleSpares]);
    }
  }
}

// The data buckets that serve no bucket of the file.
std::vector<int> Spares(const Layout& l, const FileView& v) {
  std::vector<int> out;
  for (const Started& p : l.procs) {
    if (p.kind != "data") continue;
    bool serving = false;
    for (const BucketView& b : v.data) serving |= b.entity == p.tag;
    if (!serving) out.push_back(p.tag);
  }
  return out;
}

// The end of an interrupted demo: every process it started is stopped, whatever step it was at.
[[noreturn]] void Interrupt(Demo& d) {
  printf("demo: stopped by a signal: stopping the file\n");
  fflush(stdout);
  CloseProbe();
  FdClose(d.clientIn);
  Down(d.l.dir);
  printf("demo: interrupted after %d checks passed, %d failed\n", d.passed, d.failed);
  fflush(stdout);
  exit(1);
}

// The data the client's bulk insert gives a key: its decimal text repeated to 95 characters or
// more, at most 99.
std::string BulkData(int key) {
  std::string text = std::to_string(key), out;
  while (out.size() < 95) {
    size_t take = text.size() < kDataWordSize - out.size() ? text.size() : kDataWordSize - out.size();
    out += text.substr(0, take);
    if (take < text.size()) break;
  }
  return out;
}

// The linear hashing address of a key. Buckets below the split pointer have already been split at
// this level, so their keys take one more bit. At level 3 with split 0, key 13 gives 13 & 7 = 5.
// With split 2, key 9 first gives 1, which is below 2, and then 9 & 15 = 9.
int BucketOf(int key, const FileView& v) {
  uint32_t k = (uint32_t)key;
  uint32_t h = k & ((1u << v.level) - 1u);
  if ((int)h < v.split) h = k & ((1u << (v.level + 1)) - 1u);
  return (int)h;
}

// Uses the level and split of the view passed in, so the view must be as recent as the bucket it
// is compared with.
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

// The process is found through its console log, since a parity bucket is started under a tag and
// gets its entity number only when it is confirmed.
int ParityPid(const Layout& l, int entity) {
  const Started* p = ParityProcess(l, entity);
  return p ? p->pid : -1;
}

// Opens the idle connections (none without --idle-spares) on the spares still running (a
// killed data bucket's port takes no connection).
void HoldIdleConnections(Demo& d, IdleConnections* c) {
  if (IdleSpares == 0) return;
  int open = 0;
  for (int e : Spares(d.l, d.View())) {
    int first = ConnectIdle(e);
    if (first == kNoSocket) continue;
    c->entities.push_back(e);
    c->sockets.push_back(first);
    for (int k = 1; k < IdleSpares; k++) c->sockets.push_back(ConnectIdle(e));
  }
  for (int s : c->sockets) open += s != kNoSocket;
  c->thread = ThreadStart(HoldIdle, c);
  d.Check(c->thread != nullptr && open == (int)c->sockets.size() && !c->entities.empty(),
          std::to_string(open) + " idle connections held on the bulk ports of " + std::to_string(c->entities.size()) +
              " spares");
}

void ReleaseIdleConnections(IdleConnections* c) {
  if (c->thread == nullptr) return;
  ThreadStop(c->thread);
  c->thread = nullptr;
  for (int s : c->sockets)
    if (s != kNoSocket) SocketClose(s);
  printf("demo:           idle connections released (%d opened again after the spares closed them)\n", c->reopened);
  c->sockets.clear();
  c->entities.clear();
}

void Kill(Demo& d, int pid, const std::string& what) {
  // The test for a positive pid keeps the -1 of a failed look-up away from the signal call; on
  // POSIX, kill with -1 addresses every process the caller may signal.
  bool ok = pid > 0 && ProcessSignal(pid, true);
  d.Check(ok, "SIGKILL to " + what);
}

// Waits for the data bucket's rebuild onto a spare: another entity serves it, live, and its
// group is quiet.
bool DataHealed(Demo& d, int bucket, int oldEntity) {
  return d.WaitView([&](const FileView& v) {
    const BucketView* b = Bucket(v, bucket);
    const GroupView* g = Group(v, GroupOf(bucket));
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
  // The client prints each reply it takes; a rebuilt record came as 52 for this key.
  std::string reply = std::string("Reply: ") + kPrefix + " " + std::to_string(MsgRecoveredRecord::kId) + " " +
                      std::to_string(key) + " ";
  if (ok && rebuilt) ok = d.Log().find(reply, from) != std::string::npos;
  d.Check(ok, what);
}

// Only types the command. It neither waits nor touches expected, so that LoadScenario can kill a
// bucket while the inserts run.
void StartBulkInsert(Demo& d, int count, int first) {
  d.Type("2\n" + std::to_string(count) + "\n" + std::to_string(first) + "\n1\n");
}

// The end of a bulk insert started at log offset from: its count of inserts not sent, or -1.
int EndOfBulkInsert(Demo& d, size_t from) {
  // Under loss a request or its acknowledgement lost costs the client its wait and a resend.
  size_t at = d.WaitClient(" Not Sent Messages", from, Lossy ? 180000 : 60000);
  if (at == std::string::npos) return -1;
  std::string log = d.Log();
  size_t line = log.rfind('\n', at);
  return atoi(log.c_str() + line + 1);
}

int BulkInsert(Demo& d, int count, int first) {
  size_t from = d.Log().size();
  StartBulkInsert(d, count, first);
  // The keys are entered as expected whether or not they get acknowledged, so this is for inserts
  // that should all succeed; callers check that the result is 0.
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

void Register(Demo& d, int buckets = kBuckets) {
  std::string ip = LocalIpAddress;
  d.Step("register the client and read the addressing table");
  size_t from = d.Log().size();
  d.Type("0\n" + ip + "\n");
  d.Check(d.WaitClient("Entity Number", from, 5000) != std::string::npos, "registered with the coordinator");
  from = d.Log().size();
  d.Type("9\n");
  d.Check(d.WaitClient(" " + std::to_string(buckets) + " Data Buckets Created.", from, 5000) != std::string::npos,
          "addressing table of " + std::to_string(buckets) + " buckets");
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
  d.Pause(4500);  // the menu takes a second per option
  for (int key : {40, 41}) LookUpThroughClient(d, key, "updated key " + std::to_string(key) + " reads its new data", false);
  WaitRecordTotal(d, "after two deletes");

  FileView v = d.View();
  int lost = 5;
  int lostEntity = Bucket(v, lost) ? Bucket(v, lost)->entity : -1;
  IdleConnections idle;
  HoldIdleConnections(d, &idle);
  d.Step("kill data bucket " + std::to_string(lost) + " (entity " + std::to_string(lostEntity) + ") and read one of its records");
  Kill(d, PidOf(d.l, "data", lostEntity), "data bucket " + std::to_string(lost));
  int key = 13;  // 13 mod 8 = 5
  LookUpThroughClient(d, key, "key 13 read through its group's parity (message 52)", true);

  d.Step("rebuild of data bucket " + std::to_string(lost) + " onto a spare");
  d.Check(DataHealed(d, lost, lostEntity), "the coordinator points bucket " + std::to_string(lost) + " at a spare");
  VerifyBucket(d, lost, "after the rebuild");
  ReleaseIdleConnections(&idle);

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
  IdleConnections idle2;
  HoldIdleConnections(d, &idle2);
  d.Step("kill data buckets 1 and 2 of group 0 at once");
  Kill(d, PidOf(d.l, "data", e1), "data bucket 1");
  Kill(d, PidOf(d.l, "data", e2), "data bucket 2");
  bool both = DataHealed(d, 1, e1) && DataHealed(d, 2, e2);
  d.Check(both, "both are rebuilt onto spares");
  VerifyBucket(d, 1, "after the double rebuild");
  VerifyBucket(d, 2, "after the double rebuild");
  ReleaseIdleConnections(&idle2);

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
  size_t logFrom = ReadConsole(ProcDir(d.l, "parity", tag) + "/console.log").size();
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
  d.Pause(11000);  // the menu takes a second per option
  WaitRecordTotal(d, "after the deletes");

  v = d.View();
  pb = Parity(v, 0, 0);
  int second = pb ? pb->entity : -1;
  d.Step("kill the spare that serves group 0 (entity " + std::to_string(second) + "): the restarted one is the only blank");
  Kill(d, ParityPid(d.l, second), "parity bucket " + std::to_string(second));
  d.Check(ParityHealed(d, 0, 0, second), "the restarted parity bucket serves group 0");
  std::string log = ReadConsole(ProcDir(d.l, "parity", tag) + "/console.log");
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
// The menu's client quits first: before its registration a client answers at 6060, which the
// coordinator takes for the same client (a registration sent again), and the entity's ports
// must be free.
bool NewClientTable(Demo& d) {
  d.Type("10\n");
  int menu = PidOf(d.l, "client", 0);
  for (int64_t until = ClockMs() + 10000; ProcessAlive(menu) && ClockMs() < until;) ThreadSleepMs(50);
  std::string dir = d.l.dir + "/client-new", log = dir + "/console.log";
  std::string path = d.l.bin + "/sdds_client";
  const char* argv[] = {path.c_str(), "--coordinator", LocalIpAddress, "table", nullptr};
  if (!MakeDirectories(dir.c_str())) return false;
  size_t from = CoordinatorLog(d).size();
  int pid = ProcessSpawn(path.c_str(), argv, dir.c_str(), log.c_str(), nullptr);
  int64_t end = ClockMs() + 15000;
  while (pid > 0 && ProcessAlive(pid) && ClockMs() < end) ThreadSleepMs(50);
  if (pid > 0 && ProcessAlive(pid)) ProcessSignal(pid, true);
  return CoordinatorLog(d).find(" registered ", from) != std::string::npos &&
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

  d.Step("every bucket of the file, record by record");
  for (int b = 0; b < kBuckets; b++) VerifyBucket(d, b, "final");

  d.Step("the client quits; a client of another directory registers with the restarted coordinator");
  d.Check(NewClientTable(d), "the scriptable client, registered, reads a table of " + std::to_string(kBuckets) +
                                 " buckets");
}

// The end of a bulk insert of `count` records from key `first`, started at log offset from: the
// acknowledged ones are expected, the others uncertain.
void InsertAcknowledged(Demo& d, int count, int first, size_t from) {
  int notSent = EndOfBulkInsert(d, from);
  d.Check(notSent >= 0, "the bulk insert ends (not sent: " + std::to_string(notSent) + ")");
  for (int k : AcknowledgedKeys(d, from)) d.expected[k] = BulkData(k);
  for (int k = first; k < first + count; k++)
    if (!d.expected.count(k)) d.uncertain.insert(k);
}

// At level 2 from the start: a data bucket killed while the client inserts, a parity bucket
// killed while the client inserts and made again from the data buckets, two data buckets of
// its group lost at once and rebuilt with the new parity.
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
  // The client goes on inserting while the parity bucket is made again: every change made
  // meanwhile must reach the new one, or the rebuild of buckets 1 and 2 below gets it wrong.
  d.Step("kill the level-1 parity bucket of group 0 (entity " + std::to_string(pbEntity) + ") while the client inserts " +
         std::to_string(more) + " more records");
  from = d.Log().size();
  int base = records + 20001;
  StartBulkInsert(d, more, base);
  d.WaitClient("Ack key " + std::to_string(base + more / 4), from, 20000);
  Kill(d, ParityPid(d.l, pbEntity), "parity bucket " + std::to_string(pbEntity));
  InsertAcknowledged(d, more, base, from);
  bool healed = d.WaitView([&](const FileView& x) {
    const ParityView* p = Parity(x, 0, 1);
    const GroupView* g = Group(x, 0);
    return p && g && p->entity != pbEntity && p->state == "live" && g->phase == "quiet";
  }, HealWaitMs);
  d.Check(healed, "a new parity bucket serves level 1 of group 0");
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
// The file's shape once it has stopped growing: no split ordered for a while and every group
// quiet. Splits follow overflow reports one at a time.
bool GrowthSettled(Demo& d, int stillMs) {
  int lastBuckets = -1;
  int64_t stillSince = ClockMs();
  std::string state = d.l.dir + "/coordinator/coordinator.state";
  return d.WaitView([&](const FileView& v) {
    bool quiet = v.ready;
    for (const GroupView& g : v.group) quiet = quiet && g.phase == "quiet";
    // A split under way, or waiting for its new group's parity, is in the coordinator's state.
    quiet = quiet && ReadText(state).find("\nsplit ") == std::string::npos;
    if (v.buckets != lastBuckets || !quiet) lastBuckets = v.buckets, stillSince = ClockMs();
    return ClockMs() - stillSince >= stillMs;
  }, 4 * HealWaitMs);
}

// Every acknowledged record is in the bucket that holds its key now, byte for byte.
void VerifyEveryBucket(Demo& d, const std::string& what) {
  FileView v = d.View();
  for (int b = 0; b < v.buckets; b++) VerifyBucket(d, b, what);
}

// A file of one bucket grown by the client's inserts, split after split; then grown further,
// twice, while the split bucket and then the new bucket of a split are killed the moment the
// split is ordered, so that the split is cut. Every acknowledged record is found afterwards and `verify` (run at the end)
// finds every group's parity equal to its data.
void GrowScenario(Demo& d, int records) {
  Register(d, 1);
  d.Step("insert " + std::to_string(records) + " records into a file of one bucket of capacity 100");
  size_t from = d.Log().size();
  StartBulkInsert(d, records, 1);
  InsertAcknowledged(d, records, 1, from);
  bool settled = GrowthSettled(d, 3000);
  FileView v = d.View();
  d.Check(settled && v.buckets > 4, "the file grew to " + std::to_string(v.buckets) + " buckets, level " +
                                        std::to_string(v.level) + ", split pointer " + std::to_string(v.split));
  VerifyEveryBucket(d, "after growth");

  // The new bucket, then the split bucket, killed the moment a split is ordered. A bucket says
  // it overflows once per level, so each round inserts more than the file holds.
  std::string coordinatorLog = ProcDir(d.l, "coordinator", 0) + "/console.log";
  int first = records + 1;
  for (int round = 0; round < 2; round++) {
    bool newOne = round == 0;
    int count = records << round;
    size_t logFrom = ReadConsole(coordinatorLog).size();
    d.Step("insert " + std::to_string(count) + " more; kill the " + (newOne ? "new" : "split") +
           " bucket of the first split ordered");
    from = d.Log().size();
    StartBulkInsert(d, count, first);
    int victim = -1, victimEntity = -1, newEntity = -1;
    int64_t end = ClockMs() + HealWaitMs;
    while (victim < 0 && ClockMs() < end) {
      std::string log = ReadConsole(coordinatorLog);
      size_t at = log.find(" ordered: new bucket ", logFrom);
      int split = -1, target = -1, entity = -1;
      if (at != std::string::npos && log.find('\n', at) != std::string::npos) {
        size_t line = log.rfind("Split of bucket ", at);
        if (sscanf(log.c_str() + line, "Split of bucket %d ordered: new bucket %d on entity %d", &split, &target,
                   &entity) == 3) {
          victim = newOne ? target : split;
          newEntity = entity;
          if (newOne) victimEntity = entity;
        }
      }
      if (victim < 0) ThreadSleepMs(1);
    }
    // The new bucket is held still first, so that the split cannot end before the kill.
    int heldPid = newEntity >= 0 ? PidOf(d.l, "data", newEntity) : -1;
    bool held = ProcessPause(heldPid, true);
    if (!newOne) {
      FileView now = d.View();
      const BucketView* b = victim >= 0 ? Bucket(now, victim) : nullptr;
      victimEntity = b ? b->entity : -1;
    }
    Kill(d, victimEntity >= 0 ? PidOf(d.l, "data", victimEntity) : -1,
         "data bucket " + std::to_string(victim) + " (entity " + std::to_string(victimEntity) + ") as the split begins");
    if (held && !newOne) ProcessPause(heldPid, false);
    InsertAcknowledged(d, count, first, from);
    first += count;
    d.Check(victim >= 0 && DataHealed(d, victim, victimEntity), "the coordinator points the killed bucket at a spare");
    settled = GrowthSettled(d, 3000);
    v = d.View();
    d.Check(settled, "the file settles at " + std::to_string(v.buckets) + " buckets, level " + std::to_string(v.level) +
                         ", split pointer " + std::to_string(v.split));
    VerifyEveryBucket(d, newOne ? "after the cut split" : "final");
  }
}
}  // namespace

namespace {
// The demo starts in an empty directory. It removes only a file directory of the launcher's
// (one with pids.txt) whose members have all ended, or stops them first when asked to.
bool ClearDirectory(const DemoOptions& o) {
  const std::string& dir = o.dir;
  if (PathHoldsNothing(dir.c_str())) return true;
  if (!FileExists((dir + "/pids.txt").c_str())) {
    printf("sdds_cluster: %s exists and is not a file's directory (no pids.txt): the demo removes what it runs in; "
           "name another with --dir\n",
           dir.c_str());
    return false;
  }
  Layout old;
  old.dir = dir;
  int live = 0;
  if (LoadPids(&old))
    for (const Started& p : old.procs) live += StillRunning(p);
  if (live > 0 && !o.stopFirst) {
    printf("sdds_cluster: %s holds a running file (%d members live, listed in its pids.txt): stop it with "
           "sdds_cluster down --dir %s, or run the demo with --stop-first 1\n",
           dir.c_str(), live, dir.c_str());
    return false;
  }
  if (live > 0 && Down(dir) != 0) return false;
  if (!RemoveTree(dir.c_str())) {
    printf("sdds_cluster: cannot remove %s\n", dir.c_str());
    return false;
  }
  return true;
}
}  // namespace

int RunDemo(const DemoOptions& opts) {
  const std::string& dir = opts.dir;
  if (!ClearDirectory(opts)) return 1;
  Demo d;
  d.l.dir = dir;
  d.start = ClockMs();
  UpOptions o;
  o.buckets = opts.grow ? 1 : kBuckets;
  o.parity = opts.underLoad ? 2 : 1;
  o.spares = opts.restart ? 1 : opts.grow ? 30 : 4;
  if (opts.grow)
    d.Step("start a file of one data bucket of capacity 100 at level 1, with spares to grow onto");
  else
    d.Step("start a file of " + std::to_string(kBuckets) + " data buckets in two groups at level " +
           std::to_string(o.parity) + ", with spares");
  o.capacity = opts.grow ? 100 : 1000000;
  o.dir = dir;
  o.coordinatorArgs = "--probe-ms 200 --fail-ms 2000";
  o.plain = opts.plain;
  Lossy = opts.lossy;
  IdleSpares = opts.idleSpares;
  if (Lossy) HealWaitMs = 60000;
  bool up = Up(o, &d.l);
  d.Check(up, "the coordinator says the file is ready");
  if (up && OpenProbe() && StartProcess(&d.l, "client", 0, {}, &d.clientIn)) {
    d.clientLog = ProcDir(d.l, "client", 0) + "/console.log";
    if (opts.underLoad)
      LoadScenario(d, opts.records);
    else if (opts.grow)
      GrowScenario(d, opts.records);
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
  if (up && !StopSignalReceived()) {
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
