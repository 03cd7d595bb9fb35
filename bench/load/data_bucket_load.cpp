// Load generator for the data bucket's request path: inserts (2, answered by 11) and look-ups
// (4, answered by 12) from several client sockets at once over loopback, through one data
// bucket whose every insert is reported to one parity bucket, at level 0 and at level 1;
// measured beside a bare UDP round trip (an echo that reads the request's fields and answers
// its reply address) in the same run. Last, the look-up latency of a bucket of 1,000,000
// records, one request at a time. The servers run as separate processes, consoles to files.
//
//   data_bucket_load [--seconds S] [--senders N] [--window W] [--records R] [--auth]
//
// --auth: at each level the data bucket and its parity bucket run a second time with a file
// secret (every datagram of the clients, the buckets and the fake coordinator sealed and
// checked), right after the plain run, and the ratio of the two is printed.
//
// As root the run takes a network namespace of its own, so nothing else shares its loopback.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/load/load_common.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "protocol/codec.h"
#include "wire/message.h"

namespace {
constexpr int kBucketEntity = 10;  // the data bucket (and the echo) listen here
constexpr int kParityEntity = 7;
constexpr int kFirstClientPort = 7200;
constexpr int kExpireMs = 300;     // a request not answered by then is counted lost
constexpr int kWarmupMs = 300;

struct Options {
  int seconds = 3;
  int senders = 4;
  int window = 8;
  int records = 1000000;
  bool auth = false;
};

struct Stats {
  double rate = 0;
  double p50 = 0, p99 = 0;  // microseconds
  long answered = 0, lost = 0;
};

// ---- The echo: reads the request as the data bucket does and answers its reply address. ----

[[noreturn]] void ServeEcho() {
  int in = BoundUdp(BasePort(kBucketEntity));
  int out = BoundUdp(BasePort(kBucketEntity) + 1);
  char buf[kMessageSize], reply[kMessageSize];
  for (;;) {
    int n = UdpReceive(in, buf, sizeof buf);
    if (n <= 0) continue;
    if (n < kMessageSize) memset(buf + n, 0, size_t(kMessageSize - n));
    MsgClientInsert insert;
    MsgClientSearch search;
    int id;
    if (!HasPrefix(buf) || !ReadMessageId(buf, &id)) continue;
    if (id == kMsgClientInsert && Parse(buf, &insert)) {
      MsgAckAdjust ack;
      ack.forwards = 0, ack.seen = -1, ack.key = insert.key, ack.addressed = 0, ack.zone = insert.zone, ack.bucket = 0;
      ack.entity = kBucketEntity;
      SetWord(ack.address, gIp.c_str());
      Format(ack, reply);
      UdpSendTo(out, reply, kMessageSize, insert.address, insert.port);
    } else if (id == kMsgClientSearch && Parse(buf, &search)) {
      MsgSearchReply found;
      SetWord(found.data, "echo");
      found.level = 0, found.key = search.key, found.bucket = 0, found.entity = kBucketEntity, found.forwards = 0;
      SetWord(found.address, gIp.c_str());
      Format(found, reply);
      UdpSendTo(out, reply, kMessageSize, search.address, search.port);
    }
  }
}

// Starts a program and waits for its ready line.
Program StartProgram(const std::vector<std::string>& argv, const std::string& ready) {
  Program s = StartWithConsole(argv, "/tmp/db-load-XXXXXX");
  if (!WaitForText(s.console, ready, 10000)) {
    fprintf(stderr, "%s did not start\n", argv[0].c_str());
    Kill(s.pid);
    exit(3);
  }
  return s;
}

void StopProgram(Program* s) {
  if (s->pid < 0) return;
  Kill(s->pid);
  close(s->stdinFd);
  std::error_code ec;
  std::filesystem::remove_all(s->dir, ec);
  s->pid = -1;
}

// A parity bucket confirmed at level (the load generator plays the coordinator).
Program StartParityBucket(int level) {
  Program s = StartProgram({PARITY_BUCKET_BIN}, "Connected to Blank PBs Multicast Group");
  int coordinator = OfferToBlankGroup(s, kParityEntity, 0);
  ConfirmParity(s, coordinator, kParityEntity, 0, level, 1);
  SocketClose(coordinator);
  return s;
}

// A data bucket serving bucket 0, reporting to the parity bucket when there is one.
Program StartDataBucket(bool withParity) {
  Program s = StartProgram({DATA_BUCKET_BIN, "--entity", std::to_string(kBucketEntity), "--bucket", "0", "--level", "0",
                           "--capacity", "100000000"},
                          "Data bucket ready");
  if (withParity) {
    int c = BoundUdp(BasePort(0));
    MsgDbParityList list;
    list.count = 1;
    SetWord(list.entities, (std::to_string(kParityEntity) + "|").c_str()), SetWord(list.addresses, (gIp + "|").c_str());
    LoadSendMessage(c, list, gIp.c_str(), BasePort(kBucketEntity));
    SocketClose(c);
    if (!WaitForText(s.dir + "/console.txt", "Parity buckets of the group", 5000)) exit(3);
  }
  return s;
}

// ---- The load ----

std::string Request(bool insert, int key, int port) {
  // As a client that addresses bucket 0 for the first time.
  char msg[kMessageSize];
  if (insert) {
    MsgClientInsert m;
    m.forwards = 0, m.seen = -1, m.addressed = 0, m.reserved = 20, m.key = key, m.zone = 0, m.port = port;
    SetWord(m.data, ("data-of-key-" + std::to_string(key)).c_str()), SetWord(m.flag, "T");
    SetWord(m.address, gIp.c_str());
    Format(m, msg);
  } else {
    MsgClientSearch m;
    m.forwards = 0, m.seen = -1, m.addressed = 0, m.reserved = 20, m.key = key, m.port = port;
    SetWord(m.address, gIp.c_str());
    Format(m, msg);
  }
  return std::string(msg, kMessageSize);
}

struct SenderResult {
  std::vector<int32_t> rtt;
  long answered = 0, lost = 0;
};

// Keys firstKey, firstKey + 1, ... (inserts), or keys drawn from [0, keySpace) (look-ups).
void Sender(int index, bool insert, int window, int firstKey, int keySpace, int64_t startUs, int64_t endUs,
            long maxRequests, SenderResult* r) {
  int port = kFirstClientPort + index;
  int s = BoundUdp(port);
  std::unordered_map<int, int64_t> out;
  unsigned seq = 0;
  long sent = 0;
  char buf[kMessageSize];
  r->rtt.reserve(1 << 20);
  while (ClockUs() < endUs && (maxRequests == 0 || sent < maxRequests || !out.empty())) {
    while ((int)out.size() < window && (maxRequests == 0 || sent < maxRequests)) {
      int key = insert ? firstKey + int(seq++) : int((uint64_t(seq++) * 2654435761u + unsigned(index)) % unsigned(keySpace));
      if (out.count(key)) continue;
      std::string m = Request(insert, key, port);
      out[key] = ClockUs();
      LoadSend(s, m.data(), gIp.c_str(), BasePort(kBucketEntity));
      sent++;
    }
    int n = LoadReceiveTimed(s, buf, 20);
    int64_t now = ClockUs();
    if (n > 0) {
      MsgAckAdjust ack;
      MsgSearchReply found;
      int key = 0, id = 0;
      bool ok = false;
      if (ReadMessageId(buf, &id) && id == kMsgAckWithAdjustment && Parse(buf, &ack)) ok = true, key = ack.key;
      if (!ok && id == kMsgSearchReply && Parse(buf, &found)) ok = true, key = found.key;
      auto it = ok ? out.find(key) : out.end();
      if (it != out.end()) {
        if (it->second >= startUs) {
          r->rtt.push_back(int32_t(now - it->second));
          r->answered++;
        }
        out.erase(it);
      }
    }
    for (auto it = out.begin(); it != out.end();) {
      if (now - it->second > kExpireMs * 1000) {
        if (it->second >= startUs) r->lost++;
        it = out.erase(it);
      } else {
        ++it;
      }
    }
  }
  SocketClose(s);
}

// A timed run (maxRequests 0) or a run of maxRequests per sender, from firstKey on.
Stats Run(const Options& o, bool insert, int senders, int window, int firstKey, int keySpace, long maxRequests) {
  int64_t startUs = ClockUs() + (maxRequests ? 0 : kWarmupMs * 1000);
  int64_t endUs = maxRequests ? INT64_MAX : startUs + int64_t(o.seconds) * 1000000;
  std::vector<SenderResult> results((size_t)senders);
  std::vector<std::thread> threads;
  int64_t t0 = ClockUs();
  for (int i = 0; i < senders; i++)
    threads.emplace_back(Sender, i, insert, window, firstKey + i * 100000000, keySpace, startUs, endUs, maxRequests,
                         &results[size_t(i)]);
  for (std::thread& t : threads) t.join();
  double seconds = maxRequests ? double(ClockUs() - t0) / 1e6 : o.seconds;
  Stats st;
  std::vector<int32_t> all;
  for (const SenderResult& r : results) {
    all.insert(all.end(), r.rtt.begin(), r.rtt.end());
    st.answered += r.answered;
    st.lost += r.lost;
  }
  std::sort(all.begin(), all.end());
  st.rate = double(st.answered) / seconds;
  if (!all.empty()) {
    st.p50 = Percentile(all, 50);
    st.p99 = Percentile(all, 99);
  }
  return st;
}

void Print(const char* name, const Stats& s) {
  printf("%-34s %9.0f req/s   p50 %7.1f us   p99 %8.1f us   (answered %ld, lost %ld)\n", name, s.rate, s.p50, s.p99,
         s.answered, s.lost);
  fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--serve-echo") ServeEcho();
    if (a == "--auth") o.auth = true;
    if (i + 1 >= argc) break;
    if (a == "--seconds") o.seconds = atoi(argv[++i]);
    if (a == "--senders") o.senders = atoi(argv[++i]);
    if (a == "--window") o.window = atoi(argv[++i]);
    if (a == "--records") o.records = atoi(argv[++i]);
  }
  signal(SIGPIPE, SIG_IGN);
  bool own = OwnNetwork();
  gIp = HostIp();
  printf("data bucket load: %d senders x %d outstanding, %d s per run, %s, loopback %s\n", o.senders, o.window,
         o.seconds, own ? "own network namespace" : "host network", gIp.c_str());

  // Baseline: the bare round trip.
  pid_t echo = Spawn({"/proc/self/exe", "--serve-echo"}, "", -1, -1);
  usleep(200000);
  Stats echoInsert = Run(o, true, o.senders, o.window, 0, 1, 0);
  Print("echo, insert round trip", echoInsert);
  Stats echoSearch = Run(o, false, o.senders, o.window, 0, 1000, 0);
  Print("echo, look-up round trip", echoSearch);
  Kill(echo);

  for (int level : {0, 1}) {
    Stats plain[2];  // inserts, look-ups
    for (int secret = 0; secret < (o.auth ? 2 : 1); secret++) {
      if (secret) UseFileSecret();
      Program pb = StartParityBucket(level);
      Program db = StartDataBucket(true);
      const char* with = secret ? ", file secret" : "";
      char name[64];
      Stats ins = Run(o, true, o.senders, o.window, 0, 1, 0);
      snprintf(name, sizeof name, "data bucket + PB level %d%s, inserts", level, with);
      Print(name, ins);
      // Look-ups over the keys the first sender inserted (keys 0 up to its count).
      Stats look = Run(o, false, o.senders, o.window, 0, std::max(1L, ins.answered / o.senders), 0);
      snprintf(name, sizeof name, "data bucket + PB level %d%s, look-ups", level, with);
      Print(name, look);
      printf("  vs echo: inserts %.2f, look-ups %.2f of the bare round trip's rate\n",
             echoInsert.rate > 0 ? ins.rate / echoInsert.rate : 0.0, echoSearch.rate > 0 ? look.rate / echoSearch.rate : 0.0);
      if (secret) {
        printf("  file secret vs plain: inserts %.2f, look-ups %.2f\n", plain[0].rate > 0 ? ins.rate / plain[0].rate : 0.0,
               plain[1].rate > 0 ? look.rate / plain[1].rate : 0.0);
      } else {
        plain[0] = ins, plain[1] = look;
      }
      StopProgram(&db);
      StopProgram(&pb);
      if (secret) UseNoSecret();
    }
  }

  // A bucket of o.records records (no parity bucket: only the look-up is measured), then one
  // look-up at a time.
  Program db = StartDataBucket(false);
  Stats fill = Run(o, true, 1, 64, 0, 1, o.records);
  Print("filling the bucket (inserts)", fill);
  Stats one = Run(o, false, 1, 1, 0, o.records, 0);
  char name[64];
  snprintf(name, sizeof name, "look-up at %d records, one by one", o.records);
  Print(name, one);
  Stats echoOne;
  StopProgram(&db);
  echo = Spawn({"/proc/self/exe", "--serve-echo"}, "", -1, -1);
  usleep(200000);
  echoOne = Run(o, false, 1, 1, 0, 1000, 0);
  Print("echo, one look-up at a time", echoOne);
  Kill(echo);
  printf("  look-up latency at %d records: p50 %.1f us vs %.1f us bare (%.2fx)\n", o.records, one.p50, echoOne.p50,
         echoOne.p50 > 0 ? one.p50 / echoOne.p50 : 0.0);
  return 0;
}
