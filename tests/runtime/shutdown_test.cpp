// Stopping the server: the operator's two characters while blank and while enrolled, the lines
// of the listeners, sockets and workers, and a restart in the same directory.
#include <signal.h>
#include <unistd.h>

#include "tests/runtime/server_fixture.h"

namespace {
class Shutdown : public ServerTest {};

TEST_F(Shutdown, ABlankServerFailsToCloseItsTwoSocketsAndEndsAfterOneMoreKey) {
  StartServer();
  size_t from = Mark();
  ASSERT_TRUE(server->Type("\n"));
  ASSERT_TRUE(server->Type("\n"));
  std::string closeError = "\nSocket close error - " + std::to_string(ProgramNotSocketError()) + "\n";
  ASSERT_TRUE(Expect("\nServeur OFF" + closeError + closeError + "\n\nPress Enter...\n", from))
      << server->Output();
  EXPECT_TRUE(server->Running());
  ASSERT_TRUE(server->Type("\n"));
  EXPECT_EQ(server->WaitExit(10000), 0) << server->Output();
  EXPECT_EQ(server->Output().find("Thread d'Ecoute Off"), std::string::npos);
  EXPECT_EQ(server->Output().find("Worker", from), std::string::npos);
}

TEST_F(Shutdown, AnEnrolledServerStopsItsListenersAtOnceAndItsWorkersCountThemselvesOut) {
  StartServer();
  Enrol();
  size_t from = Mark();
  ASSERT_TRUE(server->Type("q\n"));
  ASSERT_TRUE(Expect("\nServeur OFF", from)) << server->Output();
  // The workers count themselves out while the server waits for its last key: the join that
  // would stop them comes only after that key, which is typed once all five lines are there.
  for (int n = 5; n >= 1; n--) {
    EXPECT_TRUE(Expect("\nWorker Threads stop : " + std::to_string(n), from, 30000)) << n << server->Output();
  }
  ASSERT_TRUE(Expect("\n\nPress Enter...\n", from));
  // Both listeners were stopped, between the two lines (a worker that wakes meanwhile may print
  // its line among them).
  std::string stopping = server->Output().substr(from, server->Output().find("\n\nPress Enter", from) - from);
  size_t first = stopping.find("\nThread d'Ecoute Off ...");
  ASSERT_NE(first, std::string::npos) << stopping;
  EXPECT_NE(stopping.find("\nThread d'Ecoute Off ...", first + 1), std::string::npos) << stopping;
  EXPECT_LT(stopping.find("\nServeur OFF"), first);
  ASSERT_TRUE(server->Type("\n"));
  EXPECT_EQ(server->WaitExit(10000), 0) << server->Output();
  std::string tail = server->Output().substr(from);
  EXPECT_EQ(tail.find("Socket close error"), std::string::npos) << tail;
  for (int n = 5; n >= 1; n--) EXPECT_EQ(server->Count("\nWorker Threads stop : " + std::to_string(n)), 1);
}

// A service: its standard input at its end is no operator, and SIGTERM or SIGINT run the
// operator's shutdown, with the same lines and no key to wait for.
struct SignalCase {
  const char* name;
  int signal;
  bool enrolled;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }
class ShutdownBySignal : public ServerTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(ShutdownBySignal, RunsTheOperatorsShutdownAndExitsZero) {
  const SignalCase& c = GetParam();
  // Windows has no SIGTERM: Wine ends a Windows program at once on it, with no console event
  // to catch (SIGINT reaches it as Ctrl+C).
  if (c.signal == SIGTERM && ProgramsAreWindows()) GTEST_SKIP() << "SIGTERM ends a program under Wine uncaught";
  StartServer();
  if (c.enrolled) Enrol();
  server->CloseStdin();
  server->Drain(500);
  ASSERT_TRUE(server->Running()) << "the end of standard input stopped it\n" << server->Output();
  size_t from = Mark();
  ASSERT_EQ(kill(server->Pid(), c.signal), 0);
  EXPECT_EQ(server->WaitExit(10000), 0) << server->Output();
  std::string tail = server->Output().substr(from);
  EXPECT_NE(tail.find("\nServeur OFF"), std::string::npos) << tail;
  EXPECT_EQ(tail.find("Press Enter"), std::string::npos) << tail;
  if (c.enrolled) {
    EXPECT_EQ(server->Count("\nThread d'Ecoute Off ..."), 2) << tail;
    for (int n = 5; n >= 1; n--) EXPECT_EQ(server->Count("\nWorker Threads stop : " + std::to_string(n)), 1) << tail;
  } else {
    EXPECT_EQ(server->Count("\nSocket close error - " + std::to_string(ProgramNotSocketError()) + "\n"), 2) << tail;
  }
}

const SignalCase kSignalCases[] = {
    {"TermWhileEnrolled", SIGTERM, true},
    {"IntWhileBlank", SIGINT, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, ShutdownBySignal, ::testing::ValuesIn(kSignalCases),
                         [](const ::testing::TestParamInfo<SignalCase>& p) { return p.param.name; });

// A server whose files did not open keeps no parity: it says it will not join, never accepts
// an invitation, and exits non-zero.
TEST_F(Shutdown, WithoutItsStoreOrItsTableTheServerJoinsNoGroupAndExitsNonZero) {
  for (bool tableTaken : {false, true}) {
    SCOPED_TRACE(tableTaken ? "Serveurs.txt held by another server" : "fournis.bkt damaged");
    Program first(PARITY_BUCKET_BIN);
    ASSERT_NE(first.WaitFor("\tbb05\t\n\t\n"), std::string::npos);
    std::string dir = first.Dir();
    std::unique_ptr<Program> other;
    if (!tableTaken) {
      first.Type("\n\n\n");
      ASSERT_EQ(first.WaitExit(), 0);
      FILE* f = fopen((dir + "/fournis.bkt").c_str(), "r+b");
      ASSERT_NE(f, nullptr);
      int32_t size = 12345;
      fwrite(&size, sizeof size, 1, f);
      fclose(f);
    }
    Program second(PARITY_BUCKET_BIN, dir);
    second.CloseStdin();
    EXPECT_NE(second.WaitFor("\n\n probleme d'ouverture de fichiers\n No store: this parity bucket will not join the "
                             "blank parity buckets"),
              std::string::npos)
        << second.Output();
    EXPECT_EQ(second.WaitExit(10000), 1) << second.Output();
    EXPECT_EQ(second.Output().find("Blank PBs Multicast Group"), std::string::npos) << second.Output();
  }
}

// The next start knows whether the last run ended by its shutdown: after a kill an update may
// have been cut half-way, which no resend repairs.
TEST_F(Shutdown, ARestartAfterAKillSaysTheStoreWasNotClosedAndAfterAShutdownSaysNothing) {
  const char kUnclean[] = "\n The store was not closed by its shutdown";
  struct Case {
    const char* how;
    int signal;  // 0: the operator's characters
    bool unclean;
  } cases[] = {{"operator", 0, false}, {"SIGTERM", SIGTERM, false}, {"SIGKILL", SIGKILL, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    if (c.signal == SIGTERM && ProgramsAreWindows()) continue;  // uncaught under Wine, as a kill
    ScratchDir scratch;
    const std::string& dir = scratch.Path();
    ASSERT_NE(dir, "");
    StartServer(dir);
    EXPECT_EQ(server->Output().find(kUnclean), std::string::npos) << "a new store";
    if (c.signal == 0) {
      server->Type("\n\n\n");
    } else {
      kill(server->Pid(), c.signal);
    }
    server->WaitExit(10000);
    ASSERT_TRUE(WaitUntilLockable(dir + "/Serveurs.txt"));
    StartServer(dir);
    EXPECT_EQ(server->Output().find(kUnclean) != std::string::npos, c.unclean) << server->Output();
    server.reset();  // before its directory goes
  }
}

TEST_F(Shutdown, ARestartInTheSameDirectoryKeepsTheStore) {
  ScratchDir scratch;
  const std::string& dir = scratch.Path();
  ASSERT_NE(dir, "");
  ParityModel model;
  model.level = 1;
  {
    StartServer(dir);
    Enrol(kOffered, 1, 1);
    Send("VEK 23 5 0 42 kept-across 0 0");
    model.Add(0, 5, Field("kept-across"));
    std::string got;
    ASSERT_TRUE(WaitForParity(model, 1, &got));
    server->Type("\n\n\n");
    EXPECT_EQ(server->WaitExit(10000), 0) << server->Output();
  }
  StartServer(dir);
  Enrol(kOffered, 1, 1);
  EXPECT_TRUE(SendAndWait("VEK 1", "\n   0\t-1\t42\t-1\t-1\t")) << server->Output();
  std::string got;
  EXPECT_TRUE(WaitForParity(model, 1, &got));
  // The record is found by its rank: an update applies to it.
  size_t from = Mark();
  std::string delta = Field("kept-across");
  for (char& c : delta) c ^= 0x5A;
  SendDatagram(WithPayload("VEK 24 0 42 5 1 12 " + ip, delta));
  model.Add(0, 5, delta);
  EXPECT_EQ(TextOf(dataBucket->Receive(10000)), "VEK 76 42");
  EXPECT_TRUE(WaitForParity(model, 1, &got));
  EXPECT_EQ(server->Output().find("non-existant", from), std::string::npos);
  server.reset();  // before its directory goes
}
// A store left by a killed run holds parity of a place this run has not been given. Kept by a
// confirmation without creation (the coordinator gives the member its old place back), it is
// cleared when the server becomes a spare: the parity it receives rank by rank would otherwise
// sit beside records of ranks the lost member no longer held.
TEST_F(Shutdown, AKilledRunsStoreIsKeptForItsOldPlaceAndClearedForASpare) {
  struct Case {
    const char* how;
    bool spare;
  } cases[] = {{"13 without creation", false}, {"81", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ScratchDir scratch;
    const std::string& dir = scratch.Path();
    ASSERT_NE(dir, "");
    StartServer(dir);
    Enrol(kOffered, 1, 1);
    ASSERT_TRUE(SendAndWait("VEK 23 5 3 777003 left-behind 0 0", "\n Insert PR: VEK 23 5 3 777003"));
    ASSERT_TRUE(SendAndWait("VEK 1", "	777003	")) << server->Output();
    kill(server->Pid(), SIGKILL);
    server->WaitExit(10000);
    ASSERT_TRUE(WaitUntilLockable(dir + "/Serveurs.txt"));
    StartServer(dir);
    size_t from = Mark();
    if (c.spare) {
      ASSERT_NE(Invite(94, kOffered, 1), "") << server->Output();
      ASSERT_TRUE(coordinator->Send("VEK 81 " + std::to_string(kOffered) + " 1 1", Base(kOffered)));
      entity = kOffered;
      EXPECT_TRUE(Expect("\n Entity Number: 7\n The store is cleared: it held the parity of an earlier run", from))
          << server->Output();
    } else {
      Enrol(kOffered, 1, 1);
    }
    from = Mark();
    ASSERT_TRUE(SendAndWait("VEK 1", "Parity Field")) << server->Output();
    server->Drain(300);
    EXPECT_EQ(server->Output().find("\t777003\t", from) == std::string::npos, c.spare) << server->Output();
    server.reset();  // before its directory goes
  }
}
}  // namespace
