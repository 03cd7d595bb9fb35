// A parity bucket of group 2 (data buckets 8 to 11) under test for bucket recovery, with the
// group played around it: the data buckets' records (loaded into the store by update buffers),
// sources that answer slice requests (message 73) over TCP with header 103, spares that
// receive the rebuilt slices (header 101), and the coordinator.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/runtime/server_fixture.h"

constexpr int kGroup = 2;
constexpr int kFirstDataEntity = 40;  // position i is entity 40 + i
constexpr int kLevelOneEntity = 50;   // the peer parity bucket of level 1

// The records of the group: per position, rank -> word; the key of (position, rank) is
// 1000 * position + rank.
struct GroupData {
  std::map<int, std::string> words[4];
  static int Key(int position, int rank) { return 1000 * position + rank; }
  std::string Field(int position, int rank) const;  // 100 bytes, zeros where no record
  std::string ParityField(int level, int rank) const;
  // What a spare must receive for a lost position: "key word |" for ranks 0..maxRank.
  std::string RebuiltText(int position, int maxRank) const;
};

// One member that answers slice requests: a data bucket (by position) or a parity bucket (by
// level), from a thread of its own.
class SliceSource {
 public:
  SliceSource(const GroupData& data, int entity, bool parity, int column, int count, const std::string& serverIp,
              int serverEntity);
  ~SliceSource();
  // The rules below are set by the test while the source's thread answers: under m_.
  void IgnoreSliceFrom(int first) {
    std::lock_guard<std::mutex> l(m_);
    ignore_.insert(first);
  }
  // Keeps silent on the first n requests of the slice from first, then answers (a lost request).
  void IgnoreFirstAsksOf(int first, int n) {
    std::lock_guard<std::mutex> l(m_);
    ignoreFirst_[first] = n;
  }
  // Before its real answer to the slice from first, an answer of one field more than asked.
  void OversizeSliceFrom(int first) {
    std::lock_guard<std::mutex> l(m_);
    oversize_.insert(first);
  }
  std::vector<std::pair<int, int>> Requests();  // (first, last) of every 73 received
  int Received(const std::string& prefix) {  // messages received whose text starts with prefix
    std::lock_guard<std::mutex> l(m_);
    int n = 0;
    for (const std::string& t : texts_) n += t.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // Answers every message whose text starts with prefix by sending the server each of replies
  // (400-byte datagrams, as they are).
  void ReplyTo(const std::string& prefix, const std::vector<std::string>& replies) {
    std::lock_guard<std::mutex> l(m_);
    replies_.push_back({prefix, replies});
  }

 private:
  void Run();
  const GroupData& data_;
  FakePeer peer_;
  bool parity_;
  int column_, count_;
  std::string ip_;
  int serverEntity_;
  std::set<int> ignore_, oversize_;
  std::map<int, int> ignoreFirst_;
  std::vector<std::pair<std::string, std::vector<std::string>>> replies_;
  std::vector<std::string> texts_;
  std::mutex m_;
  std::vector<std::pair<int, int>> requests_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One member that answers record queries (message 16): a data bucket with message 17 (its
// record of the key), a parity bucket with message 60 (its parity field of the rank).
class RankSource {
 public:
  RankSource(const GroupData& data, int entity, bool parity, int column, int serverEntity);
  ~RankSource();
  // The rules below are set by the test while the source's thread answers: under rulesLock_.
  void IgnoreRank(int rank) {
    std::lock_guard<std::mutex> l(rulesLock_);
    ignore_.insert(rank);
  }
  // Keeps silent on the first n queries of rank, then answers (a lost query or answer).
  void IgnoreFirstAsksOf(int rank, int n) {
    std::lock_guard<std::mutex> l(rulesLock_);
    ignoreFirst_[rank] = n;
  }
  // Before its answer of rank + 1, sends the answer of rank again (a late answer).
  void RepeatBefore(int rank) {
    std::lock_guard<std::mutex> l(rulesLock_);
    repeat_.insert(rank);
  }
  int Asked() const { return asked_; }

 private:
  void Run();
  void Answer(int slot, int rank);
  const GroupData& data_;
  FakePeer peer_;
  bool parity_;
  int column_, serverEntity_;
  std::mutex rulesLock_;
  std::set<int> ignore_, repeat_;
  std::map<int, int> ignoreFirst_;
  std::atomic<int> asked_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Message 50 as a spare data bucket receives it: rank -> (key, text).
std::map<int, std::pair<int, std::string>> RebuiltRecords(FakePeer* spare, int quietMs);

class BucketTest : public ServerTest {
 protected:
  // Starts the server at level 0 of group 2, tells it the group (message 97: data buckets
  // 40..43, parity buckets 7 and 50) and loads every position's records with an update buffer.
  void StartGroup(int parityCount = 2);
  // The spare of a lost position (its entity is the lost bucket's) receives n transfers: their
  // texts joined in the order of their first ranks, and the first ranks.
  bool SpareTexts(BulkListener* spare, int n, std::string* joined, std::vector<int>* firsts);
  std::string Order72(const std::string& dbFlags, const std::string& pbFlags, int parityCount, int slice,
                      const std::string& spares) const;

  GroupData data;
  std::vector<std::unique_ptr<SliceSource>> sources;
};
