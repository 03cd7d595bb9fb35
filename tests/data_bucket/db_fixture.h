// Data buckets under test with the peers they talk to: the coordinator (entity 0), a client's
// reply socket, real parity buckets, and an observer playing a parity bucket of the group that
// receives the data buckets' reports and range transfers (how a test reads a bucket's ranks).
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

constexpr int kClientReplyPort = 7100;
constexpr int kObserver = 40;   // the observer's entity (UDP at its base port, TCP at + 2)
constexpr int kRequester = 30;  // receives the parity buckets' range transfers
inline int Base(int entity) { return 6000 + 3 * entity; }

// 100 bytes: the word followed by zeros.
std::string Field(const std::string& word);

class DataBucketTest : public ProcessTest {
 protected:
  static void SetUpTestSuite();  // the coding tables, for the expected parity
  void SetUp() override;

  // Starts data_bucket --entity entity plus args; waits until it is ready and its hello (110)
  // has reached the coordinator, whose text is returned.
  std::string StartBucket(int entity, const std::vector<std::string>& args);
  Program& Bucket(int entity) { return *buckets.at(entity); }
  // A real parity bucket confirmed as entity of group at level (13 with "NULL").
  void StartParity(int entity, int group, int level);
  // 112 to a data bucket: the parity buckets by level (entity -1 for an empty level).
  void SendParityList(int bucketEntity, const std::vector<int>& entities);
  // A message from the coordinator to an entity.
  bool Order(int entity, const std::string& text) { return coordinator->Send(text, Base(entity)); }

  // Client requests to a data bucket (the client's reply socket is kClientReplyPort).
  std::string Tail() const;  // " <reply port> <reply address>"
  bool Insert(int entity, int bucket, int key, const std::string& data, int zone = 0);
  bool Update(int entity, int bucket, int key, const std::string& data, int ack, int zone = 0);
  bool Search(int entity, int bucket, int key);
  bool Delete(int entity, int bucket, int key);
  // The next reply at the client whose text starts with prefix; its tokens (none on time-out).
  std::vector<std::string> Reply(const std::string& prefix, int ms = 5000);

  // The data fields of a data bucket's ranks first..last, through 73 answered to the observer
  // (the observer must be in the bucket's parity list); false when no transfer came.
  bool BucketRanks(int entity, int first, int last, std::vector<std::string>* header, std::string* data);
  // Waits until parity bucket pb's ranks 0..n-1 hold, at its level, the parity of the given data
  // buckets' fields (bucket number -> its data fields by rank); the last range seen otherwise.
  bool WaitForParity(int pb, int level, const std::map<int, std::string>& fields, std::string* last);

  std::map<int, std::unique_ptr<Program>> buckets;
  std::map<int, std::unique_ptr<Program>> parity;
  std::unique_ptr<FakePeer> coordinator;
  std::unique_ptr<FakePeer> client;
  std::unique_ptr<FakePeer> observer;
  std::unique_ptr<BulkListener> observerBulk;
  std::unique_ptr<BulkListener> requester;
  std::string ip;
};

// Splits a transfer into its header tokens and its data by the byte count (field 2).
bool SplitTransfer(const std::string& bytes, std::vector<std::string>* header, std::string* data);
