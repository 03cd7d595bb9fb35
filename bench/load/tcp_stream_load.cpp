// The bulk-transfer baseline: one stream of bytes over loopback TCP, sent in blocks of 1 MB to a
// reader that counts them and keeps nothing. A rebuild or a creation moves its records over the
// same kind of stream; its bandwidth means something beside this one, measured in the same run.
//
//   tcp_stream_load [--mb M] [--runs R]       (as root: it takes a network namespace of its own)
//
// Each run sends M megabytes (1024 by default) on a fresh connection; the figure is the median
// of R runs (3 by default). Prints one "run" line a run and "result tcp_stream_MB_per_s V".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/load/load_common.h"
#include "platform/clock.h"
#include "platform/net.h"

namespace {
constexpr int kPort = 5999;
constexpr size_t kBlock = size_t(1) << 20;

// MB/s of one connection carrying mb megabytes, from the connect to the reader's last byte;
// -1 when the reader did not get every byte.
double OneStream(int listener, int mb) {
  size_t got = 0;
  // The reader runs to the stream's end, so joining it is waiting for the last byte.
  std::thread reader([listener, &got] {
    int c = TcpAccept(listener);
    if (c < 0) return;
    std::vector<char> buf(kBlock);
    for (int n; (n = TcpReceive(c, buf.data(), buf.size())) > 0;) got += size_t(n);
    SocketClose(c);
  });
  std::vector<char> block(kBlock, 'b');
  int64_t start = ClockUs();
  int s = TcpSocket();
  bool ok = s >= 0 && TcpConnect(s, gIp.c_str(), kPort);
  for (int i = 0; ok && i < mb; i++) ok = TcpSendAll(s, block.data(), block.size());
  if (s >= 0) SocketClose(s);
  if (!ok) {
    // The reader may still wait in its accept: the run ends here.
    printf("tcp_stream_load: the stream broke off (errno %d)\n", OsLastError());
    exit(3);
  }
  reader.join();
  double seconds = double(ClockUs() - start) / 1e6;
  if (!ok || got != size_t(mb) * kBlock) return -1;
  return double(got) / seconds / 1e6;
}
}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  int mb = 1024, runs = 3;
  for (int i = 1; i + 1 < argc; i++) {
    if (!strcmp(argv[i], "--mb")) mb = std::max(1, atoi(argv[++i]));
    else if (!strcmp(argv[i], "--runs")) runs = std::max(1, atoi(argv[++i]));
  }
  bool own = OwnNetwork();
  gIp = HostIp();
  printf("tcp stream: %d MB a run, %d runs, %s, loopback %s\n", mb, runs, own ? "own network namespace" : "host network",
         gIp.c_str());
  int listener = TcpSocket();
  if (listener < 0 || !SocketBind(listener, gIp.c_str(), kPort) || !TcpListen(listener, 4)) {
    printf("tcp_stream_load: cannot listen on %s:%d (errno %d)\n", gIp.c_str(), kPort, OsLastError());
    return 2;
  }
  std::vector<double> rates;
  for (int r = 0; r < runs; r++) {
    double rate = OneStream(listener, mb);
    if (rate < 0) {
      printf("tcp_stream_load: run %d lost bytes\n", r + 1);
      return 3;
    }
    printf("run tcp_stream_MB_per_s %.1f\n", rate);
    rates.push_back(rate);
  }
  SocketClose(listener);
  std::sort(rates.begin(), rates.end());
  printf("result tcp_stream_MB_per_s %.1f\n", rates[rates.size() / 2]);
  return 0;
}
