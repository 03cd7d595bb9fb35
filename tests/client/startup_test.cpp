// The client as a process: banner and start-up lines, its two files, a second client in the
// same directory, quitting and the end of its input.
#include <gtest/gtest.h>

#include "tests/client/client_session.h"

namespace {
const char kFrame[] = "\n\t*-------------------------------------------------*";

std::string ExpectedStart() {
  std::string s;
  s += kFrame;
  s += "\n\t*                    Client                       *";
  s += kFrame;
  s += "\n\t*               Vrelk Prototype                   *";
  s += "\n\t*        Scalable Distributed Data Structure      *";
  s += kFrame;
  s += "\n\n\n";
  s += "\n Socket Initialized with local IP address " + HostAddress();
  s += "\n Client Sending Credit is 5";
  s += "\n\n Please Choose one Option\n"
       "\n\t0.\tNew Client Registration"
       "\n\t1.\tSingle Record Access"
       "\n\t2.\tBulk Insert"
       "\n\t3.\tParity Bucket Append"
       "\n\t4.\tTiming Record Recovery"
       "\n\t5.\tBucket Recovery"
       "\n\t6.\tData Bucket Content"
       "\n\t7.\tParity Bucket Content"
       "\n\t8.\tInitialize Availability Level"
       "\n\t9.\tRefresh IP Addressing Table"
       "\n\t10.\tQuit"
       "\n\n\t\t\t";
  return s;
}
}  // namespace

class ClientStartup : public ProcessTest {};

TEST_F(ClientStartup, PrintsBannerCreditAndMenuCreatesItsFilesAndQuitsAfterOneKey) {
  Session c;
  ASSERT_TRUE(c.Next(kMenuPrompt)) << c.prog.Output();
  EXPECT_EQ(c.prog.Output(), ExpectedStart());
  // The six banner lines, the attribution among them, share the frame's width.
  std::vector<std::string> lines;
  for (size_t at = 0, next; lines.size() < 7; at = next + 1) {
    next = c.prog.Output().find('\n', at);
    lines.push_back(c.prog.Output().substr(at, next - at));
  }
  for (int i = 1; i <= 6; i++) EXPECT_EQ(lines[i].size(), std::string(kFrame).size() - 1) << lines[i];
  EXPECT_EQ(c.prog.ReadFile("param.txt"), std::string(100, '\0'));
  EXPECT_EQ(c.prog.ReadFile("Serveurs.txt"), std::string(2000, '\0'));

  ASSERT_TRUE(c.prog.Type("10\n"));
  ASSERT_TRUE(c.Next("\nCLIENT OFF\n\n****** Stop - SDDS Client  ******")) << c.Rest();
  EXPECT_TRUE(c.prog.Running()) << "it waits for one key";
  ASSERT_TRUE(c.prog.Type("\n"));
  EXPECT_EQ(c.prog.WaitExit(), 0);
  EXPECT_EQ(c.Rest(), "");
}

TEST_F(ClientStartup, ASecondClientFailsAtItsPortsThenAtParamTxtOnceTheFirstHasMoved) {
  Session first;
  ASSERT_NE(first.prog.WaitFor(kMenuPrompt), std::string::npos);

  // While the first holds ports 6060 and 6061, start-up fails at its first step.
  Session second(first.prog.Dir());
  ASSERT_TRUE(second.Next("\n\n****** Stop - SDDS Client  ******")) << second.prog.Output();
  EXPECT_NE(second.prog.Output().find("\n Socket Initialized with local IP address " + HostAddress() +
                                      "\nError binding socket " + std::to_string(ProgramAddressInUseError()) + "\nError InitialiserSocketListen"
                                      "\nErreur d'initialisation du client\n\n****** Stop - SDDS Client  ******"),
            std::string::npos)
      << second.prog.Output();
  ASSERT_TRUE(second.prog.Type("\n"));
  EXPECT_EQ(second.prog.WaitExit(), 1);

  // Registered, the first client moves to other ports; a third one gets past its sockets but
  // cannot open param.txt, which the first holds, and goes on into the menu.
  FakePeer coord(0);
  ASSERT_TRUE(Register(first, coord, 7));
  Session third(first.prog.Dir());
  ASSERT_TRUE(third.Next("\n Client Sending Credit is 5\nFile could not be opened(create file de Demon_Sdds_Clt) \n"
                         "\n\n Please Choose one Option\n"))
      << third.prog.Output();
  // Its image lives in memory: key 42 goes to bucket 0, whose entry is still empty. The
  // coordinator stands in for it (and passes the insert on to bucket 0): nothing is sent to an
  // empty address.
  ASSERT_TRUE(third.Menu({"1", "1", "42", "word"}));
  EXPECT_EQ(TextOf(coord.ReceiveStarting("VEK 2 ")), "VEK 2 0 -1 0 20 42 word T 0 6060 " + HostAddress());
  EXPECT_EQ(third.prog.Output().find("Error sending"), std::string::npos) << third.Rest();
}

TEST_F(ClientStartup, EndOfInputEndsTheClientAsQuitDoes) {
  struct Case {
    const char* typed;
    const char* name;
  } cases[] = {
      {"", "at the menu"},
      {"1\n1\n77\n", "inside an insert, before its data"},
      {"2\n3\n", "inside a bulk insert"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Session c;
    ASSERT_TRUE(c.Next(kMenuPrompt));
    ASSERT_TRUE(c.prog.Type(k.typed));
    c.prog.CloseStdin();
    EXPECT_EQ(c.prog.WaitExit(15000), 0) << c.prog.Output();
    EXPECT_NE(c.Rest().find("\nCLIENT OFF\n\n****** Stop - SDDS Client  ******"), std::string::npos) << c.Rest();
    EXPECT_EQ(c.Rest().find("Sending insert"), std::string::npos);
    EXPECT_EQ(c.Rest().find("Error sending"), std::string::npos) << "nothing is sent for an unfinished input";
  }
}
