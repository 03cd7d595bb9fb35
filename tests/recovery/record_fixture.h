// A parity bucket of group 1 (data buckets 4 to 7) under test for record recovery: records
// put into its store by messages 23, a client that receives the replies, and the orders of
// the coordinator (31, 61, 58, 62) as texts.
#pragma once
#include <string>

#include "tests/runtime/server_fixture.h"

constexpr int kClientPort = 7100;

class RecordTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (HasFatalFailure()) return;
    client = std::make_unique<FakePeer>(ip, kClientPort);
    ASSERT_TRUE(client->Ok());
  }
  // Starts and enrols the server at level; the model follows its parity.
  void StartAt(int level) {
    StartServer();
    Enrol(kOffered, 1, level);
    model.level = level;
  }
  // Message 23 from data bucket db; the record's field joins the model.
  void Insert(int db, int rank, int key, const std::string& word) {
    Send("VEK 23 " + std::to_string(db) + " " + std::to_string(rank) + " " + std::to_string(key) + " " + word +
         " 0 0");
    model.Add(rank, db, Field(word));
  }
  // Waits until the store holds the model for ranks 0..ranks-1.
  void Settle(int ranks) {
    std::string got;
    ASSERT_TRUE(WaitForParity(model, ranks, &got)) << server->Output();
  }
  std::string Order31(int key, int db, int parityCount, const std::string& dbFlags, const std::string& pbFlags,
                      int port = kClientPort) const {
    return "VEK 31 0 " + std::to_string(parityCount) + " x " + dbFlags + " x " + pbFlags + " " + std::to_string(db) +
           " " + std::to_string(key) + " " + std::to_string(port) + " " + ip;
  }
  std::string Order61(int key, int db, const std::string& dbFlags, int port = kClientPort) const {
    return "VEK 61 0 x " + dbFlags + " " + std::to_string(db) + " " + std::to_string(key) + " " +
           std::to_string(port) + " " + ip;
  }
  // The reply the client receives ("" when none comes).
  std::string Reply(int ms = 5000) { return TextOf(client->Receive(ms)); }

  std::unique_ptr<FakePeer> client;
  ParityModel model;
};

constexpr char kRecoveryEnd[] = "\n*--------------------------------------------------------------*";
