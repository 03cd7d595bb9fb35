// A parity bucket confirmed with a creation, and the data buckets of its group played by fake
// peers: each receives the server's datagrams at its entity's base port and sends its contents
// over TCP as a data bucket does. What the store should hold is computed with the coding
// library from the buckets' records.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "tests/runtime/server_fixture.h"

// The fake data buckets' entity numbers, by position (away from the fixture's own peers).
constexpr int kBucketEntity[4] = {40, 41, 42, 43};

struct FakeBucket {
  int dbNumber = 0;
  std::vector<std::pair<int, std::string>> records;  // by rank: key (-1 = none) and data word
  std::unique_ptr<FakePeer> peer;
};

class CreationTest : public ServerTest {
 protected:
  // The data buckets of group g present in a file of n (4 g + i < n), with records[i].
  void MakeBuckets(int g, int n, const std::vector<std::vector<std::pair<int, std::string>>>& records);
  // The server (in dir, or a new directory), invited into group g and confirmed by message 13
  // with its data buckets.
  void StartAndConfirm(int g, int level, int n, int sliceSize, const std::string& dir = "");
  // The lists of the present buckets: "40|41|" and "ip|ip|".
  std::string EntityList() const;
  std::string AddressList() const;
  // "key data|" for ranks [from, from + count) of a bucket (as far as it has them).
  std::string Contents(const FakeBucket& b, int from = 0, int count = 1 << 30) const;
  // Header 104 and the whole contents; in one send() or the header alone first.
  bool SendWhole(const FakeBucket& b, bool oneSend = false);
  // The parity and keys the store must hold for ranks [0, ranks) given the buckets' records
  // (only the ranks in onlyRanks, when given): parity compared through message 73, keys through the listing.
  void ExpectStore(int ranks, const std::vector<int>& onlyRanks = {});
  // Keys of slots [0, ranks) as the listing prints them.
  std::vector<std::array<int, 4>> ListedKeys(int ranks);
  // Datagrams a bucket received from now on whose text starts with prefix, within ms.
  std::vector<std::string> Received(FakeBucket& b, const std::string& prefix, int ms);

  int group = 0;
  int level = 0;
  FakeBucket buckets[4];
  bool present[4] = {};
};
