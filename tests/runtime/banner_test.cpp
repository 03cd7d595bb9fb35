// The server as a process: banner, settings, matrix, server table, and the operator's stop.
#include <gtest/gtest.h>

#include <string>

#include "tests/harness/harness.h"

namespace {
const char kFrame[] = "\n\t*-------------------------------------------------*";

std::string ExpectedHead() {
  std::string s;
  s += kFrame;
  s += "\n\t*                Parity Bucket                    *";
  s += kFrame;
  s += "\n\t*               Vrelk Prototype                   *";
  return s;
}

const char kSettingsAndMatrix[] =
    "\n\n"
    "\n\tGalois Field: GF[2^16]\t"
    "\n\tLog Pre-calculus: ENABLED\n"
    "\n\tBucket Size: 100 Records"
    "\n\tRecord Size: 100 Bytes\n"
    "\n\tParity Matrix ...\n\n\t"
    "0001\t0001\t0001\t0001\t\n\t"
    "0001\t7702\t35b6\tee07\t\n\t"
    "0001\t35b6\tcc06\t7802\t\n\t"
    "0001\tee07\t7802\tbb05\t\n\t"
    "\n";
}  // namespace

class ServerLifecycle : public ProcessTest {};

TEST_F(ServerLifecycle, StartsWithBannerSettingsAndMatrixAndCreatesTheTable) {
  Program pb(PARITY_BUCKET_BIN);
  ASSERT_TRUE(pb.Started());
  ASSERT_NE(pb.WaitFor("\tParity Matrix ...\n\n\t"), std::string::npos);
  ASSERT_NE(pb.WaitFor("\tbb05\t\n\t\n"), std::string::npos) << pb.Output();
  const std::string& out = pb.Output();
  ASSERT_EQ(out.rfind(ExpectedHead(), 0), 0u) << out;
  // The attribution line: same frame and width, then the frame again.
  size_t attribution = ExpectedHead().size();
  std::string line = out.substr(attribution, std::string(kFrame).size());
  EXPECT_EQ(line.substr(0, 3), "\n\t*");
  EXPECT_EQ(line.back(), '*');
  EXPECT_EQ(out.substr(attribution + line.size(), std::string(kFrame).size()), kFrame);
  EXPECT_NE(out.find(kSettingsAndMatrix), std::string::npos) << out;
  // The table is made after the matrix is shown, before the server joins the blank group.
  ASSERT_NE(pb.WaitFor("Connected to Blank PBs Multicast Group"), std::string::npos) << pb.Output();
  EXPECT_EQ(pb.ReadFile("Serveurs.txt"), std::string(10000, '\0'));
}

TEST_F(ServerLifecycle, OneEnterDoesNotStopItTwoCharactersDo) {
  Program pb(PARITY_BUCKET_BIN);
  ASSERT_NE(pb.WaitFor("\tbb05\t\n\t\n"), std::string::npos);
  ASSERT_TRUE(pb.Type("\n"));
  EXPECT_EQ(pb.WaitFor("Serveur OFF", 700), std::string::npos) << "one Enter alone must not stop the server";
  ASSERT_TRUE(pb.Type("\n"));
  size_t off = pb.WaitFor("\nServeur OFF");
  ASSERT_NE(off, std::string::npos);
  // Stopped while blank: neither socket was ever opened, both closes fail (not a socket).
  size_t press = pb.WaitFor("\n\nPress Enter...\n", 10000, off);
  ASSERT_NE(press, std::string::npos) << pb.Output();
  std::string between = pb.Output().substr(off, press - off);
  EXPECT_EQ(between.find("Thread d'Ecoute Off"), std::string::npos);
  std::string closeError = "\nSocket close error - " + std::to_string(ProgramNotSocketError()) + "\n";
  size_t first = between.find(closeError);
  ASSERT_NE(first, std::string::npos) << between;
  EXPECT_NE(between.find(closeError, first + 1), std::string::npos) << between;
  EXPECT_TRUE(pb.Running()) << "it waits for one more key";
  ASSERT_TRUE(pb.Type("x"));
  EXPECT_EQ(pb.WaitExit(), 0);
}

TEST_F(ServerLifecycle, ASecondServerInTheSameDirectoryCannotOpenTheTable) {
  Program first(PARITY_BUCKET_BIN);
  // The matrix is shown before the files are opened; the blank group is joined after.
  ASSERT_NE(first.WaitFor("Connected to Blank PBs Multicast Group"), std::string::npos) << first.Output();
  Program second(PARITY_BUCKET_BIN, first.Dir());
  EXPECT_NE(second.WaitFor("\nFile could not be opened \n"), std::string::npos) << second.Output();
  ASSERT_TRUE(second.Type("k"));  // the failure waits for one key, then start-up reports it
  EXPECT_NE(second.WaitFor("\n\n probleme d'ouverture de fichiers"), std::string::npos) << second.Output();
}
