// A parity bucket under test with the peers it talks to: the coordinator (entity 0), a data
// bucket, and a requester that receives bulk transfers. Enrolment, requests and the parity the
// server should hold, computed with the coding library.
#pragma once
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

constexpr int kOffered = 7;      // entity number of the invitations
constexpr int kDataBucket = 12;  // the fake data bucket's entity
constexpr int kRequester = 30;   // entity that asks for ranges (TCP at its base port + 2)
inline int Base(int entity) { return 6000 + 3 * entity; }

constexpr char kDashes[] = "\n*-------------------------------------------------------*";

// 100 bytes: the data word followed by zeros.
std::string Field(const std::string& word);
std::string Hex4(uint16_t s);

// The parity a level's bucket holds, rank by rank, as the data buckets' messages change it.
struct ParityModel {
  int level = 0;
  std::map<int, std::array<uint16_t, 50>> ranks;
  // parity(rank) += coefficient(dbNumber mod 4) * bytes (a data field or a delta).
  void Add(int rank, int dbNumber, const std::string& bytes100);
  std::string Bytes(int rank) const;  // the 100 bytes of a rank (zeros when never touched)
};

class ServerTest : public ProcessTest {
 protected:
  static void SetUpTestSuite();  // the coding tables for ParityModel
  void SetUp() override;

  // Starts parity_bucket (in dir, when given) and waits until it is in the blank group.
  void StartServer(const std::string& dir = "");
  // Multicasts an invitation and returns the acceptance the coordinator receives ("" if none).
  std::string Invite(int id, int entity, int group);
  // Invitation 74 and confirmation 13 "NULL": the server is a member at entity, group, level.
  void Enrol(int entity = kOffered, int group = 1, int level = 0);
  // Sends a text (or a whole datagram) from the data bucket to the server's base port.
  void Send(const std::string& text);
  void SendDatagram(const std::string& bytes);
  // Waits for text in the output written from now on; true when it came.
  size_t Mark() const { return server->Output().size(); }
  bool Expect(const std::string& text, size_t from, int ms = 10000);
  // Sends text and waits for line (after the send); true when it came.
  bool SendAndWait(const std::string& text, const std::string& line);
  // Message 73 for slots first..last: the header's tokens and the data of the transfer.
  bool RequestRange(int first, int last, int tag, std::vector<std::string>* header, std::string* data);
  // Waits until the range 0..ranks-1 holds the model (store changes follow their console line
  // by a moment); the last transfer's data when it does not.
  bool WaitForParity(const ParityModel& model, int ranks, std::string* last);

  std::unique_ptr<Program> server;
  std::unique_ptr<FakePeer> coordinator;
  std::unique_ptr<FakePeer> dataBucket;
  std::unique_ptr<BulkListener> requester;
  int entity = kOffered;
  std::string ip;
};
