#include "cluster/demo.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "cluster/commands.h"
#include "cluster/file_view.h"
#include "cluster/layout.h"
#include "cluster/probe.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "wire/transport.h"

namespace {
constexpr int kBuckets = 8;
constexpr int kRecords = 10000;
constexpr int kMoreRecords = 5000;
constexpr int kHealWaitMs = 30000;

struct Demo {
  Layout l;
  int clientIn = -1;
  std::string clientLog;
  int passed = 0, failed = 0;
  int64_t start = 0, stepStart = 0;
  std::map<int, std::string> expected;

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
  for (const auto& [k, data] : want) {
    auto it = got.find(k);
    wrong += it == got.end() || it->second != data;
  }
  // The coordinator's count comes from the bucket's last status answer.
  d.WaitView([&](const FileView& x) {
    const BucketView* y = Bucket(x, bucket);
    return y && y->records == (int)want.size();
  }, 3000);
  const BucketView* now = Bucket(d.View(), bucket);
  int count = now ? now->records : -1;
  d.Check(wrong == 0 && count == (int)want.size(),
          what + ": bucket " + std::to_string(bucket) + " (entity " + std::to_string(b->entity) + ") holds its " +
              std::to_string(want.size()) + " records, byte for byte" +
              (wrong ? " - " + std::to_string(wrong) + " missing or different" : "") +
              (count != (int)want.size() ? " - it counts " + std::to_string(count) : ""));
}

// The entity a parity bucket process was confirmed under, from its console.
int ParityEntityOf(const Layout& l, int n) {
  std::string log = ReadText(ProcDir(l, "parity", n) + "/console.log");
  size_t confirmed = log.rfind("Confirmation Message Received");
  if (confirmed == std::string::npos) return -1;
  size_t at = log.rfind("Entity  Number: ", confirmed);
  if (at == std::string::npos) return -1;
  return atoi(log.c_str() + at + 16);
}

int ParityPid(const Layout& l, int entity) {
  for (const Started& p : l.procs)
    if (p.kind == "parity" && ParityEntityOf(l, p.tag) == entity) return p.pid;
  return -1;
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
  }, kHealWaitMs);
}

void LookUpThroughClient(Demo& d, int key, const std::string& what, bool rebuilt) {
  size_t from = d.Log().size();
  d.Type("1\n2\n" + std::to_string(key) + "\n");
  std::string want = "Key: " + std::to_string(key) + "\nData: " + d.expected[key];
  size_t at = d.WaitClient(want, from, rebuilt ? 9000 : 4000);
  bool ok = at != std::string::npos;
  if (ok && rebuilt) ok = d.Log().find("Reply: VEK 52 " + std::to_string(key) + " ", from) != std::string::npos;
  d.Check(ok, what);
}

int BulkInsert(Demo& d, int count, int first) {
  size_t from = d.Log().size();
  d.Type("2\n" + std::to_string(count) + "\n" + std::to_string(first) + "\n1\n");
  size_t at = d.WaitClient(" Not Sent Messages", from, 60000);
  for (int k = first; k < first + count; k++) d.expected[k] = BulkData(k);
  if (at == std::string::npos) return -1;
  std::string log = d.Log();
  size_t line = log.rfind('\n', at);
  return atoi(log.c_str() + line + 1);
}

void WaitRecordTotal(Demo& d, const std::string& what) {
  bool ok = d.WaitView([&](const FileView& v) { return v.records == (long long)d.expected.size(); }, 10000);
  d.Check(ok, what + ": the file holds " + std::to_string(d.expected.size()) + " records");
}

void Scenario(Demo& d) {
  std::string ip = LocalIpAddress;
  d.Step("register the client and read the addressing table");
  size_t from = d.Log().size();
  d.Type("0\n" + ip + "\n");
  d.Check(d.WaitClient("Entity Number", from, 5000) != std::string::npos, "registered with the coordinator");
  from = d.Log().size();
  d.Type("9\n");
  d.Check(d.WaitClient(" " + std::to_string(kBuckets) + " Data Buckets Created.", from, 5000) != std::string::npos,
          "addressing table of " + std::to_string(kBuckets) + " buckets");

  d.Step("bulk insert of " + std::to_string(kRecords) + " records (keys 1 to " + std::to_string(kRecords) + ")");
  int notSent = BulkInsert(d, kRecords, 1);
  d.Check(notSent == 0, "every insert acknowledged (not sent: " + std::to_string(notSent) + ")");
  WaitRecordTotal(d, "after the bulk insert");

  d.Step("read back, update and delete through the client");
  for (int key : {17, 5003, 9999}) LookUpThroughClient(d, key, "look-up of key " + std::to_string(key), false);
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
  }, kHealWaitMs);
  d.Check(healed, "a spare parity bucket serves group 1");
  lost = 6;
  lostEntity = Bucket(v, lost) ? Bucket(v, lost)->entity : -1;
  d.Step("kill data bucket 6 of the same group: rebuilt from the rebuilt parity");
  Kill(d, PidOf(d.l, "data", lostEntity), "data bucket 6");
  d.Check(DataHealed(d, lost, lostEntity), "the coordinator points bucket 6 at a spare");
  VerifyBucket(d, lost, "after the rebuild from the rebuilt parity");

  d.Step("raise group 0 to level 2 while the client inserts " + std::to_string(kMoreRecords) + " more records");
  d.Type("3\n0\n");
  notSent = BulkInsert(d, kMoreRecords, 20001);
  d.Check(notSent == 0, "every insert acknowledged during the raise (not sent: " + std::to_string(notSent) + ")");
  bool raised = d.WaitView([](const FileView& x) {
    const GroupView* g = Group(x, 0);
    return g && g->live == 2;
  }, kHealWaitMs);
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
}  // namespace

int RunDemo(const std::string& dir) {
  Demo d;
  d.start = ClockMs();
  RemoveTree(dir.c_str());
  d.Step("start a file of " + std::to_string(kBuckets) + " data buckets in two groups at level 1, with spares");
  UpOptions o;
  o.buckets = kBuckets;
  o.parity = 1;
  o.spares = 4;
  o.capacity = 1000000;
  o.dir = dir;
  o.coordinatorArgs = "--probe-ms 200 --fail-ms 2000";
  bool up = Up(o, &d.l);
  d.Check(up, "the coordinator says the file is ready");
  if (up && OpenProbe() && StartProcess(&d.l, "client", 0, {}, &d.clientIn)) {
    d.clientLog = ProcDir(d.l, "client", 0) + "/console.log";
    Scenario(d);
    d.Type("10\n");
  } else if (up) {
    d.Check(false, "the client and the launcher's probe start");
  }
  CloseProbe();
  FdClose(d.clientIn);
  d.Step("stop the file; the logs stay in " + dir);
  Down(dir);
  printf("demo: %d checks passed, %d failed\n", d.passed, d.failed);
  return d.failed == 0 ? 0 : 1;
}
