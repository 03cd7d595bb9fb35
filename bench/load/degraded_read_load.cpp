// Load generator for degraded reads: a parity bucket of level 0 holding R records (100,000 by
// default), the three other data buckets of the group played by threads that answer each query
// (16) at once with the record (17), and a client that sends record recoveries (31) one after
// another and waits for each record (52). Beside it, in the same run, the bare round trip of a
// datagram answered through a five-worker queue like the server's. Then C clients (8 by
// default) at once, each sending its orders one after another: the server serves one recovery
// at a time and queues the others, and every read must still come back right; their latencies
// and throughput beside the single client's. Last, one timed run (58) and one timed search (53)
// over K keys, whose figures the server prints.
//
//   degraded_read_load [--ranks R] [--requests N] [--keys K] [--clients C] [--server PATH]
//
// As root the run takes a network namespace of its own.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/load/load_common.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "protocol/codec.h"
#include "wire/message.h"

namespace {
int gClient = -1;  // the first client's socket (port 6060)
constexpr int kServerEntity = 7;
constexpr int kClientEntity = 20;     // the client's port 6060
constexpr int kFirstDataBucket = 40;  // position p is entity 40 + p
constexpr int kLoaderEntity = 90;     // sends the records and the group lists

struct Options {
  int ranks = 100000;
  int requests = 2000;
  int keys = 1000;
  int clients = 8;
  std::string server = PARITY_BUCKET_BIN;
};

template <class M>
void SendMessage(int s, const M& m, int port) {
  char msg[kMessageSize];
  if (Format(m, msg) > 0) UdpSendTo(s, msg, kMessageSize, gIp.c_str(), port);
}

// The orders 31 and 58 of the runs: group 0, one parity level, position 1 lost.
template <class M>
void LostPositionOne(M* order) {
  order->tag = 0, order->parityCount = 1;
  SetWord(order->dbEntities, "x"), SetWord(order->dbFlags, "1011"), SetWord(order->pbEntities, "x");
  SetWord(order->pbFlags, "1");
}

// The record of rank r at position p: key 4 r + p, data "rec<key>-<r>" and zeros.
void RecordOf(int rank, int pos, int* key, uint8_t data[kRecordSize]) {
  *key = 4 * rank + pos;
  memset(data, 0, kRecordSize);
  snprintf(reinterpret_cast<char*>(data), kRecordSize, "rec%d-%d", *key, rank);
}

// ---- The bare baseline: a 31 answered by a 52 through a five-worker queue. ----

void AnswerRecovery(int out, const char* msg) {
  MsgRecoverRecordRS order;
  if (!Parse(msg, &order)) return;
  MsgRecoveredRecord record;
  record.key = order.key;
  SetWord(record.data, "echo");
  char reply[kMessageSize];
  Format(record, reply);
  UdpSendTo(out, reply, kMessageSize, order.address, order.port);
}

[[noreturn]] void ServeEcho() {
  int in = BoundUdp(BasePort(kServerEntity));
  int out = BoundUdp(BasePort(kServerEntity) + 1);
  ServeThroughQueue(in, out, AnswerRecovery);
}

// ---- The data buckets of positions 0, 2 and 3: each query answered at once. ----

[[noreturn]] void ServeDataBucket(int pos) {
  int in = BoundUdp(BasePort(kFirstDataBucket + pos));
  int out = BoundUdp(BasePort(kFirstDataBucket + pos) + 1);
  char buf[kMessageSize];
  for (;;) {
    int n = UdpReceive(in, buf, sizeof buf);
    if (n <= 0) continue;
    if (n < kMessageSize) memset(buf + n, 0, size_t(kMessageSize - n));
    MsgAskRecordOfData ask;
    int id = 0;
    if (!ReadMessageId(buf, &id) || id != kMsgAskRecord || !Parse(buf, &ask)) continue;
    uint8_t data[kRecordSize];
    int k;
    RecordOf(ask.key / 4, pos, &k, data);
    // The answer names the key asked: the server takes no answer for another key.
    MsgRecordAnswer answer;
    answer.bucket = 0, answer.slot = ask.slot, answer.key = k;
    SetWord(answer.data, reinterpret_cast<char*>(data));
    char reply[kMessageSize];
    Format(answer, reply);
    UdpSendTo(out, reply, kMessageSize, gIp.c_str(), BasePort(kServerEntity));
  }
}

// The text of the last line of the console that starts with prefix.
std::string LastLine(const std::string& path, const std::string& prefix) {
  std::string all = ReadAll(path);
  size_t at = all.rfind("\n" + prefix);
  if (at == std::string::npos) return "";
  size_t end = all.find('\n', at + 1);
  return all.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

// ---- The parity bucket: enrolled at level 0 in group 1, records written whole (35). ----

pid_t StartParityBucket(const Options& o, std::string* dir, int* stdinFd) {
  Program p = StartWithConsole({o.server}, "/tmp/pb-degraded-XXXXXX");
  *dir = p.dir;
  *stdinFd = p.stdinFd;
  int coordinator = OfferToBlankGroup(p, kServerEntity, 1);
  ConfirmParity(p, coordinator, kServerEntity, 1, 0, 8);
  char msg[kMessageSize];
  int loader = BoundUdp(BasePort(kLoaderEntity));
  // Each rank holds the four records of its keys; its level-0 parity is their XOR.
  for (int rank = 0; rank < o.ranks; rank++) {
    uint8_t parity[kRecordSize] = {};
    char keys[64], symbols[260];
    int n = 0;
    for (int pos = 0; pos < 4; pos++) {
      int key;
      uint8_t data[kRecordSize];
      RecordOf(rank, pos, &key, data);
      for (int b = 0; b < kRecordSize; b++) parity[b] ^= data[b];
      n += snprintf(keys + n, sizeof keys - size_t(n), "%+.10d", key);
    }
    n = 0;
    for (int k = 0; k < 50; k++)
      n += snprintf(symbols + n, sizeof symbols - size_t(n), "%.5d", parity[2 * k] | parity[2 * k + 1] << 8);
    MsgRebuiltParityRecord rebuilt;
    rebuilt.entity = kServerEntity, rebuilt.spare = kServerEntity, rebuilt.rank = rank;
    SetWord(rebuilt.parity, symbols), SetWord(rebuilt.keys, keys);
    Format(rebuilt, msg);
    UdpSendTo(loader, msg, kMessageSize, gIp.c_str(), BasePort(kServerEntity));
    if (rank % 50 == 49) usleep(1500);  // stay within the socket's buffer
  }
  std::string dataEntities, dataAddresses;
  for (int pos = 0; pos < 4; pos++) dataEntities += std::to_string(kFirstDataBucket + pos) + "|";
  for (int pos = 0; pos < 4; pos++) dataAddresses += gIp + "|";
  MsgGroupLists lists;
  lists.tag = 0, lists.buckets = 8, lists.parityCount = 1;
  SetWord(lists.dbEntities, dataEntities.c_str()), SetWord(lists.dbAddresses, dataAddresses.c_str());
  SetWord(lists.pbEntities, (std::to_string(kServerEntity) + "|").c_str()), SetWord(lists.pbAddresses, (gIp + "|").c_str());
  SendMessage(loader, lists, BasePort(kServerEntity));
  SocketClose(loader);
  SocketClose(coordinator);
  return p.pid;
}

// ---- The client ----

struct Stats {
  double p50 = 0, p99 = 0;  // microseconds
  double perSecond = 0;     // reads answered per second of the run
  int answered = 0, wrong = 0, notFound = 0, lost = 0;  // notFound: a record lost on its way in
  std::vector<int32_t> rtt;  // microseconds, sorted
};

void Summarise(Stats* st, int64_t wallUs) {
  std::sort(st->rtt.begin(), st->rtt.end());
  if (!st->rtt.empty()) {
    st->p50 = Percentile(st->rtt, 50);
    st->p99 = Percentile(st->rtt, 99);
  }
  if (wallUs > 0) st->perSecond = double(st->answered) * 1e6 / double(wallUs);
}

// Sends n orders 31 one after another for keys at position 1 of ranks drawn from [0, span),
// the replies to the client of entity kClientEntity + index, and waits at most 2000 ms for
// each 52.
Stats RunReads(int client, int n, int span, bool check, int index = 0) {
  std::mt19937 rng(7 + unsigned(index));
  Stats st;
  std::vector<int32_t>& rtt = st.rtt;
  int64_t start = ClockUs();
  char buf[kMessageSize];
  for (int i = 0; i < n; i++) {
    int rank = int(rng() % unsigned(span));
    int key;
    uint8_t data[kRecordSize];
    RecordOf(rank, 1, &key, data);
    MsgRecoverRecordRS read;
    LostPositionOne(&read);
    read.bucket = 5, read.key = key, read.port = BasePort(kClientEntity + index);
    SetWord(read.address, gIp.c_str());
    char order[kMessageSize];
    Format(read, order);
    int64_t t0 = ClockUs();
    UdpSendTo(client, order, kMessageSize, gIp.c_str(), BasePort(kServerEntity));
    for (;;) {
      int got = UdpReceiveTimed(client, buf, sizeof buf, 2000);
      if (got <= 0) {
        st.lost++;
        break;
      }
      if (got < kMessageSize) memset(buf + got, 0, size_t(kMessageSize - got));
      MsgRecoveredRecord record;
      int id = 0;
      if (!ReadMessageId(buf, &id) || id != kMsgRecoveredRecord || !Parse(buf, &record) || record.key != key) continue;
      rtt.push_back(int32_t(ClockUs() - t0));
      st.answered++;
      if (check && strcmp(record.data, "NotFound") == 0) {
        st.notFound++;
      } else if (check && strcmp(record.data, reinterpret_cast<char*>(data)) != 0) {
        st.wrong++;
      }
      break;
    }
  }
  Summarise(&st, ClockUs() - start);
  return st;
}

// c clients at once, each with its own socket and n orders: their reads together.
Stats RunClients(int c, int n, int span) {
  std::vector<int> sockets;
  for (int i = 1; i < c; i++) sockets.push_back(BoundUdp(BasePort(kClientEntity + i)));
  std::vector<Stats> each(static_cast<size_t>(c));
  int64_t start = ClockUs();
  std::vector<std::thread> threads;
  for (int i = 1; i < c; i++)
    threads.emplace_back([&, i] { each[size_t(i)] = RunReads(sockets[size_t(i - 1)], n, span, true, i); });
  each[0] = RunReads(gClient, n, span, true, 0);
  for (std::thread& t : threads) t.join();
  int64_t wall = ClockUs() - start;
  for (int s : sockets) SocketClose(s);
  Stats all;
  for (const Stats& e : each) {
    all.answered += e.answered, all.wrong += e.wrong, all.notFound += e.notFound, all.lost += e.lost;
    all.rtt.insert(all.rtt.end(), e.rtt.begin(), e.rtt.end());
  }
  Summarise(&all, wall);
  return all;
}

void Print(const char* name, const Stats& s) {
  printf("%-44s p50 %8.1f us   p99 %8.1f us   %8.0f reads/s   (answered %d, wrong %d, not found %d, lost %d)\n",
         name, s.p50, s.p99, s.perSecond, s.answered, s.wrong, s.notFound, s.lost);
}

// A timed run of keys 1, 5, 9, ... (ranks 0 to keys - 1 at position 1): its wall time at the
// client, and the figures of the server's console.
void TimedRun(int client, const Options& o, const std::string& console) {
  char msg[kMessageSize];
  MsgTimedRecoverRS run;
  LostPositionOne(&run);
  run.first = 1, run.count = o.keys, run.port = BasePort(kClientEntity);
  SetWord(run.address, gIp.c_str());
  Format(run, msg);
  int64_t t0 = ClockUs();
  UdpSendTo(client, msg, kMessageSize, gIp.c_str(), BasePort(kServerEntity));
  char buf[kMessageSize];
  int records = 0;
  for (;;) {
    int got = UdpReceiveTimed(client, buf, sizeof buf, 5000);
    if (got <= 0) break;
    MsgTimedRunEnd end;
    int id = 0;
    if (got < kMessageSize) memset(buf + got, 0, size_t(kMessageSize - got));
    if (ReadMessageId(buf, &id) && id == kMsgTimedRunEnd && Parse(buf, &end)) break;
    records++;
  }
  double wall = double(ClockUs() - t0) / 1000.0;
  WaitForText(console, "The Recovery Time/ Data record is", 5000);
  printf("timed run 58, %d keys: %d records at the client in %.1f ms; server: \"%s\"\n", o.keys, records, wall,
         LastLine(console, " The Recovery Time/ Data record is").c_str());
  // The look-up alone, over the same keys and over keys at the end of the store.
  for (int first : {1, 4 * (o.ranks - o.keys) + 1}) {
    MsgTimedSearch search;
    search.first = first, search.count = o.keys;
    Format(search, msg);
    std::string before = LastLine(console, "Time Seq Search/ Data record");
    UdpSendTo(client, msg, kMessageSize, gIp.c_str(), BasePort(kServerEntity));
    for (int64_t end = ClockMs() + 60000; ClockMs() < end; usleep(20000)) {
      std::string line = LastLine(console, "Max Key");
      if (line.find("Max Key = " + std::to_string(first + 4 * (o.keys - 1)) + ",") != std::string::npos) break;
    }
    printf("timed search 53, %d keys from rank %d: \"%s\"\n", o.keys, (first - 1) / 4,
           LastLine(console, "Time Seq Search/ Data record").c_str());
  }
}
}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--serve-echo") ServeEcho();
    if (a == "--serve-db" && i + 1 < argc) ServeDataBucket(atoi(argv[i + 1]));
    if (i + 1 >= argc) break;
    if (a == "--ranks") o.ranks = atoi(argv[++i]);
    if (a == "--requests") o.requests = atoi(argv[++i]);
    if (a == "--keys") o.keys = atoi(argv[++i]);
    if (a == "--clients") o.clients = std::max(1, std::min(16, atoi(argv[++i])));
    if (a == "--server") o.server = argv[++i];
  }
  if (o.keys > o.ranks) o.keys = o.ranks;
  signal(SIGPIPE, SIG_IGN);
  bool own = OwnNetwork();
  gIp = HostIp();
  printf("degraded reads: %d records, %d orders 31 one after another, %s, loopback %s\n", o.ranks, o.requests,
         own ? "own network namespace" : "host network", gIp.c_str());
  int client = BoundUdp(BasePort(kClientEntity));
  gClient = client;

  pid_t echo = Spawn({"/proc/self/exe", "--serve-echo"}, "", -1, -1);
  usleep(200000);
  RunReads(client, 100, 1, false);  // warm-up
  Stats bare = RunReads(client, o.requests, 1, false);
  Kill(echo);
  Print("bare round trip, five-worker queue", bare);

  std::vector<pid_t> dbs;
  for (int pos : {0, 2, 3}) dbs.push_back(Spawn({"/proc/self/exe", "--serve-db", std::to_string(pos)}, "", -1, -1));
  std::string dir;
  int stdinFd;
  pid_t pb = StartParityBucket(o, &dir, &stdinFd);
  std::string console = dir + "/console.txt";
  // The lists are in once a recovery asks the data buckets and answers.
  Stats probe;
  for (int i = 0; i < 50 && probe.answered == 0; i++) probe = RunReads(client, 1, 1, true);
  RunReads(client, 100, 100, true);  // warm-up
  Stats near = RunReads(client, o.requests, 100, true);
  Print("degraded read 31 -> 52, ranks 0..99", near);
  Stats any = RunReads(client, o.requests, o.ranks, true);
  char name[64];
  snprintf(name, sizeof name, "degraded read 31 -> 52, ranks 0..%d", o.ranks - 1);
  Print(name, any);
  if (bare.p50 > 0)
    printf("p50 vs the bare round trip: %.2fx (ranks 0..99), %.2fx (all ranks)\n", near.p50 / bare.p50,
           any.p50 / bare.p50);
  // The same reads from several clients at once: queued at the server, each answered in turn.
  Stats together = RunClients(o.clients, o.requests / o.clients, o.ranks);
  snprintf(name, sizeof name, "%d clients at once, ranks 0..%d", o.clients, o.ranks - 1);
  Print(name, together);
  if (any.perSecond > 0)
    printf("%d clients vs one: p50 %.2fx, throughput %.2fx; every read answered right: %s\n", o.clients,
           together.p50 / any.p50, together.perSecond / any.perSecond,
           together.answered == o.clients * (o.requests / o.clients) && together.wrong == 0 && together.notFound == 0
               ? "yes"
               : "NO");
  TimedRun(client, o, console);

  ssize_t w = write(stdinFd, "\n\n\n", 3);
  (void)w;
  for (int i = 0; i < 500 && waitpid(pb, nullptr, WNOHANG) == 0; i++) usleep(10000);
  Kill(pb);
  close(stdinFd);
  for (pid_t p : dbs) Kill(p);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
