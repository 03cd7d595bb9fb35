// The group lists that message 97 fills (read in-process through the dispatcher) and the
// presence probe answered over the network.
#include <cstring>
#include <string>
#include <vector>

#include "parity_bucket/base/group_lists.h"
#include "parity_bucket/base/server_state.h"
#include "parity_bucket/runtime/dispatcher.h"
#include "platform/console.h"
#include "tests/runtime/server_fixture.h"
#include "wire/message.h"

namespace {
struct Member {
  int entity;
  std::string ip;
  bool operator==(const Member&) const = default;
};

std::vector<Member> Snapshot(GroupMember (*get)(int)) {
  std::vector<Member> v;
  for (int i = 0; i < 4; i++) {
    GroupMember m = get(i);
    v.push_back({m.NumEntity, m.IPaddress});
  }
  return v;
}

void PrintTo(const Member& m, std::ostream* os) { *os << m.entity << "@" << m.ip; }

// Runs one message through the dispatcher as a worker would; the console lines it printed.
std::string Dispatch(const std::string& text) {
  char msg[kMessageSize] = {};
  memcpy(msg, text.data(), std::min(text.size(), sizeof msg - 1));
  std::string lines;
  ConsoleCaptureForTests(&lines);
  TraiterRequete(msg);
  ConsoleCaptureForTests(nullptr);
  return lines;
}

const Member kAbsent = {-1, ""};

struct ListsCase {
  const char* name;
  int group;
  std::string text;
  std::vector<Member> dbs, pbs;  // empty: the message is refused and the lists stay
};

const ListsCase kListsCases[] = {
    {"WholeGroupZero", 0, "VEK 97 0 4 3 12|15|18|21| 10.0.0.1|10.0.0.2|10.0.0.3|10.0.0.4| 30|31|32| 10.0.1.1|10.0.1.2|10.0.1.3|",
     {{12, "10.0.0.1"}, {15, "10.0.0.2"}, {18, "10.0.0.3"}, {21, "10.0.0.4"}},
     {{30, "10.0.1.1"}, {31, "10.0.1.2"}, {32, "10.0.1.3"}, kAbsent}},
    // Six data buckets: group 1 holds 4 and 5 only; no parity bucket listed.
    {"GroupOneOfSix", 1, "VEK 97 0 6 0 40|41| 10.0.0.5|10.0.0.6| NULL NULL",
     {{40, "10.0.0.5"}, {41, "10.0.0.6"}, kAbsent, kAbsent}, {kAbsent, kAbsent, kAbsent, kAbsent}},
    // Items beyond what the counts take are not read.
    {"ExtraItemsIgnored", 1, "VEK 97 0 5 1 40|41| 10.0.0.5|junk 30|31| 10.0.1.1|",
     {{40, "10.0.0.5"}, kAbsent, kAbsent, kAbsent}, {{30, "10.0.1.1"}, kAbsent, kAbsent, kAbsent}},
    {"ItemWithoutBar", 0, "VEK 97 0 2 0 12|15 a|b| x y", {}, {}},
    {"EntityNotANumber", 0, "VEK 97 0 2 0 12|x5| a|b| x y", {}, {}},
    {"EntityWithoutPorts", 0, "VEK 97 0 1 0 99999| a| x y", {}, {}},
    {"AddressTooLong", 0, "VEK 97 0 1 0 12| 1234567890123456| x y", {}, {}},
    {"EmptyAddress", 0, "VEK 97 0 2 0 12|15| a|| x y", {}, {}},
    {"TooFewAddresses", 0, "VEK 97 0 2 0 12|15| a| x y", {}, {}},
    {"FiveParityBuckets", 0, "VEK 97 0 1 5 12| a| 1|2|3|4|5| a|b|c|d|e|", {}, {}},
    {"BadParityList", 0, "VEK 97 0 1 2 12| a| 30| a|b|", {}, {}},
};

void PrintTo(const ListsCase& c, std::ostream* os) { *os << c.name; }

class GroupLists : public ::testing::TestWithParam<ListsCase> {};

TEST_P(GroupLists, NinetySevenFillsBothListsOrChangesNothing) {
  const ListsCase& c = GetParam();
  GroupNumber.store(c.group);
  // What an earlier message left: a refused message must keep it.
  Dispatch("VEK 97 0 4 1 1|2|3|4| 9.9.9.1|9.9.9.2|9.9.9.3|9.9.9.4| 5| 9.9.9.5|");
  GroupNumber.store(c.group);
  std::vector<Member> dbsBefore = Snapshot(DataBucketMember), pbsBefore = Snapshot(ParityBucketMember);
  std::string lines = Dispatch(c.text);
  if (c.dbs.empty()) {
    EXPECT_EQ(lines.rfind("\nMessage refused, ", 0), 0u) << lines;
    EXPECT_EQ(lines.find('\n', 1), std::string::npos) << lines;
    EXPECT_EQ(Snapshot(DataBucketMember), dbsBefore);
    EXPECT_EQ(Snapshot(ParityBucketMember), pbsBefore);
  } else {
    EXPECT_EQ(lines, "");
    EXPECT_EQ(Snapshot(DataBucketMember), c.dbs);
    EXPECT_EQ(Snapshot(ParityBucketMember), c.pbs);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GroupLists, ::testing::ValuesIn(kListsCases),
                         [](const auto& p) { return std::string(p.param.name); });

class Presence : public ServerTest {};

TEST_F(Presence, TwentyEightIsAnsweredByThirtyThreeEndingInP) {
  StartServer();
  Enrol(kOffered, 1, 2);
  ASSERT_TRUE(coordinator->Send("VEK 28 5 anything", Base(entity)));
  EXPECT_EQ(TextOf(coordinator->ReceiveStarting("VEK 33", 5000)), "VEK 33 7 2 p");
}
}  // namespace
