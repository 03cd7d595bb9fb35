// A parity bucket whose disk is full: a report that needs the record file to grow is refused
// with one line and never confirmed, the store stays as it was and the server keeps serving.
// The disk is a 2 MB tmpfs of the test's own (in a mount namespace of its own): the record file
// starts at 24,800 bytes and its next size, 2,480,000 bytes, does not fit.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "tests/runtime/server_fixture.h"

namespace {
constexpr uint32_t kStream = 4242;
constexpr int kFarRank = 19000;  // within a growth's reach: its slot lies past what the disk holds
constexpr char kRefusal[] = "\nMessage refused, the store cannot grow, the change is not kept: ";

// text as the data bucket's delivery sends it: number seq of stream kStream, confirmations to
// the fake data bucket's port (the trailer of bytes 376 to 399, little-endian).
std::string Numbered(const std::string& text, uint32_t seq, const std::string& ip) {
  std::string d(400, '\0');
  d.replace(0, text.size(), text);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) d[at + i] = char((v >> (8 * i)) & 0xFF);
  };
  d.replace(376, 4, "#SQ1");
  put32(380, kStream);
  put32(384, seq);
  put32(388, 1);  // the oldest number not confirmed: nothing of the stream is settled
  unsigned a, b, c, e;
  sscanf(ip.c_str(), "%u.%u.%u.%u", &a, &b, &c, &e);
  d[392] = char(a), d[393] = char(b), d[394] = char(c), d[395] = char(e);
  int port = Base(kDataBucket);
  d[396] = char(port & 0xFF), d[397] = char(port >> 8);
  return d;
}

std::string Confirmation(uint32_t upTo) { return "VEK 119 " + std::to_string(kStream) + " " + std::to_string(upTo); }

struct FarReport {
  const char* name;
  std::string (*text)();
};
void PrintTo(const FarReport& r, std::ostream* os) { *os << r.name; }

std::string FarInsert() { return "VEK 23 4 " + std::to_string(kFarRank) + " 41 far 0 0"; }

// Message 35, a whole record from a recovering bucket: 50 symbols of five digits, four keys.
std::string FarRebuilt() {
  std::string parity;
  for (int k = 0; k < 50; k++) parity += "00007";
  return "VEK 35 fournis 21 7 UDP " + std::to_string(kFarRank) + " " + parity +
         " +0000000041-0000000001-0000000001-0000000001";
}

// Root of the machine, not only of the user namespace that the harness makes for a normal user.
bool MachineRoot() {
  unsigned inside = 1, outside = 1;
  FILE* f = fopen("/proc/self/uid_map", "r");
  bool root = f != nullptr && fscanf(f, "%u %u", &inside, &outside) == 2 && inside == 0 && outside == 0;
  if (f != nullptr) fclose(f);
  return root && geteuid() == 0;
}

class FullDisk : public ServerTest, public ::testing::WithParamInterface<FarReport> {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (HasFatalFailure()) return;
    // The mount lives in this process's mount namespace only, gone with the process whatever
    // happens; / is made private first so that nothing propagates back to the host. Only a
    // normal user whose namespace cannot mount goes without.
    disk = MakeTempDir("sdds-full-");
    ASSERT_NE(disk, "");
    std::string why;
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why = std::string("a mount namespace: ") + strerror(errno);
    } else if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0) {
      why = std::string("a tmpfs: ") + strerror(errno);
    }
    if (!why.empty()) {
      ASSERT_FALSE(MachineRoot()) << why;
      GTEST_SKIP() << why;
    }
    mounted = true;
  }
  void TearDown() override {
    server.reset();
    if (mounted) umount2(disk.c_str(), MNT_DETACH);
    if (!disk.empty()) rmdir(disk.c_str());
  }
  int64_t RecordFileBytes() const {
    struct stat st;
    return stat((disk + "/fournis.eng").c_str(), &st) == 0 ? st.st_size : -1;
  }
  std::string disk;
  bool mounted = false;
};

TEST_P(FullDisk, AReportThatTheStoreCannotGrowForIsRefusedAndNotConfirmed) {
  StartServer(disk);
  Enrol();
  SendDatagram(Numbered("VEK 23 4 0 40 first 0 0", 1, ip));
  ASSERT_EQ(TextOf(dataBucket->ReceiveStarting("VEK 119", 10000)), Confirmation(1)) << server->Output();
  ASSERT_EQ(RecordFileBytes(), 24800);

  size_t from = Mark();
  SendDatagram(Numbered(GetParam().text(), 2, ip));
  ASSERT_TRUE(Expect(kRefusal, from)) << server->Output();
  // Sent again, as the data bucket does with what is not confirmed: the server answers that it
  // applied the stream up to the first report only.
  SendDatagram(Numbered(GetParam().text(), 2, ip));
  EXPECT_EQ(TextOf(dataBucket->ReceiveStarting("VEK 119", 10000)), Confirmation(1)) << server->Output();

  ASSERT_TRUE(server->Running()) << server->Output();
  EXPECT_EQ(server->Count(kRefusal), 1) << server->Output();
  EXPECT_EQ(server->Count("\n fournis.eng cannot grow to 2480000 bytes"), 1) << server->Output();
  // Nothing changed: the file kept its size and the store its one record. (Windows cannot cut a
  // file that has a view, so there the file keeps the zeros written until the disk was full.)
  if (!ProgramsAreWindows()) {
    EXPECT_EQ(RecordFileBytes(), 24800);
  }
  std::vector<std::string> header;
  std::string got;
  ASSERT_TRUE(RequestRange(0, kFarRank, 0, &header, &got)) << server->Output();
  ParityModel model;
  model.Add(0, 4, Field("first"));
  EXPECT_EQ(got, model.Bytes(0));
  EXPECT_EQ(TextOf(dataBucket->Receive(200)), "") << "a confirmation came late";
}

INSTANTIATE_TEST_SUITE_P(Reports, FullDisk,
                         ::testing::Values(FarReport{"Insert", FarInsert}, FarReport{"RebuiltRecord", FarRebuilt}),
                         [](const ::testing::TestParamInfo<FarReport>& i) { return std::string(i.param.name); });
}  // namespace
