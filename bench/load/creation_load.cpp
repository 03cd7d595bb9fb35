// Load generator for parity creation: four data buckets of 100,000 records each, played by
// threads of this process over loopback, build a parity bucket's store by whole buckets (one
// transfer 104 each) and by slices (transfers 105 of 1,000 and of 10,000 ranks). The baseline,
// measured in the same run: the same transfers, byte for byte, sent over loopback TCP to a
// receiver that only writes them into mapped files. The parity bucket runs as a separate
// process with its console in a file; its own report tells processing from communication.
//
//   creation_load [--records N] [--runs R] [--level L] [--server PATH]
//
// As root the run takes a network namespace of its own, so nothing else shares its loopback.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "protocol/bulk.h"
#include "protocol/codec.h"
#include "wire/delivery.h"
#include "wire/message.h"

namespace {
constexpr int kServerEntity = 7;
constexpr int kFirstBucket = 10;  // data bucket i (position i of group 0) is entity 10 + i
constexpr int kSinkEntity = 60;    // the baseline receiver's TCP port: 6000 + 3 * 60 + 2

struct Options {
  int records = 100000;
  int runs = 3;
  int level = 1;
  std::string server = PARITY_BUCKET_BIN;
};

// ---- The data buckets' records and transfers ----

struct Bucket {
  std::vector<std::string> entries;  // "key data|" by rank
};

std::vector<Bucket> MakeBuckets(int records) {
  std::mt19937 rng(7);
  std::vector<Bucket> b(4);
  for (int i = 0; i < 4; i++) {
    b[i].entries.reserve(size_t(records));
    for (int r = 0; r < records; r++) {
      int len = 20 + int(rng() % 60);  // data words of 20 to 79 characters
      std::string e = std::to_string(i * 10000000 + r) + " ";
      for (int k = 0; k < len; k++) e += char('a' + rng() % 26);
      b[i].entries.push_back(e + "|");
    }
  }
  return b;
}

// Header and data of the transfer of ranks [first, first + count) (header 104 when whole).
std::string Transfer(const Bucket& b, int dbNumber, int first, int count, bool whole) {
  std::string data;
  int end = std::min<int>(int(b.entries.size()), first + count);
  for (int r = first; r < end; r++) data += b.entries[size_t(r)];
  if (whole) {
    BulkWholeContentsHeader h;
    h.bucket = dbNumber, h.bytes = int32_t(data.size()), h.highestRank = int32_t(b.entries.size()) - 1;
    return BulkHeaderText(h) + data;
  }
  // The ranks of the slice are left 0: the parity bucket reads neither.
  BulkSliceContentsHeader h;
  h.bucket = dbNumber, h.bytes = int32_t(data.size()), h.records = int32_t(b.entries.size());
  return BulkHeaderText(h) + data;
}

void SendTransfer(const std::string& t, int entity) {
  int s = TcpSocket();
  if (s < 0 || !TcpConnect(s, gIp.c_str(), BasePort(entity) + 2) || !TcpSendAll(s, t.data(), t.size()))
    fprintf(stderr, "a transfer to %d failed (errno %d)\n", entity, OsLastError());
  SocketClose(s);
}

// ---- The baseline: every transfer read whole into a mapped file, nothing parsed ----

struct Sink {
  int listener = -1;
  std::atomic<long> bytes{0};
  std::atomic<int> transfers{0};
  std::thread thread;
};

void RunSink(Sink* k) {
  for (;;) {
    int c = TcpAccept(k->listener);
    if (c < 0) return;
    // The first read brings the header, whose byte count sizes the file (as the parity bucket's
    // transfer file is sized); the rest goes straight from the socket into the mapped file.
    char head[kBulkHeaderText];
    int got = TcpReceive(c, head, sizeof head);
    if (got <= 0) {
      SocketClose(c);
      continue;
    }
    int32_t count = 0;
    if (!BulkByteCount(head, size_t(got), &count) || count < 0) count = 0;
    size_t cap = size_t(count) + sizeof head;
    int fd = open("/tmp/creation-sink.dat", O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, off_t(cap)) != 0) exit(2);
    char* view = static_cast<char*>(mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    memcpy(view, head, size_t(got));
    size_t n = size_t(got);
    while (n < cap) {
      int r = TcpReceive(c, view + n, cap - n);
      if (r <= 0) break;
      n += size_t(r);
    }
    munmap(view, cap);
    close(fd);
    SocketClose(c);
    k->bytes += long(n);
    k->transfers++;
  }
}

// The same transfers as a creation: each bucket sends its own in order, the four side by side.
double MeasureBaseline(const std::vector<std::vector<std::string>>& perBucket) {
  Sink k;
  k.listener = TcpSocket();
  if (!SocketBind(k.listener, gIp.c_str(), BasePort(kSinkEntity) + 2) || !TcpListen(k.listener, 1024)) exit(2);
  k.thread = std::thread(RunSink, &k);
  // Senders finish before their transfers are read: the backlog holds every connection of a run.
  int total = 0;
  for (const auto& v : perBucket) total += int(v.size());
  int64_t start = ClockUs();
  std::vector<std::thread> senders;
  for (const auto& v : perBucket) {
    senders.emplace_back([&v] {
      for (const std::string& t : v) SendTransfer(t, kSinkEntity);
    });
  }
  for (std::thread& t : senders) t.join();
  while (k.transfers.load() < total) usleep(100);
  double seconds = double(ClockUs() - start) / 1e6;
  shutdown(k.listener, SHUT_RDWR);
  SocketClose(k.listener);
  k.thread.join();
  unlink("/tmp/creation-sink.dat");
  return seconds;
}

// ---- A creation at a parity bucket ----

struct CreationRun {
  double seconds = 0;
  int processingMs = -1, communicationMs = -1;
};

// Each data bucket answers 18 with its whole contents and 44 with the slice asked.
void ServeBucket(int i, const Bucket* b, std::atomic<bool>* stop) {
  int s = BoundUdp(BasePort(kFirstBucket + i));
  char buf[kMessageSize];
  while (!stop->load()) {
    int n = UdpReceiveTimed(s, buf, sizeof buf, 50);
    if (n <= 0) continue;
    if (n < kMessageSize) memset(buf + n, 0, size_t(kMessageSize - n));
    // The asks come numbered: taken once each, and confirmed as a data bucket does, or the
    // parity bucket's window to this bucket fills and every later ask waits on a resend.
    if (DeliveryScreen(buf)) continue;
    MsgSendSliceOfData slice;
    int id = 0;
    if (!ReadMessageId(buf, &id)) continue;
    if (id == kMsgSendWholeContents) {
      SendTransfer(Transfer(*b, i, 0, int(b->entries.size()), true), kServerEntity);
    } else if (id == kMsgSendSlice && Parse(buf, &slice)) {
      SendTransfer(Transfer(*b, i, slice.first, slice.last - slice.first + 1, false), kServerEntity);
    }
    DeliveryApplied(buf);
  }
  SocketClose(s);
}

int ReportField(const std::string& console, const std::string& label) {
  size_t at = console.rfind(label);
  return at == std::string::npos ? -1 : atoi(console.c_str() + at + label.size());
}

CreationRun MeasureCreation(const Options& o, const std::vector<Bucket>& buckets, int sliceSize) {
  Program p = StartWithConsole({o.server}, "/tmp/pb-creation-XXXXXX");
  std::string dir = p.dir, console = p.console;
  pid_t pid = p.pid;
  int coordinator = OfferToBlankGroup(p, kServerEntity, 0);
  char msg[kMessageSize], buf[kMessageSize];
  std::atomic<bool> stop{false};
  std::vector<std::thread> servers;
  for (int i = 0; i < 4; i++) servers.emplace_back(ServeBucket, i, &buckets[size_t(i)], &stop);
  std::string entities, addresses;
  for (int i = 0; i < 4; i++) {
    entities += std::to_string(kFirstBucket + i) + "|";
    addresses += gIp + "|";
  }
  // The entity list holds four three-digit numbers; the address list four of at most 15
  // characters only when they are short: loopback addresses are.
  MsgConfirmNewParity confirm;
  confirm.entity = kServerEntity, confirm.group = 0, confirm.level = o.level, confirm.buckets = 4;
  confirm.sliceSize = sliceSize;
  SetWord(confirm.entities, entities.c_str()), SetWord(confirm.addresses, addresses.c_str());
  Format(confirm, msg);
  int64_t start = ClockUs();
  UdpSendTo(coordinator, msg, kMessageSize, gIp.c_str(), BasePort(kServerEntity));
  CreationRun run;
  for (;;) {  // message 45 ends the creation
    int n = UdpReceiveTimed(coordinator, buf, sizeof buf, 120000);
    if (n <= 0) {
      fprintf(stderr, "no message 45: the creation did not end\n%s\n", ReadAll(console).substr(0, 4000).c_str());
      break;
    }
    int id = 0;
    if (ReadMessageId(buf, &id) && id == kMsgParityCreated) {
      run.seconds = double(ClockUs() - start) / 1e6;
      break;
    }
  }
  stop = true;
  for (std::thread& t : servers) t.join();
  const char* processing = sliceSize == 0 ? "\n Processing Time:    " : "\nProcess Time ";
  const char* communication = sliceSize == 0 ? "\n Communication Time: " : "\nCom   Time ";
  WaitForText(console, communication, 5000);
  std::string text = ReadAll(console);
  run.processingMs = ReportField(text, processing);
  run.communicationMs = ReportField(text, communication);
  if (text.find("Failed") != std::string::npos || text.find("Time out") != std::string::npos)
    fprintf(stderr, "the creation reported a failure:\n%s\n", text.substr(text.size() > 3000 ? text.size() - 3000 : 0).c_str());
  Kill(pid);
  SocketClose(coordinator);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return run;
}

template <class T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end(), [](const T& a, const T& b) { return a.seconds < b.seconds; });
  return v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i++) {
    std::string a = argv[i];
    if (a == "--records") o.records = atoi(argv[++i]);
    if (a == "--runs") o.runs = atoi(argv[++i]);
    if (a == "--level") o.level = atoi(argv[++i]);
    if (a == "--server") o.server = argv[++i];
  }
  signal(SIGPIPE, SIG_IGN);
  bool own = OwnNetwork();
  gIp = HostIp();
  static std::atomic<int> confirmations{UdpSocket()};  // where the played buckets' 119 leave from
  DeliveryStart(&confirmations);
  std::vector<Bucket> buckets = MakeBuckets(o.records);
  long bytes = 0;
  for (const Bucket& b : buckets)
    for (const std::string& e : b.entries) bytes += long(e.size());
  double records = 4.0 * o.records;
  printf("creation load: 4 data buckets x %d records (%.1f MB of entries), level %d, median of %d runs, %s, loopback %s\n",
         o.records, double(bytes) / 1e6, o.level, o.runs, own ? "own network namespace" : "host network", gIp.c_str());
  printf("%-44s %8s %12s %7s   %s\n", "", "seconds", "records/s", "ratio", "server's own report");
  for (int sliceSize : {0, 10000, 1000}) {
    std::vector<std::vector<std::string>> transfers(4);
    for (int i = 0; i < 4; i++) {
      if (sliceSize == 0) {
        transfers[size_t(i)].push_back(Transfer(buckets[size_t(i)], i, 0, o.records, true));
      } else {
        for (int first = 0; first < o.records; first += sliceSize)
          transfers[size_t(i)].push_back(Transfer(buckets[size_t(i)], i, first, sliceSize, false));
      }
    }
    std::vector<double> base;
    std::vector<CreationRun> runs;
    for (int r = 0; r < o.runs; r++) {
      base.push_back(MeasureBaseline(transfers));
      runs.push_back(MeasureCreation(o, buckets, sliceSize));
    }
    std::sort(base.begin(), base.end());
    double b = base[base.size() / 2];
    CreationRun c = Median(runs);
    std::string name = sliceSize == 0 ? "whole buckets" : "slices of " + std::to_string(sliceSize);
    printf("%-44s %8.3f %12.0f %7s\n", ("baseline, " + name + " (TCP into mmap)").c_str(), b, records / b, "1.00");
    printf("%-44s %8.3f %12.0f %7.2f   processing %d ms, communication %d ms\n", ("creation, " + name).c_str(), c.seconds,
           c.seconds > 0 ? records / c.seconds : 0.0, b > 0 ? c.seconds / b : 0.0, c.processingMs, c.communicationMs);
  }
  return 0;
}
