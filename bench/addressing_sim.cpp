// Addressing at scale, simulated in one process: many clients on files of 10,000 and 100,000
// buckets, through the client's own image functions (sdds_client/hashing.h) and the data
// bucket's own forwarding check (data_bucket/hashing.h); no network. Prints the forwards per
// request over each client's life, per file size, for a file that is there when the clients
// come and for one that grows under them, and how long a client's image takes to become the
// file's own.
//
//   build/ci/bench/addressing_sim [--clients C] [--requests R] [--window W] [--every K] [--seed S]
//
// --every K: the growing file splits once every K requests of all its clients together (4 by
// default: a file that grows as fast as its clients write; a bucket of capacity 1000 splits
// about every 700 inserts).
// --window W: each client has W requests in flight, addressed from the same image, and their
// answers adjust the image in a random order (the bulk insert's way); 1 by default.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench/addressing_model.h"

namespace {
struct Settings {
  int clients = 1000;
  int requests = 10000;  // per client, for the files that are there from the start
  int window = 1;
  unsigned seed = 1;
  int converging = 100;  // clients run on until their image is the file's
  int every = 4;         // requests of all clients together per split of a growing file
};

// What message 11 brings back: the bucket addressed, the level of the first bucket reached
// (-1 when not forwarded), and the forwards; -1 forwards when the request went astray.
struct Answer {
  int addressed, seen, forwards;
};

Answer Deliver(const SimFile& f, int addressed, int32_t key) {
  SimPath p = Walk(f, addressed, key);
  if (p.astray || p.at != ImageAddress(f.state, key)) return Answer{addressed, -1, -1};
  return Answer{addressed, p.seen, p.forwards};
}

// Forwards per request over a span of requests.
struct Tally {
  int64_t requests = 0, forwarded = 0, twice = 0, forwards = 0, astray = 0;
  void Add(int n) {
    requests++;
    if (n < 0) {
      astray++;
      return;
    }
    forwarded += n > 0;
    twice += n == 2;
    forwards += n;
  }
  void Print(const char* span) const {
    double n = requests > 0 ? (double)requests : 1.0;
    printf("  %-22s %10lld  %9.4f  %8.3f %%  %8.4f %%  %lld\n", span, (long long)requests, forwards / n,
           100.0 * forwarded / n, 100.0 * twice / n, (long long)astray);
  }
};

struct Client {
  ImageLevels image{0, 0};
  std::vector<Answer> pending;
};

// One round of a client: W requests from its image, then their answers in a random order.
void Round(const SimFile& f, Client* c, int window, std::mt19937* rng, Tally* t) {
  c->pending.clear();
  for (int w = 0; w < window; w++) {
    int32_t key = (int32_t)(*rng)();
    Answer a = Deliver(f, ImageAddress(c->image, key), key);
    t->Add(a.forwards);
    if (a.forwards > 0) c->pending.push_back(a);
  }
  for (size_t i = c->pending.size(); i > 1; i--) std::swap(c->pending[i - 1], c->pending[(*rng)() % i]);
  for (const Answer& a : c->pending) c->image = AdjustedImage(a.addressed, a.seen);
}

void Header(const char* first) {
  printf("  %-22s %10s  %9s  %10s  %10s  %s\n", first, "requests", "fwd/req", "forwarded", "twice", "astray");
}

// New clients on a file of `buckets`: the forwards by the rank of a request in its client's life.
void StaticFile(const Settings& s, int buckets, std::mt19937* rng) {
  SimFile f = FileOf(buckets);
  printf("\nfile of %d buckets (level %d, split pointer %d), %d new clients, %d requests each\n", buckets,
         f.state.level, f.state.split, s.clients, s.requests);
  Header("requests of a client");
  std::vector<Client> clients(s.clients);
  int rounds = (s.requests + s.window - 1) / s.window;
  int done = 0;  // rounds of every client
  for (int64_t upper = 1; done < rounds; upper *= 10) {
    Tally t;
    int64_t from = (int64_t)done * s.window + 1;
    int until = (int)std::min<int64_t>(rounds, (upper + s.window - 1) / s.window);
    for (; done < until; done++)
      for (Client& c : clients) Round(f, &c, s.window, rng, &t);
    if (t.requests == 0) continue;
    char span[48];
    snprintf(span, sizeof span, "%lld to %lld", (long long)from, (long long)done * s.window);
    t.Print(span);
  }
  int at = 0;
  for (const Client& c : clients) at += Extent(c.image) == buckets;
  printf("  images that are the file's own after %d requests: %d of %d\n", rounds * s.window, at, s.clients);
  // The first clients go on until their image is the file's.
  std::vector<int64_t> until;
  for (int i = 0; i < s.converging && i < s.clients; i++) {
    Client c;
    int64_t r = 0;
    Tally t;
    while (Extent(c.image) != buckets && r < 1000LL * buckets) Round(f, &c, s.window, rng, &t), r += s.window;
    until.push_back(r);
  }
  std::sort(until.begin(), until.end());
  if (!until.empty())
    printf("  requests until a new client's image is the file's (%zu clients): median %lld, max %lld\n",
           until.size(), (long long)until[until.size() / 2], (long long)until.back());
}

// The file grows from one bucket to `buckets` while the clients insert, one split every `every`
// requests of all clients together: the forwards by the size of the file when they were made.
void GrowingFile(const Settings& s, int buckets, std::mt19937* rng) {
  const int every = s.every;
  printf("\nfile growing from 1 to %d buckets, %d clients, one split every %d requests\n", buckets, s.clients, every);
  Header("buckets of the file");
  SimFile f;
  std::vector<Client> clients(s.clients);
  Tally t;
  int from = 1;
  int64_t upper = 10, requests = 0;
  for (size_t i = 0; f.Buckets() < buckets; i = (i + 1) % clients.size()) {
    Round(f, &clients[i], s.window, rng, &t);
    for (requests += s.window; requests >= every && f.Buckets() < buckets; requests -= every) f.Split();
    if (f.Buckets() >= upper || f.Buckets() == buckets) {
      char span[48];
      snprintf(span, sizeof span, "%d to %d", from, f.Buckets());
      t.Print(span);
      t = Tally();
      from = f.Buckets();
      while (upper <= from) upper *= 10;
    }
  }
}

bool ReadNumber(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; i++) {
    long v = 0;
    bool ok = i + 1 < argc;
    if (ok && strcmp(argv[i], "--clients") == 0) ok = ReadNumber(argv[++i], 1, 100000, &v), s.clients = (int)v;
    else if (ok && strcmp(argv[i], "--requests") == 0) ok = ReadNumber(argv[++i], 1, 10000000, &v), s.requests = (int)v;
    else if (ok && strcmp(argv[i], "--window") == 0) ok = ReadNumber(argv[++i], 1, 1000, &v), s.window = (int)v;
    else if (ok && strcmp(argv[i], "--every") == 0) ok = ReadNumber(argv[++i], 1, 1000000, &v), s.every = (int)v;
    else if (ok && strcmp(argv[i], "--seed") == 0) ok = ReadNumber(argv[++i], 0, 1L << 31, &v), s.seed = (unsigned)v;
    else ok = false;
    if (!ok) {
      fprintf(stderr, "usage: addressing_sim [--clients C] [--requests R] [--window W] [--every K] [--seed S]\n");
      return 2;
    }
  }
  printf("addressing simulation: seed %u, window %d (the client's image functions and the data bucket's\n"
         "forwarding check, no network; fwd/req: forwards per request; forwarded, twice: requests forwarded at\n"
         "least once, twice; astray: requests that did not reach their bucket in %d forwards)\n",
         s.seed, s.window, kMaxForwards);
  std::mt19937 rng(s.seed);
  StaticFile(s, 10000, &rng);
  StaticFile(s, 100000, &rng);
  GrowingFile(s, 10000, &rng);
  GrowingFile(s, 100000, &rng);
  return 0;
}
