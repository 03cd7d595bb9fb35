// A coordinator under test with the harness playing every member: data buckets, parity
// buckets (invited through a multicast listener) and clients are fake peers at their entity
// ports. The peers in `alive` answer the presence probes (117 with 118, 28 with 33); every
// other message they receive is kept, in order, for the test to await.
#pragma once
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

class CoordinatorTest : public ProcessTest {
 protected:
  void SetUp() override;
  // Starts the coordinator with these arguments and waits for it to listen; in `home` when it is
  // set (kept across runs), else in a directory of its own.
  void Start(const std::vector<std::string>& args);
  // Kills the coordinator with SIGKILL and starts it again in its directory, same arguments.
  void KillAndRestart();
  FakePeer& Peer(int entity);
  // Sends text to the coordinator from entity's socket.
  void Tell(int entity, const std::string& text);
  // Answers probes and collects messages for ms.
  void Serve(int ms);
  // Serves until entity has received a message whose text starts with prefix; the text, or ""
  // on time-out. The message is taken out of what was collected.
  std::string Await(int entity, const std::string& prefix, int ms = 5000);
  // Serves the members until the coordinator's console shows text.
  bool Sees(const std::string& text, int ms = 8000);
  // True when entity has collected a message starting with prefix (not taken).
  bool Got(int entity, const std::string& prefix) const;
  // A blank data bucket says hello; it answers probes from now on as bucket `bucket`.
  void Hello(int entity, int bucket = -1);
  // Awaits the invitation for (group, entity offered) and accepts it; returns the confirmation.
  std::string Accept(int entity, int group, const std::string& invitationId = "74");
  // A file of `buckets` data buckets (entities 30, 31, ...) and `level` parity buckets per group
  // (entities 60, 61, ...), every member answering, the coordinator's file ready.
  void MakeFile(int buckets, int level, const std::vector<std::string>& extra = {});

  std::string ip;
  std::unique_ptr<ScratchDir> home;
  std::vector<std::string> coordArgs;
  std::unique_ptr<Program> coord;
  std::unique_ptr<MulticastListener> blank;
  std::map<int, std::unique_ptr<FakePeer>> peers;
  std::set<int> alive;
  std::map<int, int> bucketOf;  // data bucket entity -> logical number (-1 spare)
  std::map<int, int> levelOf;   // parity bucket entity -> level
  std::map<int, int> records;   // data bucket entity -> records reported
  std::map<int, std::vector<std::string>> got;
};
