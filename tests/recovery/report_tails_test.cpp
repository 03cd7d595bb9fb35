// The reports a parity bucket keeps of each data bucket: each tagged report is taken once,
// whatever order the workers apply them in, and the kept copies are the run it applied.
#include "parity_bucket/recovery/report_tails.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/codec.h"
#include "wire/message.h"

namespace {
std::string Report(int dbNumber, int rank, uint64_t incarnation, uint32_t number) {
  MsgParityInsert insert;
  insert.bucket = dbNumber, insert.rank = rank, insert.key = 1000 + rank;
  SetWord(insert.data, "w");
  char msg[kMessageSize];
  EXPECT_GT(Format(insert, msg), 0);
  if (number != 0) {
    EXPECT_TRUE(WriteReportTag(msg, ReportTag{incarnation, number}));
  }
  return std::string(msg, kMessageSize);
}

struct Step {
  uint64_t incarnation;
  uint32_t number;  // 0: an untagged report
  bool taken;
  bool contents = false;  // not a report: the contents of a creation hold the reports up to number
};

TEST(ReportTails, EachReportIsTakenOnceInWhateverOrderItComes) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    TailState after;
  };
  const Case cases[] = {
      {"in order", {{7, 1, true}, {7, 2, true}, {7, 3, true}}, {7, 3, 1}},
      {"a later one first (two workers)", {{7, 2, true}, {7, 1, true}, {7, 3, true}}, {7, 3, 1}},
      {"copies of taken ones", {{7, 1, true}, {7, 2, true}, {7, 1, false}, {7, 2, false}}, {7, 2, 1}},
      {"a gap: the run stops before it", {{7, 1, true}, {7, 3, true}, {7, 3, false}}, {7, 1, 1}},
      {"the gap filled", {{7, 1, true}, {7, 3, true}, {7, 2, true}}, {7, 3, 1}},
      {"joined mid-way: its run starts there", {{7, 40, true}, {7, 41, true}}, {7, 41, 40}},
      {"a later incarnation starts again", {{7, 1, true}, {7, 2, true}, {9, 1, true}}, {9, 1, 1}},
      {"an earlier incarnation is applied, not kept", {{9, 1, true}, {7, 5, true}, {7, 5, true}}, {9, 1, 1}},
      {"untagged reports are always applied", {{0, 0, true}, {0, 0, true}}, {0, 0, 0}},
      // A parity bucket made from the contents holds the reports up to their mark: the run
      // starts there, a report lost after it shows, and one the contents hold is not applied.
      {"contents, then the next report", {{7, 40, true, true}, {7, 41, true}}, {7, 41, 41}},
      {"contents, the next report lost", {{7, 40, true, true}, {7, 42, true}}, {7, 40, 41}},
      {"a report ahead of the contents' mark", {{7, 42, true}, {7, 40, true, true}}, {7, 40, 41}},
      {"a report the contents hold", {{7, 40, true, true}, {7, 39, false}}, {7, 40, 41}},
      {"contents of a later incarnation", {{7, 3, true}, {9, 5, true, true}}, {9, 5, 6}},
  };
  for (const Case& c : cases) {
    ResetTails();
    int rank = 0;
    for (const Step& s : c.steps) {
      if (s.contents)
        TailStartAt(9, s.incarnation, s.number);
      else
        EXPECT_EQ(TailTake(9, Report(9, rank++, s.incarnation, s.number).data()), s.taken) << c.what;
    }
    TailState t = TailOf(9);
    EXPECT_EQ(t.incarnation, c.after.incarnation) << c.what;
    EXPECT_EQ(t.applied, c.after.applied) << c.what;
    EXPECT_EQ(t.oldest, c.after.oldest) << c.what;
  }
}

TEST(ReportTails, CopiesAreTheRunAppliedAndAReportGivenBackIsTakenAgain) {
  ResetTails();
  for (uint32_t n = 1; n <= kTailKept + 10; n++) ASSERT_TRUE(TailTake(5, Report(5, (int)n, 3, n).data()));
  std::vector<std::string> copies;
  ASSERT_TRUE(TailCopiesAfter(5, 3, kTailKept + 7, &copies));
  ASSERT_EQ(copies.size(), 3u);
  ReportTag tag;
  ASSERT_TRUE(ReadReportTag(copies[0].data(), &tag));
  EXPECT_EQ(tag.number, (uint32_t)kTailKept + 8);
  EXPECT_EQ(copies[2].substr(0, 10), "VEK 23 5 2");
  // The oldest reports were overwritten by newer ones; another incarnation is not held here.
  EXPECT_FALSE(TailCopiesAfter(5, 3, 5, &copies));
  EXPECT_TRUE(copies.empty());
  EXPECT_FALSE(TailCopiesAfter(5, 4, kTailKept, &copies));
  EXPECT_FALSE(TailCopiesAfter(6, 3, kTailKept, &copies));
  // A report the store could not keep is no longer counted, and its next copy is applied.
  std::string last = Report(5, 266, 3, kTailKept + 10);
  TailGiveBack(5, last.data());
  EXPECT_EQ(TailOf(5).applied, (uint32_t)kTailKept + 9);
  EXPECT_TRUE(TailTake(5, last.data()));
  EXPECT_FALSE(TailTake(5, last.data()));
}
}  // namespace
