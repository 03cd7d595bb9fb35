// Enrolment of a blank parity bucket: invitations, acceptances, confirmations 13 and 81, the
// time-out of an acceptance, and the multicast port shared by two blank servers.
#include <chrono>

#include "tests/runtime/server_fixture.h"

namespace {
// The steady clock only moves forward, so a change of the system time during the test cannot
// shorten or lengthen a measured wait.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class Enrolment : public ServerTest {};

// One way to be invited: the id sent to the multicast group, the id the server must answer with,
// and the heading it prints. 74 and 86 share a heading and differ only in their answer, 75 or 87.
struct InvitationCase {
  int invitation;
  int acceptance;
  const char* heading;
};

const InvitationCase kInvitations[] = {
    {74, 75, "\n\n*---------   Selection of a New Parity Bucket  ---------*"},
    {86, 87, "\n\n*---------   Selection of a New Parity Bucket  ---------*"},
    {94, 95, "\n\n*---------   Selection of Spare Parity Bucket  ---------*"},
};

TEST_F(Enrolment, EachInvitationIsAcceptedUnderItsHeadingAndConfirmedByThirteenNull) {
  for (const InvitationCase& c : kInvitations) {
    SCOPED_TRACE(c.invitation);
    StartServer();
    // Marked before the message goes out, so the searches below see its effects and no earlier
    // output.
    size_t from = Mark();
    std::vector<std::string> acceptance = Tokens(Invite(c.invitation, kOffered, 3));
    // The acceptance names the server's address, then gives back the entity number and group of
    // the invitation, here 7 and 3.
    EXPECT_EQ(acceptance, (std::vector<std::string>{"VEK", std::to_string(c.acceptance), ip, "7", "3"}));
    EXPECT_TRUE(Expect(std::string(c.heading) + "\n Received Invitation\n Group Number:   3\n Entity  Number: 7\n", from));
    // Ports follow from the entity number as 6000 + 3n: number 7 listens for UDP on 6021, sends
    // from 6022 and takes TCP on 6023.
    EXPECT_TRUE(Expect("\n Listening to UDP Port 6021\n Starting Working Threads\n Listening to TCP Port 6023"
                       "\n Send Acceptance Message",
                       from));
    from = Mark();
    // After "new 0" come entity number 7, group 3 and parity level 2. The number is the one
    // offered, so the server keeps its ports.
    ASSERT_TRUE(coordinator->Send("VEK 13 new 0 7 3 2 16 0 NULL NULL", Base(kOffered)));
    EXPECT_TRUE(Expect(std::string("\n Confirmation Message Received\n My Parity Level: 2"
                                   "\n Leaving Blank PBs Multicast Group\n Terminating Multicast Listen Thread"
                                   "\n Terminating Multicast Working Thread") +
                           kDashes,
                       from))
        << server->Output();
    // A member serves its group.
    EXPECT_TRUE(SendAndWait("VEK 1", "\n\n Maximal Rank 1"));
    // The next round offers number 7 again and needs the same three ports, so this server has to
    // go first.
    server.reset();
  }
}

// The acceptance opened the ports of number 7, and the confirmation then names 9. The server has
// to move from 6021 to 6027 and still become a member.
TEST_F(Enrolment, ThirteenWithAnotherEntityNumberMovesThePorts) {
  StartServer();
  ASSERT_NE(Invite(74, kOffered, 1), "");
  size_t from = Mark();
  ASSERT_TRUE(coordinator->Send("VEK 13 new 0 9 1 0 4 0 NULL NULL", Base(kOffered)));
  ASSERT_TRUE(Expect(std::string("\n Re-init along new Entity Number: 9") + kDashes, from)) << server->Output();
  // Message 13 moves the ports without printing the settings block; message 81 does print it when
  // the number changes.
  EXPECT_EQ(server->Output().find("Server Settings"), std::string::npos);
  // The server has left port 6021, so the fixture must address number 9 from here on.
  entity = 9;
  EXPECT_TRUE(SendAndWait("VEK 1", "\n\n Maximal Rank 1"));
  // The old ports are free again: another process can take them.
  FakePeer old(kOffered);
  EXPECT_TRUE(old.Ok());
  BulkListener oldTcp(Base(kOffered) + 2);
  EXPECT_TRUE(oldTcp.Ok());
}

TEST_F(Enrolment, ThirteenThatCannotOpenItsNewPortsReportsTheFailureToItsWorker) {
  StartServer();
  // Holds UDP port 6027 before the confirmation arrives, so the move to number 9 fails at its
  // bind.
  FakePeer taken(9);
  ASSERT_TRUE(taken.Ok());
  ASSERT_NE(Invite(74, kOffered, 1), "");
  size_t from = Mark();
  ASSERT_TRUE(coordinator->Send("VEK 13 new 0 9 1 0 4 0 NULL NULL", Base(kOffered)));
  EXPECT_TRUE(Expect("\n Re-init along new Entity Number: 9\nError in bindind socket - " + std::to_string(ProgramAddressInUseError()) +
                     "\nError Socket Recv UDP"
                     "\n Error in Traiter Requete",
                     from))
      << server->Output();
  // The dashed line closes a completed confirmation, so its absence after the mark shows that this
  // one was given up.
  EXPECT_EQ(server->Output().find(kDashes, from), std::string::npos);
}

TEST_F(Enrolment, EightyOneConfirmsASpareAndMovesOnlyForAnotherNumber) {
  struct Case {
    int confirmed;
    bool settings;
  };
  // The first case confirms the offered number 7 and must not move; the second confirms 11, whose
  // ports are 6033 to 6035.
  for (Case c : {Case{kOffered, false}, Case{11, true}}) {
    SCOPED_TRACE(c.confirmed);
    StartServer();
    ASSERT_NE(Invite(94, kOffered, 1), "");
    size_t from = Mark();
    ASSERT_TRUE(coordinator->Send("VEK 81 " + std::to_string(c.confirmed) + " 2 1", Base(kOffered)));
    std::string lines = "\n Confirmation Message Received\n Parity Level:  2\n Group Number:  1\n Entity Number: " +
                        std::to_string(c.confirmed);
    ASSERT_TRUE(Expect(lines, from)) << server->Output();
    // Waiting for this last line also makes sure the output searched below has been read, since
    // find() does not wait.
    EXPECT_TRUE(Expect("\n Terminating Multicast Working Thread", from));
    std::string settings = "\n\n\t* Server Settings\n Server Number:       11\n UDP Listening Port:\t6033"
                           "\n UDP Sending Port:\t6034\n TCP Connection Port: 6035\n Local IP Address:    " +
                           ip + "\n" + lines;
    // The block must stand directly before the confirmation lines, which shows that the move comes
    // first.
    EXPECT_EQ(server->Output().find(settings, from) != std::string::npos, c.settings) << server->Output().substr(from);
    // Stricter for number 7: the heading may not appear at all, not even over a block with other
    // values.
    EXPECT_EQ(server->Output().find("Server Settings") != std::string::npos, c.settings);
    entity = c.confirmed;
    // The coefficients of level 2 are in force: an insert from position 1 is multiplied.
    ParityModel model;
    // At level 0 the coefficients are all 0001 and the parity would equal the data, so a server
    // that ignored the confirmed level would not match this model.
    model.level = 2;
    Send("VEK 23 5 0 55 spare 0 0");
    model.Add(0, 5, Field("spare"));
    std::string got;
    EXPECT_TRUE(WaitForParity(model, 1, &got));
    server.reset();
  }
}

TEST_F(Enrolment, WithoutConfirmationTheServerTearsDownAfterFourSecondsAndAcceptsAgain) {
  StartServer();
  size_t from = Mark();
  // Measured from before the invitation, the wait is never shorter than the server's: its
  // time-out must not fire early. That it fires at all is the line, given ample time.
  int64_t invited = NowMs();
  ASSERT_NE(Invite(74, kOffered, 1), "");
  size_t at = server->WaitFor("\n Waiting Time-out for Confirmation Elapsed", 30000, from);
  int64_t elapsed = NowMs() - invited;
  ASSERT_NE(at, std::string::npos) << server->Output();
  // The wait is four seconds; 100 ms are allowed for differences between the clocks and timers.
  EXPECT_GE(elapsed, 3900);
  EXPECT_TRUE(Expect(std::string("\n Waiting Time-out for Confirmation Elapsed\n Terminating UDP Listen Thread"
                                 "\n Terminating Working Threads\n Terminating TCP Listen Thread") +
                         kDashes,
                     at));
  {
    // Blank again: every port of the acceptance is closed.
    FakePeer udp(kOffered);
    // Both sockets live only in this block, because the enrolment after it needs ports 6021 and
    // 6023 again.
    BulkListener tcp(Base(kOffered) + 2);
    EXPECT_TRUE(udp.Ok() && tcp.Ok());
  }
  Enrol(kOffered, 1, 0);
  EXPECT_TRUE(SendAndWait("VEK 1", "\n\n Maximal Rank 1"));
  // One acceptance for the invitation that timed out and one for the enrolment that followed.
  EXPECT_EQ(server->Count("\n Send Acceptance Message"), 2);
}

TEST_F(Enrolment, AFailedAcceptanceClosesWhatItOpenedSoTheNextInvitationSucceeds) {
  StartServer();
  size_t from = Mark();
  {
    // Occupies 6022, the sending port of number 7, until the block ends. The enrolment below
    // succeeds only if the failed attempt left none of the server's own sockets open.
    FakePeer sendPortTaken(ip, Base(kOffered) + 1);
    ASSERT_TRUE(sendPortTaken.Ok());
    MulticastSend("VEK 74 0 " + ip + " 7 1");
    EXPECT_TRUE(Expect("\nError in binding the socket - " + std::to_string(ProgramAddressInUseError()) + "\nErreur Socket Send UDP", from)) << server->Output();
  }
  // A server that could not open its ports must not offer itself to the coordinator.
  EXPECT_EQ(server->Output().find("Send Acceptance Message"), std::string::npos);
  Enrol(kOffered, 1, 0);
  EXPECT_TRUE(SendAndWait("VEK 1", "\n\n Maximal Rank 1"));
}

TEST_F(Enrolment, AMulticastMessageThatIsNoInvitationIsReportedAndTheServerStaysBlank) {
  StartServer();
  size_t from = Mark();
  // Message 13 is valid on a server's own port, but on the multicast port it is an unknown id and
  // is printed whole.
  ASSERT_TRUE(MulticastSend("VEK 13 new 0 7 1 0 4 0 NULL NULL"));
  EXPECT_TRUE(Expect("\nI don't Known Such Msge Identifier!!!\nRequete: VEK 13 new 0 7 1 0 4 0 NULL NULL", from));
  // Here the id is known but the entity number is not a number, so the message is dropped instead.
  ASSERT_TRUE(MulticastSend("VEK 74 0 " + ip + " seven 1"));
  EXPECT_TRUE(Expect("\nMessage dropped", from));
  Enrol(kOffered, 1, 0);
  // Only the real invitation sent by Enrol is counted; neither message above got as far as the
  // heading.
  EXPECT_EQ(server->Count("Received Invitation"), 1);
}

TEST_F(Enrolment, ASecondBlankServerWaitsForTheMulticastPortUntilTheFirstHasLeft) {
  StartServer();
  Program second(PARITY_BUCKET_BIN);
  ASSERT_NE(second.WaitFor("\n*-- Waiting for Multicast Port to be Free ..--*"), std::string::npos) << second.Output();
  // Confirming the first server makes it leave the group, which frees the port the second is
  // waiting for.
  Enrol(kOffered, 1, 0);
  EXPECT_NE(second.WaitFor("\n*-- Connected to Blank PBs Multicast Group  --*"), std::string::npos)
      << second.Output();
  // The wait is announced once, however long it lasts.
  EXPECT_EQ(second.Count("Waiting for Multicast Port"), 1);
  // The second one now receives the invitations.
  ASSERT_NE(Invite(86, 8, 2), "");
  // Looked for in the second server's output, since the first must stay out of it. Number 8 uses
  // ports 6024 to 6026, clear of the first one's 6021 to 6023.
  EXPECT_NE(second.WaitFor("\n Entity  Number: 8\n"), std::string::npos);
}

TEST_F(Enrolment, AnInvitationQueuedDuringTheAcceptanceIsNotTakenOnceConfirmed) {
  StartServer();
  ASSERT_NE(Invite(74, kOffered, 1), "");
  // Another invitation waits in the queue while the acceptance waits for its confirmation.
  ASSERT_TRUE(MulticastSend("VEK 86 0 " + ip + " 8 2"));
  size_t from = Mark();
  ASSERT_TRUE(coordinator->Send("VEK 13 new 0 7 1 0 4 0 NULL NULL", Base(kOffered)));
  ASSERT_TRUE(Expect(std::string("\n Terminating Multicast Working Thread") + kDashes, from)) << server->Output();
  // The member answers no invitation and keeps its listeners and workers.
  EXPECT_EQ(TextOf(coordinator->Receive(1500)), "");
  // The one invitation counted is the first; the queued one for number 8 must be discarded, not
  // handled late.
  EXPECT_EQ(server->Count("Received Invitation"), 1) << server->Output().substr(from);
  // An answer on the ports of number 7 shows that the queued invitation did not move or stop the
  // member.
  EXPECT_TRUE(SendAndWait("VEK 1", "\n\n Maximal Rank 1")) << server->Output().substr(from);
}
}  // namespace
