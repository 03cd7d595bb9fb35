// Addressing at scale, without a network: the client's own image functions and the data bucket's
// own forwarding check on files of 10,000 and 100,000 buckets, with many clients. Each simulated
// bucket knows only its own level, as a data bucket does; a request goes where the client's image
// sends it and on where the bucket's check sends it, and the client adjusts its image from what
// message 11 carries (the bucket it addressed, the level of the first bucket reached).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/addressing_model.h"

namespace {
struct Client {
  ImageLevels image{0, 0};
  int forwards = 0;  // over its requests so far
};

// One request of a client for key, as the buckets pass it on; false (with a failure) when it
// does not end at the bucket that holds the key within kMaxForwards forwards.
bool Request(const SimFile& f, Client* c, int32_t key, int* forwardsOut) {
  int addressed = ImageAddress(c->image, key);
  SimPath p = Walk(f, addressed, key);
  if (p.astray && p.next < 0) {
    ADD_FAILURE() << "key " << key << " addressed to bucket " << addressed << " of a file of " << f.Buckets();
    return false;
  }
  if (p.astray) {
    ADD_FAILURE() << "key " << key << " from bucket " << addressed << ": forward " << p.forwards + 1 << " to "
                  << p.next << " in a file of " << f.Buckets();
    return false;
  }
  int at = p.at, forwards = p.forwards, seen = p.seen;
  // The bucket that holds key: c mod 2^i, or c mod 2^(i+1) where that bucket has split already.
  uint64_t pattern = (uint32_t)key;
  int holder = (int)(pattern % (1ull << f.state.level));
  if (holder < f.state.split) holder = (int)(pattern % (2ull << f.state.level));
  if (at != holder) {
    ADD_FAILURE() << "key " << key << " served by bucket " << at << ", held by " << holder;
    return false;
  }
  if (forwards > 0) {
    ImageLevels before = c->image;
    c->image = AdjustedImage(addressed, seen);
    if (Extent(c->image) < Extent(before) || Extent(c->image) > f.Buckets()) {
      ADD_FAILURE() << "image went from " << Extent(before) << " to " << Extent(c->image) << " buckets in a file of "
                    << f.Buckets();
      return false;
    }
  }
  c->forwards += forwards;
  *forwardsOut = forwards;
  return true;
}

int32_t NextKey(std::mt19937* rng) { return (int32_t)(*rng)(); }  // the whole 32-bit pattern

TEST(AddressingAtScale, NewClientsOfABigFileReachEveryKeyInTwoForwardsAndTheirImagesConverge) {
  struct Case {
    int buckets;
    int clients, requests;  // each client's requests, all of them checked
  } cases[] = {{10000, 200, 2000}, {100000, 200, 2000}};
  // Of the last quarter of the requests, at most one in this many is forwarded (about one in
  // 500 to 1,000 is, with these seeds).
  constexpr int kTailShare = 100;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.buckets) + " buckets");
    SimFile f = FileOf(k.buckets);
    ASSERT_EQ(Extent(f.state), k.buckets);
    std::mt19937 rng(k.buckets);
    std::vector<Client> clients(k.clients);
    int64_t tailForwarded = 0, tail = 0;
    // Round robin over the clients: the file is the same for all, each image its own.
    for (int r = 0; r < k.requests; r++) {
      for (Client& c : clients) {
        int forwards = 0;
        ASSERT_TRUE(Request(f, &c, NextKey(&rng), &forwards));
        if (r >= k.requests * 3 / 4) tail++, tailForwarded += forwards > 0;
      }
    }
    EXPECT_LE(tailForwarded * kTailShare, tail) << tailForwarded << " of the last " << tail << " forwarded";
    // A client that goes on reaches the file's own image, and is then never forwarded again.
    for (int i = 0; i < 4; i++) {
      Client& c = clients[i];
      int forwards = 0;
      for (int r = 0; r < 20 * k.buckets && Extent(c.image) != k.buckets; r++)
        ASSERT_TRUE(Request(f, &c, NextKey(&rng), &forwards));
      ASSERT_EQ(Extent(c.image), k.buckets) << "client " << i << " after " << 20 * k.buckets << " more requests";
      int before = c.forwards;
      for (int r = 0; r < 1000; r++) ASSERT_TRUE(Request(f, &c, NextKey(&rng), &forwards));
      EXPECT_EQ(c.forwards, before) << "client " << i << " forwarded with the file's own image";
    }
  }
}

TEST(AddressingAtScale, ClientsOfAGrowingFileReachEveryKeyInTwoForwards) {
  // The file grows from one bucket while its clients insert: one split each `every` requests.
  struct Case {
    int buckets, clients, every;
  } cases[] = {{10000, 100, 3}, {100000, 1000, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.buckets) + " buckets");
    SimFile f;
    std::mt19937 rng(k.buckets + 1);
    std::vector<Client> clients(k.clients);
    int64_t requests = 0, forwarded = 0, twice = 0;
    while (f.Buckets() < k.buckets) {
      for (Client& c : clients) {
        int forwards = 0;
        ASSERT_TRUE(Request(f, &c, NextKey(&rng), &forwards));
        forwarded += forwards > 0;
        twice += forwards == 2;
        if (++requests % k.every == 0 && f.Buckets() < k.buckets) f.Split();
      }
    }
    // Both kinds of forward happen: the checks above saw the paths that matter.
    EXPECT_GT(forwarded, 0);
    EXPECT_GT(twice, 0);
  }
}
}  // namespace
