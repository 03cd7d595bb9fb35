// Message 73: a range of parity fields sent over TCP behind header 103 (in a network namespace
// of the test's own, so that the fixed ports never collide).
#include <string>

#include "parity_bucket/store/store.h"
#include "tests/harness/harness.h"
#include "wire/address.h"
#include "tests/store/store_fixture.h"

namespace {

constexpr int kRequester = 7;  // its TCP port is 6023

class RecordRange : public StoreTest {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(EnterTestNetwork(&why)) << why;
    StoreTest::SetUp();
    std::mt19937 rng(73);
    for (int rank = 0; rank < 8; ++rank) {
      fields[rank] = RandomField(rng);
      // Each record gets data from a single position and its parity is expected to equal that
      // data, so fields serves as the expected payload as well.
      InsertDataRecord(rank, rank % 4, rank, fields[rank].data());
    }
  }
  std::string Fields(int first, int n) const {
    std::string s;
    for (int j = 0; j < n; ++j) s.append(reinterpret_cast<const char*>(fields[first + j].data()), kRecordSize);
    return s;
  }
  Field fields[8];
};

TEST_F(RecordRange, SendsTheSlotsThatExistBehindHeader103) {
  BulkListener listener(BulkPort(kRequester));
  ASSERT_TRUE(listener.Ok());
  std::string ip = HostAddress();
  // In the header, 31 and 5 are the last two arguments of the call, the third number is the count
  // of bytes that follow, and the last is the number of records in use, even if fewer are sent.
  // Slots 3 to 5 give 3 x 100 = 300 bytes; 0 to 10 is cut at slot 7 and gives 800.
  struct Case {
    const char* what;
    int first, last;
    std::string expected, sent;
  } cases[] = {
      {"a range beyond the store", 0, 10, "103 31 800 1 5 8" + Fields(0, 8), "8 Records (800 Bytes)"},
      {"a range inside the store", 3, 5, "103 31 300 1 5 8" + Fields(3, 3), "3 Records (300 Bytes)"},
      {"an empty range past the store", 8, 20, "103 31 0 1 5 8", "0 Records (0 Bytes)"},
      {"a range that ends before it starts", 5, 4, "103 31 0 1 5 8", "0 Records (0 Bytes)"},
  };
  for (const Case& c : cases) {
    std::string printed = Printed([&] { SendRecordRange(kRequester, ip.c_str(), c.first, c.last, 5, 31); });
    std::string got;
    ASSERT_TRUE(listener.Receive(&got)) << c.what;
    EXPECT_EQ(got, c.expected) << c.what;
    std::string head = "\n Sending " + c.sent + " to [7, " + ip + "] in ";
    ASSERT_EQ(printed.compare(0, head.size(), head), 0) << printed;
    // The elapsed time differs from run to run, so just its form is checked: at least one digit,
    // then " ms" and nothing more.
    std::string tail = printed.substr(head.size());  // "<milliseconds> ms"
    size_t digits = tail.find_first_not_of("0123456789");
    EXPECT_TRUE(digits != std::string::npos && digits > 0 && tail.substr(digits) == " ms") << printed;
  }
  SendRecordRange(kRequester, ip.c_str(), -1, 4, 5, 31);
  std::string got;
  // Nothing should arrive, so the listener waits just 300 ms.
  EXPECT_FALSE(listener.Receive(&got, 300)) << "a negative first slot is refused";
}

TEST_F(RecordRange, AnEmptiedSlotInsideTheRangeIsStillSent) {
  BulkListener listener(BulkPort(kRequester));
  ASSERT_TRUE(listener.Ok());
  DeleteDataRecord(7, 3, 7, ZeroField().data());  // emptied but kept: its parity is unchanged
  ASSERT_EQ(RecordCount, 7);
  std::string ip = HostAddress();
  SendRecordRange(kRequester, ip.c_str(), 0, 100, 9, 2);
  std::string got;
  ASSERT_TRUE(listener.Receive(&got));
  // The header separates the two counts: 800 bytes for the 8 slots sent, but 7 records in use,
  // since rank 7 has no key left.
  EXPECT_EQ(got, "103 2 800 1 9 7" + Fields(0, 8));
}

}  // namespace
