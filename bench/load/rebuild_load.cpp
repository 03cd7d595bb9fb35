// Load generator for bucket recovery: one lost data bucket of a million records rebuilt by
// Reed-Solomon decoding (message 72) at a parity bucket of level 2. Three data buckets and the
// parity bucket of level 1 answer the slice requests (73) with header 103 over loopback TCP;
// the spare data bucket receives the rebuilt slices (101) and checks them. Loopback TCP
// bandwidth is measured in the same run as the baseline. The parity bucket runs as a separate
// process; its console goes to a file, from which the report's times are taken.
//
//   rebuild_load [--records N] [--slice S] [--server PATH]
//
// As root the run takes a network namespace of its own, so nothing else shares its loopback.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/matrix.h"
#include "bench/load/load_common.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "protocol/bulk.h"
#include "protocol/codec.h"
#include "wire/message.h"

namespace {
constexpr int kServer = 7;
constexpr int kGroup = 1;         // data buckets 4 to 7
constexpr int kFirstData = 40;    // position i is entity 40 + i; position 1 is lost
constexpr int kLevelOne = 51;     // the peer parity bucket of level 1
constexpr int kLost = 1;

struct Options {
  int records = 1000000;
  int slice = 10000;
  std::string server = PARITY_BUCKET_BIN;
};

int Bound(bool tcp, int port) {
  int s = tcp ? TcpSocket() : UdpSocket();
  if (s < 0 || !SocketBind(s, gIp.c_str(), port) || (tcp && !TcpListen(s, 16))) {
    fprintf(stderr, "cannot bind %s:%d (errno %d)\n", gIp.c_str(), port, OsLastError());
    exit(2);
  }
  return s;
}

bool SendAll(const std::string& header, const char* data, size_t n, int port) {
  int s = TcpSocket();
  bool ok = s >= 0 && TcpConnect(s, gIp.c_str(), port) && TcpSendAll(s, header.data(), header.size()) &&
            (n == 0 || TcpSendAll(s, data, n));
  if (s >= 0) SocketClose(s);
  return ok;
}

// A transfer read whole until the sender closes.
std::string ReceiveAll(int listener) {
  int c = TcpAccept(listener);
  std::string bytes;
  if (c < 0) return bytes;
  char buf[1 << 16];
  for (int n; (n = TcpReceive(c, buf, sizeof buf)) > 0;) bytes.append(buf, size_t(n));
  SocketClose(c);
  return bytes;
}

// ---- Baseline: one stream of bytes over loopback TCP ----
double LoopbackBandwidth(size_t total) {
  int listener = Bound(true, 5999);
  std::atomic<size_t> got{0};
  std::thread reader([&] {
    int c = TcpAccept(listener);
    std::vector<char> buf(1 << 20);
    for (int n; (n = TcpReceive(c, buf.data(), buf.size())) > 0;) got += size_t(n);
    SocketClose(c);
  });
  std::vector<char> block(1 << 20, 'b');
  int64_t start = ClockUs();
  int s = TcpSocket();
  TcpConnect(s, gIp.c_str(), 5999);
  for (size_t sent = 0; sent < total; sent += block.size()) TcpSendAll(s, block.data(), block.size());
  SocketClose(s);
  reader.join();
  double seconds = double(ClockUs() - start) / 1e6;
  SocketClose(listener);
  return double(got.load()) / seconds;
}

// ---- The group around the parity bucket ----
std::string Word(int position, int rank) { return "w" + std::to_string(position) + "-" + std::to_string(rank); }

struct Group {
  int records = 0;
  std::vector<uint8_t> fields[4];  // the data fields of every position, rank by rank
  std::vector<uint8_t> parity1;    // the parity fields of level 1
  void Build(int n) {
    records = n;
    for (int p = 0; p < 4; ++p) {
      fields[p].assign(size_t(n) * 100, 0);
      for (int r = 0; r < n; ++r) {
        std::string w = Word(p, r);
        memcpy(&fields[p][size_t(r) * 100], w.data(), w.size());
      }
    }
    parity1.assign(size_t(n) * 100, 0);
    for (int r = 0; r < n; ++r) {
      for (int k = 0; k < 50; ++k) {
        uint16_t s = 0;
        for (int p = 0; p < 4; ++p) s ^= GfMul(ParityMatrix[p][5], LoadSymbol(&fields[p][size_t(r) * 100 + 2 * k]));
        StoreSymbol(&parity1[size_t(r) * 100 + 2 * k], s);
      }
    }
  }
};

// A source answering slice requests from its socket until stop.
void Source(const Group& g, int entity, int position, std::atomic<bool>* stop) {
  int s = Bound(false, BasePort(entity));
  bool parity = position < 0;
  const std::vector<uint8_t>& field = parity ? g.parity1 : g.fields[position];
  char msg[kMessageSize];
  while (!*stop) {
    int n = UdpReceiveTimed(s, msg, sizeof msg, 100);
    if (n <= 0) continue;
    // A parity bucket is asked with its tag, a data bucket with its slot.
    MsgRecordRangeOfParity toParity;
    MsgRecordRangeOfData toData;
    int id = 0, first = 0, last = 0, slot = 0;
    if (!ReadMessageId(msg, &id) || id != kMsgSendRecordRange) continue;
    if (parity && Parse(msg, &toParity)) {
      first = toParity.first, last = toParity.last, slot = toParity.tag;
    } else if (!parity && Parse(msg, &toData)) {
      first = toData.first, last = toData.last, slot = toData.slot;
    } else {
      continue;
    }
    if (last >= g.records) last = g.records - 1;
    int count = last >= first ? last - first + 1 : 0;
    BulkRecordRangeHeader range;
    range.sender = entity, range.bytes = count * 100, range.fromParity = parity ? 1 : 0, range.slot = slot;
    range.records = g.records;
    char header[kBulkHeaderText];
    FormatBulkHeader(range, header);
    SendAll(header, reinterpret_cast<const char*>(field.data()) + size_t(first) * 100, size_t(count) * 100,
            BasePort(kServer) + 2);
  }
  SocketClose(s);
}

int ReportValue(const std::string& console, const std::string& label) {
  size_t at = console.rfind(label);
  return at == std::string::npos ? -1 : atoi(console.c_str() + at + label.size());
}
}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i++) {
    std::string a = argv[i];
    if (a == "--records") o.records = atoi(argv[++i]);
    if (a == "--slice") o.slice = atoi(argv[++i]);
    if (a == "--server") o.server = argv[++i];
  }
  signal(SIGPIPE, SIG_IGN);
  bool own = OwnNetwork();
  char name[260], ip[16];
  if (HostName(name, sizeof name) && ResolveIPv4(name, ip)) gIp = ip;
  BuildGfTables();
  BuildParityMatrix();
  printf("rebuild load: %d records of one lost data bucket, slices of %d, %s, loopback %s\n", o.records, o.slice,
         own ? "own network namespace" : "host network", gIp.c_str());
  Group g;
  g.Build(o.records);
  double tcp = LoopbackBandwidth(size_t(1) << 30);
  printf("loopback TCP, one stream:      %8.1f MB/s\n", tcp / 1e6);

  // The parity bucket at level 2 of group 1, told its group, with the lost position's keys.
  const char* base = getenv("REBUILD_DIR");
  std::string tmplText = std::string(base ? base : "/tmp") + "/pb-rebuild-XXXXXX";
  Program pb = StartWithConsole({o.server}, tmplText);
  std::string dir = pb.dir, console = pb.console;
  pid_t pid = pb.pid;
  auto fail = [&](const char* why) { FailProgram(pb, why); };
  int coordinator = OfferToBlankGroup(pb, kServer, kGroup);
  ConfirmParity(pb, coordinator, kServer, kGroup, 2, 8);
  char msg[kMessageSize], buf[kMessageSize];
  std::string ips = gIp + "|" + gIp + "|";
  MsgGroupLists lists;
  lists.tag = 0, lists.buckets = 8, lists.parityCount = 2;
  SetWord(lists.dbEntities, "40|41|42|43|"), SetWord(lists.pbEntities, "50|51|");
  if (!SetWord(lists.dbAddresses, (ips + ips).c_str()) || !SetWord(lists.pbAddresses, ips.c_str()))
    fail("the host's address makes the lists of message 97 too long");
  Format(lists, msg);
  UdpSendTo(coordinator, msg, kMessageSize, gIp.c_str(), BasePort(kServer));
  std::string entries;
  for (int r = 0; r < o.records; ++r) {
    entries += std::to_string(r) + " -1 " + std::to_string(r) + " " + Word(kLost, r) + "|";
  }
  BulkUpdateBufferHeader buffer;
  buffer.bucket = 4 * kGroup + kLost, buffer.bytes = int32_t(entries.size()), buffer.highestRank = o.records - 1;
  char header[kBulkHeaderText];
  FormatBulkHeader(buffer, header);
  SendAll(header, entries.data(), entries.size(), BasePort(kServer) + 2);
  if (!WaitForText(console, "Inserts and 0 Deletes", 120000)) fail("the store was not loaded");

  std::atomic<bool> stop{false};
  std::vector<std::thread> sources;
  for (int p : {0, 2, 3}) sources.emplace_back(Source, std::cref(g), kFirstData + p, p, &stop);
  sources.emplace_back(Source, std::cref(g), kLevelOne, -1, &stop);
  int spare = Bound(true, BasePort(kFirstData + kLost) + 2);
  int slices = (o.records + o.slice - 1) / o.slice;
  std::vector<std::string> received;
  std::thread spareThread([&] {
    for (int k = 0; k < slices; ++k) received.push_back(ReceiveAll(spare));
  });
  usleep(200000);
  int64_t start = ClockUs();
  // Position kLost of the group is rebuilt from three data buckets and parity level 1.
  MsgRecoverBucketsTranche order;
  order.tag = 0, order.group = kGroup, order.parityCount = 2, order.lostCount = 1, order.sliceSize = o.slice;
  SetWord(order.dbEntities, "x"), SetWord(order.dbFlags, "1011"), SetWord(order.pbEntities, "x");
  SetWord(order.pbFlags, "01"), SetWord(order.spareEntities, "x"), SetWord(order.spareAddresses, (gIp + "|").c_str());
  Format(order, msg);
  UdpSendTo(coordinator, msg, kMessageSize, gIp.c_str(), BasePort(kServer));
  if (UdpReceiveTimed(coordinator, buf, sizeof buf, 600000) <= 0) fail("no message 98");
  double seconds = double(ClockUs() - start) / 1e6;
  spareThread.join();
  stop = true;
  for (std::thread& t : sources) t.join();

  // The spare's texts against the lost bucket, rank by rank.
  size_t textBytes = 0;
  std::string expected;
  bool right = int(received.size()) == slices;
  for (int k = 0; k < slices && right; ++k) {
    const std::string& b = received[size_t(k)];
    // The header's last field runs into the text: its length tells where the text begins.
    BulkRebuiltSliceHeader slice;
    size_t at = 0;
    if (!ReadBulkTransfer(b.data(), b.size(), &slice, &at)) {
      right = false;
      break;
    }
    std::string text = b.substr(at);
    int first = slice.first;
    expected.clear();
    for (int r = first; r < first + o.slice && r < o.records; ++r) expected += std::to_string(r) + " " + Word(kLost, r) + " |";
    right = text == expected;
    textBytes += text.size();
  }
  WaitForText(console, "Processing Time:", 5000);
  std::string report = ReadAll(console);
  printf("rebuild, %d records:           %8.1f MB/s of rebuilt text (%zu bytes), %.1f MB/s of data fields, %.0f records/s\n",
         o.records, double(textBytes) / seconds / 1e6, textBytes, double(o.records) * 100 / seconds / 1e6,
         o.records / seconds);
  printf("ratio to loopback TCP:         %8.2f (rebuilt text), %.2f (data fields)\n", double(textBytes) / seconds / tcp,
         double(o.records) * 100 / seconds / tcp);
  printf("report: total %d ms, communication %d ms, processing %d ms; request to 98: %.0f ms\n",
         ReportValue(report, "Total Time:"), ReportValue(report, "Communication Time:"),
         ReportValue(report, "Processing Time:"), seconds * 1000);
  printf("spare's texts %s\n", right ? "equal the lost bucket rank by rank" : "DIFFER from the lost bucket");
  ssize_t w = write(pb.stdinFd, "\n\n\n", 3);
  (void)w;
  for (int i = 0; i < 300 && waitpid(pid, nullptr, WNOHANG) == 0; i++) usleep(10000);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return right ? 0 : 1;
}
