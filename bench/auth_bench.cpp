// The file secret's cost per 400-byte datagram: the seal a sender adds (AuthSealDatagram) and
// the check a receiver makes (AuthOpenDatagram), beside the same two calls in plain mode (a copy
// of the message each), measured in the same run.
//   ./auth_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// Argument: 1 with the secret, 0 plain (the baseline).
#include <benchmark/benchmark.h>

#include <cstring>

#include "platform/net.h"
#include "wire/auth.h"
#include "wire/message.h"

namespace {

const uint8_t kKey[32] = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                          16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

void UseMode(bool secret) {
  if (secret) {
    if (!AuthUseKey(kKey, sizeof kKey)) abort();
  } else {
    AuthUsePlain();
  }
}

void Message(char msg[kMessageSize]) {
  memset(msg, 0, kMessageSize);
  for (int i = 0; i < kMessageSize; i++) msg[i] = char('A' + i % 26);
}

NetPeer Peer() {
  NetPeer p;
  p.ip[0] = 127, p.ip[1] = 0, p.ip[2] = 0, p.ip[3] = 1;
  p.port = 6001;
  return p;
}

// A sender's part: the bytes that go on the wire for one message.
void BM_SealDatagram(benchmark::State& state) {
  UseMode(state.range(0) != 0);
  char msg[kMessageSize], wire[kSealedDatagramSize];
  Message(msg);
  for (auto _ : state) {
    msg[0]++;
    int n = AuthSealDatagram(msg, wire);
    if (n == 0) state.SkipWithError("seal failed");
    benchmark::DoNotOptimize(wire);
  }
  AuthUsePlain();
}
BENCHMARK(BM_SealDatagram)->ArgName("secret")->Arg(0)->Arg(1);

// A receiver's part: one datagram checked and taken. Each is sealed outside the timed part
// (a counter is taken once, so the same bytes would be refused the second time).
void BM_OpenDatagram(benchmark::State& state) {
  UseMode(state.range(0) != 0);
  constexpr int kBatch = 256;
  static char wire[kBatch][kSealedDatagramSize];
  int len[kBatch];
  char msg[kMessageSize], got[kMessageSize];
  Message(msg);
  NetPeer from = Peer();
  int i = kBatch;
  for (auto _ : state) {
    if (i == kBatch) {
      state.PauseTiming();
      for (int j = 0; j < kBatch; j++) {
        msg[0]++;
        len[j] = AuthSealDatagram(msg, wire[j]);
      }
      i = 0;
      state.ResumeTiming();
    }
    if (!AuthOpenDatagram(wire[i], len[i], from, got)) state.SkipWithError("open refused");
    benchmark::DoNotOptimize(got);
    i++;
  }
  AuthUsePlain();
}
BENCHMARK(BM_OpenDatagram)->ArgName("secret")->Arg(0)->Arg(1);

// Both ends of one hop: seal then open, the cost a datagram adds to a request's path.
void BM_SealAndOpenDatagram(benchmark::State& state) {
  UseMode(state.range(0) != 0);
  char msg[kMessageSize], wire[kSealedDatagramSize], got[kMessageSize];
  Message(msg);
  NetPeer from = Peer();
  for (auto _ : state) {
    msg[0]++;
    int n = AuthSealDatagram(msg, wire);
    if (!AuthOpenDatagram(wire, n, from, got)) state.SkipWithError("open refused");
    benchmark::DoNotOptimize(got);
  }
  AuthUsePlain();
}
BENCHMARK(BM_SealAndOpenDatagram)->ArgName("secret")->Arg(0)->Arg(1);

// A receiver's part for a datagram whose seal is forged: what a flood of them costs.
void BM_OpenForgedDatagram(benchmark::State& state) {
  UseMode(true);
  char msg[kMessageSize], wire[kSealedDatagramSize], got[kMessageSize];
  Message(msg);
  int n = AuthSealDatagram(msg, wire);
  wire[kSealedDatagramSize - 1] ^= 1;
  NetPeer from = Peer();
  for (auto _ : state) {
    wire[0]++;
    benchmark::DoNotOptimize(AuthOpenDatagram(wire, n, from, got));
  }
  AuthUsePlain();
}
BENCHMARK(BM_OpenForgedDatagram);

}  // namespace

BENCHMARK_MAIN();
