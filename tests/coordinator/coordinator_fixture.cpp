/*
 * Plays a file's members around a running coordinator, in one thread. Tell sends from an entity's
 * peer, and Serve is the only place where peers are read: it answers the probes of live members
 * and queues everything else per entity in `got`. Await and Got look only in that queue, so a test
 * that waits any other way leaves probes unanswered meanwhile. MakeFile combines Start, Hello and
 * Accept into a complete file.
 */
#include "tests/coordinator/coordinator_fixture.h"

#include <signal.h>

#include <chrono>

namespace {
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

void CoordinatorTest::SetUp() {
  ProcessTest::SetUp();
  ip = HostAddress();
  blank = std::make_unique<MulticastListener>();
  ASSERT_TRUE(blank->Ok());
}

void CoordinatorTest::Start(const std::vector<std::string>& args) {
  coordArgs = args;
  coord = std::make_unique<Program>(COORDINATOR_BIN, args, home ? home->Path() : "");
  ASSERT_TRUE(coord->Started());
  ASSERT_NE(coord->WaitFor("Coordinator listening"), std::string::npos) << coord->Output();
}

void CoordinatorTest::KillAndRestart() {
  ASSERT_TRUE(home) << "a coordinator restarts in a directory kept across its runs";
  ASSERT_EQ(kill(coord->Pid(), SIGKILL), 0);
  // Waiting for the exit frees the old process's port before the new one binds it.
  ASSERT_NE(coord->WaitExit(), -1);
  coord.reset();
  Start(coordArgs);
}

FakePeer& CoordinatorTest::Peer(int entity) {
  auto& p = peers[entity];
  if (!p) p = std::make_unique<FakePeer>(entity);
  return *p;
}

void CoordinatorTest::Tell(int entity, const std::string& text) { ASSERT_TRUE(Peer(entity).Send(text, 6000, ip)); }

void CoordinatorTest::Serve(int ms) {
  int64_t end = Now() + ms;
  // The body runs at least once, so even a zero wait polls each peer.
  do {
    for (auto& [entity, peer] : peers) {
      std::string text = TextOf(peer->Receive(1));
      if (text.empty()) continue;
      std::vector<std::string> t = Tokens(text);
      // Probes, and the zero delta that a rebuild order waits behind, are answered by live members.
      bool probe = t.size() >= 2 && (t[1] == "117" || t[1] == "28" || t[1] == "24");
      // Probes are never queued, even for an entity that is not alive: they are dropped, which
      // makes it look dead, and Await cannot see them.
      if (!probe) {
        got[entity].push_back(text);
        continue;
      }
      if (!alive.count(entity)) continue;
      // With bucketOf 1 and records 7, entity 31 answers "VEK 117 5" with "VEK 118 5 31 1 1 7 0".
      // An entity without an entry reports 0.
      if (t[1] == "117" && t.size() >= 3)
        peer->Send("VEK 118 " + t[2] + " " + std::to_string(entity) + " " + std::to_string(bucketOf[entity]) + " 1 " +
                       std::to_string(records[entity]) + " 0",
                   6000, ip);
      else if (t[1] == "24" && t.size() >= 4)
        peer->Send("VEK 76 " + t[3], 6000, ip);
      else if (t[1] == "28")
        peer->Send("VEK 33 " + std::to_string(entity) + " " + std::to_string(levelOf[entity]) + " p", 6000, ip);
    }
  } while (Now() < end);
}

std::string CoordinatorTest::Await(int entity, const std::string& prefix, int ms) {
  int64_t end = Now() + ms;
  for (;;) {
    auto& list = got[entity];
    // The queue is searched before the deadline is checked, so a message already collected is
    // found even with ms 0. The oldest match is taken and the others keep their order.
    for (size_t i = 0; i < list.size(); i++) {
      if (list[i].rfind(prefix, 0) != 0) continue;
      std::string text = list[i];
      list.erase(list.begin() + (long)i);
      return text;
    }
    if (Now() >= end) return "";
    Serve(10);
  }
}

bool CoordinatorTest::Sees(const std::string& text, int ms) {
  int64_t end = Now() + ms;
  // Short waits alternate with Serve, so members go on answering probes while the console is
  // watched.
  while (coord->WaitFor(text, 1) == std::string::npos) {
    if (Now() >= end) return false;
    Serve(20);
  }
  return true;
}

bool CoordinatorTest::Got(int entity, const std::string& prefix) const {
  auto it = got.find(entity);
  if (it == got.end()) return false;
  for (const std::string& t : it->second)
    if (t.rfind(prefix, 0) == 0) return true;
  return false;
}

void CoordinatorTest::Hello(int entity, int bucket) {
  Peer(entity);
  alive.insert(entity);
  bucketOf[entity] = bucket;
  Tell(entity, "VEK 110 " + std::to_string(entity) + " " + ip + " " + std::to_string(bucket) + " 0");
}

std::string CoordinatorTest::Accept(int entity, int group, const std::string& invitationId) {
  std::string want = "VEK " + invitationId + " 0 " + ip + " " + std::to_string(entity) + " " + std::to_string(group);
  int64_t end = Now() + 8000;
  std::string seen;
  auto matches = [&](const std::string& text) {
    // "VEK 74 " is 7 characters: the rest must match exactly, while the number is compared apart
    // because 86 may stand in for 74. The size check keeps substr from throwing on an empty
    // receive.
    if (text.size() < 7 || text.substr(7) != want.substr(7)) return false;
    std::string id = text.substr(4, 2);
    return id == invitationId || (invitationId == "74" && id == "86");
  };
  while (Now() < end && !matches(seen)) {
    seen = blank->Receive(20);
    Serve(5);
  }
  EXPECT_TRUE(matches(seen)) << "last invitation: " << seen << "\n" << coord->Output();
  Peer(entity);
  std::string accept = invitationId == "94" ? "95" : "75";
  Tell(entity, "VEK " + accept + " " + ip + " " + std::to_string(entity) + " " + std::to_string(group));
  return Await(entity, invitationId == "94" ? "VEK 81 " : "VEK 13 ");
}

void CoordinatorTest::MakeFile(int buckets, int level, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"--buckets", std::to_string(buckets), "--level", std::to_string(level),
                                   "--probe-ms", "100", "--fail-ms", "1500", "--check-ms", "400"};
  args.insert(args.end(), extra.begin(), extra.end());
  Start(args);
  // Each hello waits for its assignment before the next is sent, which ties entity 30 + b to
  // bucket b.
  for (int b = 0; b < buckets; b++) {
    Hello(30 + b);
    ASSERT_NE(Await(30 + b, "VEK 111 " + std::to_string(b) + " "), "");
    bucketOf[30 + b] = b;
  }
  // Groups hold four buckets, rounded up: 5 buckets give (5 + 3) / 4 = 2 groups.
  int groups = (buckets + 3) / 4;
  int entity = 60;
  for (int g = 0; g < groups; g++) {
    // The entity number runs on across groups: with level 2, group 0 gets 60 and 61, group 1 gets
    // 62 and 63.
    for (int l = 0; l < level; l++, entity++) {
      levelOf[entity] = l;
      std::string confirmation = Accept(entity, g);
      ASSERT_NE(confirmation, "");
      alive.insert(entity);
      // A parity bucket told to create its parity says when it has (45).
      if (confirmation.find(" NULL NULL") == std::string::npos)
        Tell(entity, "VEK 45 TCP " + std::to_string(entity) + " " + std::to_string(g) + " " + std::to_string(l) + " " + ip);
    }
  }
  ASSERT_NE(coord->WaitFor("File ready"), std::string::npos) << coord->Output();
}
