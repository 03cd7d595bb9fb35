// Load generator for the parity bucket's request path: delta updates (message 24) with their
// acknowledgement (76), sent from several data bucket sockets at once over loopback, measured
// against two bare UDP echo servers in the same run: one that answers on its receiving thread
// and one that passes each datagram through the server's own five-worker queue. The servers
// run as separate processes; the parity bucket's console goes to a file.
//
//   update_load [--seconds S] [--senders N] [--window W] [--ranks R] [--server PATH] [--parity-only]
//               [--auth] [--rounds R]
//
// --auth: the parity bucket is measured plain and with a file secret (every datagram of the
// senders, the fake coordinator and the bucket sealed and checked: the senders pay what the data
// buckets pay), R rounds taken in turns, medians printed, and the ratio of the two. The echo
// baselines stay plain: they are the network's cost.
//
// As root the run takes a network namespace of its own, so nothing else shares its loopback.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include <vector>

#include "bench/load/load_common.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "protocol/codec.h"
#include "wire/message.h"

namespace {
constexpr int kServerEntity = 7;  // the parity bucket (and the echo servers) listen here
constexpr int kFirstSender = 100;  // sender i is data bucket entity 100 + i
constexpr int kExpireMs = 200;     // an update not acknowledged by then is counted lost
constexpr int kWarmupMs = 500;

struct Options {
  int seconds = 5;
  int senders = 8;
  int window = 4;
  int ranks = 1000;
  std::string server = PARITY_BUCKET_BIN;
  bool echoes = true;  // --parity-only skips the baselines (for profiling the server alone)
  bool auth = false;
  int rounds = 1;
};

struct Stats {
  double rate = 0;
  double p50 = 0, p99 = 0;  // microseconds
  long acked = 0, lost = 0;
};

// ---- The echo servers: parse the update as the parity bucket does, answer 76 with its key. ----

void Answer(int out, const char* msg) {
  MsgParityDelta update;
  int id = 0;
  if (!HasPrefix(msg) || !ReadMessageId(msg, &id) || id != kMsgParityDelta || !Parse(msg, &update)) return;
  MsgAckUpdate ack;
  ack.key = update.key;
  char reply[kMessageSize];
  Format(ack, reply);
  UdpSendTo(out, reply, kMessageSize, update.address, BasePort(update.entity));
}

[[noreturn]] void ServeEcho(bool queued) {
  int in = BoundUdp(BasePort(kServerEntity));
  int out = BoundUdp(BasePort(kServerEntity) + 1);
  if (queued) ServeThroughQueue(in, out, Answer);
  char buf[kMessageSize];
  for (;;) {
    int n = UdpReceive(in, buf, sizeof buf);
    if (n <= 0) continue;
    if (n < kMessageSize) memset(buf + n, 0, size_t(kMessageSize - n));
    Answer(out, buf);
  }
}

// ---- The load ----

std::string UpdateMessage(int rank, int key, int dbNumber, int entity, const uint8_t delta[kRecordSize]) {
  MsgParityDelta update;
  update.rank = rank, update.key = key, update.bucket = dbNumber, update.ack = 1, update.entity = entity;
  SetWord(update.address, gIp.c_str());
  memcpy(update.delta, delta, kRecordSize);
  char msg[kMessageSize];
  Format(update, msg);
  return std::string(msg, kMessageSize);
}

struct SenderResult {
  std::vector<int32_t> rtt;  // microseconds, measured part only
  long acked = 0, lost = 0;
};

void Sender(int index, const Options& o, int port, int64_t startUs, int64_t endUs, SenderResult* r) {
  int entity = kFirstSender + index;
  int s = BoundUdp(BasePort(entity));
  struct Outstanding {
    int key;
    int64_t sentUs;
  };
  std::vector<Outstanding> out;
  uint8_t delta[kRecordSize];
  for (int k = 0; k < kRecordSize; k++) delta[k] = uint8_t(k * 31 + index);
  unsigned seq = 0;
  char buf[kMessageSize];
  r->rtt.reserve(1 << 20);
  while (ClockUs() < endUs) {
    while ((int)out.size() < o.window) {
      int key = index * 10000000 + int(seq++ % 10000000);
      int rank = int((seq * 2654435761u) % unsigned(o.ranks));
      std::string m = UpdateMessage(rank, key, 4 + index % 4, entity, delta);
      out.push_back({key, ClockUs()});
      LoadSend(s, m.data(), gIp.c_str(), port);
    }
    int n = LoadReceiveTimed(s, buf, 20);
    int64_t now = ClockUs();
    if (n > 0) {
      MsgAckUpdate ack;
      int id = 0;
      if (ReadMessageId(buf, &id) && id == kMsgAckUpdateParityRecord && Parse(buf, &ack)) {
        for (size_t i = 0; i < out.size(); i++) {
          if (out[i].key != ack.key) continue;
          if (out[i].sentUs >= startUs) {
            r->rtt.push_back(int32_t(now - out[i].sentUs));
            r->acked++;
          }
          out.erase(out.begin() + long(i));
          break;
        }
      }
    }
    for (size_t i = 0; i < out.size();) {
      if (now - out[i].sentUs > kExpireMs * 1000) {
        if (out[i].sentUs >= startUs) r->lost++;
        out.erase(out.begin() + long(i));
      } else {
        i++;
      }
    }
  }
  SocketClose(s);
}

Stats RunLoad(const Options& o, int port) {
  int64_t startUs = ClockUs() + kWarmupMs * 1000;
  int64_t endUs = startUs + int64_t(o.seconds) * 1000000;
  std::vector<SenderResult> results(size_t(o.senders));
  std::vector<std::thread> threads;
  for (int i = 0; i < o.senders; i++) threads.emplace_back(Sender, i, std::cref(o), port, startUs, endUs, &results[size_t(i)]);
  for (std::thread& t : threads) t.join();
  Stats st;
  std::vector<int32_t> all;
  for (const SenderResult& r : results) {
    all.insert(all.end(), r.rtt.begin(), r.rtt.end());
    st.acked += r.acked;
    st.lost += r.lost;
  }
  std::sort(all.begin(), all.end());
  st.rate = double(st.acked) / o.seconds;
  if (!all.empty()) {
    st.p50 = Percentile(all, 50);
    st.p99 = Percentile(all, 99);
  }
  return st;
}

void Print(const char* name, const Stats& s) {
  printf("%-28s %10.0f updates/s   p50 %7.1f us   p99 %7.1f us   (acked %ld, lost %ld)\n", name, s.rate, s.p50,
         s.p99, s.acked, s.lost);
}

Stats MeasureEcho(const Options& o, bool queued) {
  pid_t pid = Spawn({"/proc/self/exe", queued ? "--serve-echo-queued" : "--serve-echo"}, "", -1, -1);
  // The echo answers as soon as it is bound: probe until it does.
  int probe = BoundUdp(BasePort(kFirstSender + 999));
  uint8_t delta[kRecordSize] = {};
  std::string m = UpdateMessage(0, 1, 4, kFirstSender + 999, delta);
  char buf[kMessageSize];
  for (int i = 0; i < 500; i++) {
    UdpSendTo(probe, m.data(), m.size(), gIp.c_str(), BasePort(kServerEntity));
    if (UdpReceiveTimed(probe, buf, sizeof buf, 10) > 0) break;
  }
  SocketClose(probe);
  Stats s = RunLoad(o, BasePort(kServerEntity));
  Kill(pid);
  return s;
}

// Starts the parity bucket in a fresh directory, enrols it (fake coordinator) and fills ranks.
pid_t StartParityBucket(const Options& o, std::string* dir, int* stdinFd) {
  Program p = StartWithConsole({o.server}, "/tmp/pb-load-XXXXXX");
  *dir = p.dir;
  *stdinFd = p.stdinFd;
  int coordinator = OfferToBlankGroup(p, kServerEntity, 1);
  ConfirmParity(p, coordinator, kServerEntity, 1, 1, 4);
  char msg[kMessageSize], buf[kMessageSize];
  // One record per rank from each of the four positions, so that every update finds its record.
  int db = BoundUdp(BasePort(kFirstSender + 998));
  for (int rank = 0; rank < o.ranks; rank++) {
    for (int pos = 0; pos < 4; pos++) {
      MsgParityInsert insert;
      insert.bucket = 4 + pos, insert.rank = rank, insert.key = rank * 4 + pos;
      SetWord(insert.data, ("rank" + std::to_string(rank) + "-" + std::to_string(pos)).c_str());
      Format(insert, msg);
      LoadSend(db, msg, gIp.c_str(), BasePort(kServerEntity));
    }
    if (rank % 50 == 49) usleep(2000);  // stay within the socket's buffer
  }
  uint8_t delta[kRecordSize] = {};
  std::string m = UpdateMessage(0, 424242, 4, kFirstSender + 998, delta);
  LoadSend(db, m.data(), gIp.c_str(), BasePort(kServerEntity));
  LoadReceiveTimed(db, buf, 10000);
  SocketClose(db);
  SocketClose(coordinator);
  return p.pid;
}

Stats MeasureParityBucket(const Options& o, long* consoleBytes, std::string* dir) {
  int stdinFd;
  pid_t pid = StartParityBucket(o, dir, &stdinFd);
  struct stat before;
  stat((*dir + "/console.txt").c_str(), &before);
  Stats s = RunLoad(o, BasePort(kServerEntity));
  struct stat after;
  stat((*dir + "/console.txt").c_str(), &after);
  *consoleBytes = long(after.st_size - before.st_size);
  ssize_t w = write(stdinFd, "\n\n\n", 3);
  (void)w;
  for (int i = 0; i < 500 && waitpid(pid, nullptr, WNOHANG) == 0; i++) usleep(10000);
  Kill(pid);
  close(stdinFd);
  return s;
}
}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--serve-echo") ServeEcho(false);
    if (a == "--serve-echo-queued") ServeEcho(true);
    if (a == "--parity-only") o.echoes = false;
    if (a == "--auth") o.auth = true;
    if (i + 1 >= argc) break;
    if (a == "--seconds") o.seconds = atoi(argv[++i]);
    if (a == "--senders") o.senders = atoi(argv[++i]);
    if (a == "--window") o.window = atoi(argv[++i]);
    if (a == "--ranks") o.ranks = atoi(argv[++i]);
    if (a == "--server") o.server = argv[++i];
    if (a == "--rounds") o.rounds = std::max(1, atoi(argv[++i]));
  }
  signal(SIGPIPE, SIG_IGN);
  bool own = OwnNetwork();
  gIp = HostIp();
  printf("update load: %d senders x %d outstanding, %d s each, %d ranks, %s, loopback %s\n", o.senders, o.window,
         o.seconds, o.ranks, own ? "own network namespace" : "host network", gIp.c_str());
  Stats none, queued;
  if (o.echoes) {
    none = MeasureEcho(o, false);
    Print("echo, on its receive thread", none);
    queued = MeasureEcho(o, true);
    Print("echo, five-worker queue", queued);
  }
  long consoleBytes = 0;
  std::string dir;
  Stats pb, sealed;
  if (!o.auth) {
    pb = MeasureParityBucket(o, &consoleBytes, &dir);
    Print("parity bucket (console file)", pb);
  } else {
    // Plain and sealed in turns, so that both see the same load of the machine.
    std::vector<Stats> runs[2];
    for (int r = 0; r < o.rounds; r++) {
      for (int secret = 0; secret < 2; secret++) {
        if (secret) UseFileSecret();
        long bytes = 0;
        std::string d;
        runs[secret].push_back(MeasureParityBucket(o, &bytes, &d));
        if (secret) UseNoSecret();
        else consoleBytes = bytes;
        std::error_code ec;
        std::filesystem::remove_all(d, ec);
        if (o.rounds > 1) Print(secret ? "  round, with the secret" : "  round, plain", runs[secret].back());
      }
    }
    auto median = [](std::vector<Stats> v) {
      std::sort(v.begin(), v.end(), [](const Stats& a, const Stats& b) { return a.rate < b.rate; });
      Stats m = v[v.size() / 2];
      std::vector<double> p50;
      for (const Stats& x : v) p50.push_back(x.p50);
      std::sort(p50.begin(), p50.end());
      m.p50 = p50[p50.size() / 2];
      return m;
    };
    pb = median(runs[0]);
    sealed = median(runs[1]);
    Print("parity bucket (console file)", pb);
    Print("parity bucket, file secret", sealed);
    printf("file secret vs plain: rate %.2f, p50 %.2fx\n", pb.rate > 0 ? sealed.rate / pb.rate : 0.0,
           pb.p50 > 0 ? sealed.p50 / pb.p50 : 0.0);
  }
  printf("console: %.0f bytes per update written to a file\n", pb.acked ? double(consoleBytes) / double(pb.acked) : 0.0);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (!o.echoes) return 0;
  printf("rate vs echo: %.2f of the queued echo, %.2f of the bare echo; p50 vs echo: %.2fx queued, %.2fx bare\n",
         queued.rate > 0 ? pb.rate / queued.rate : 0.0, none.rate > 0 ? pb.rate / none.rate : 0.0,
         queued.p50 > 0 ? pb.p50 / queued.p50 : 0.0, none.p50 > 0 ? pb.p50 / none.p50 : 0.0);
  return 0;
}
