// The bulk headers' bytes, pinned as the messages' are: each row's sample is its golden text,
// reads back to the sample, and a whole transfer splits where its byte count says.
#include "protocol/bulk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {
// Keeps one row's sample with its header type erased: Make<H> hides H inside the three closures,
// so headers of different types share one vector and the tests drive them through plain strings.
struct Case {
  const char* name;
  const char* golden;
  std::function<std::string()> format;
  std::function<bool(const std::string&)> roundTrip;  // reads golden back to the sample
  std::function<bool(const std::string&, size_t*)> split;
};

template <class H>
Case Make(const char* golden, std::function<void(H*)> fill) {
  Case c;
  c.name = H::kName;
  c.golden = golden;
  c.format = [fill] {
    H h;
    fill(&h);
    return BulkHeaderText(h);
  };
  c.roundTrip = [fill](const std::string& text) {
    // memcmp covers the whole object, so a field the sample leaves unset must also come out equal
    // on both sides.
    H want, got;
    fill(&want);
    return ParseBulkHeader(text.data(), text.size(), &got) && memcmp(&want, &got, sizeof want) == 0;
  };
  // H alone picks the row here; at receives the offset where the data begins.
  c.split = [](const std::string& all, size_t* at) {
    H h;
    return ReadBulkTransfer(all.data(), all.size(), &h, at);
  };
  return c;
}

std::vector<Case> Cases() {
  // Each sample announces 12 bytes because the test appends exactly twelve bytes of data to each
  // golden text; change the two together.
  return {
      Make<BulkRebuiltSliceHeader>("101 40 12 30",
                                   [](BulkRebuiltSliceHeader* h) { h->sender = 40, h->bytes = 12, h->first = 30; }),
      Make<BulkUpdateBufferHeader>(
          "102 6 12 -1", [](BulkUpdateBufferHeader* h) { h->bucket = 6, h->bytes = 12, h->highestRank = -1; }),
      Make<BulkRecordRangeHeader>("103 31 12 1 5 8",
                                  [](BulkRecordRangeHeader* h) {
                                    h->sender = 31, h->bytes = 12, h->fromParity = 1, h->slot = 5, h->records = 8;
                                  }),
      Make<BulkWholeContentsHeader>(
          "104 3 12 41", [](BulkWholeContentsHeader* h) { h->bucket = 3, h->bytes = 12, h->highestRank = 41; }),
      Make<BulkSliceContentsHeader>(
          "105 2 12 1 2 3",
          [](BulkSliceContentsHeader* h) { h->bucket = 2, h->bytes = 12, h->first = 1, h->last = 2, h->records = 3; }),
      Make<BulkSplitRecordsHeader>("106 0 12 2",
                                   [](BulkSplitRecordsHeader* h) { h->bucket = 0, h->bytes = 12, h->count = 2; }),
  };
}
}  // namespace

TEST(BulkHeaders, EveryRowWritesItsGoldenTextReadsItBackAndSplitsItsTransfer) {
  std::vector<Case> cases = Cases();
  for (int i = 0; i < kBulkRowCount; ++i) {
    bool found = false;
    for (const Case& c : cases) found = found || strcmp(c.name, kBulkRows[i].name) == 0;
    EXPECT_TRUE(found) << "no golden header for row " << kBulkRows[i].name;
    // The lookup must return this very entry, so two rows sharing an id cannot both pass.
    EXPECT_EQ(&kBulkRows[i], BulkRowOf(kBulkRows[i].id));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.golden, c.format());
    EXPECT_TRUE(c.roundTrip(c.golden));
    // Twelve bytes of data that begin with a digit: only the byte count tells them apart.
    size_t at = 0;
    // For "104 3 12 41" the joined text begins "104 3 12 417 seven", and the last number looks
    // like 417. The expected split is the 23 bytes received less the 12 announced: 11.
    ASSERT_TRUE(c.split(std::string(c.golden) + "7 seven|8 x|", &at));
    EXPECT_EQ(strlen(c.golden), at);
  }
}

TEST(BulkHeaders, AHeaderThatIsNotExactlyItsRowIsRefused) {
  // The id counts as field 2, as in messages that carry a prefix before it: "104 3 12" ends with
  // field 4, so field 5 is the missing one.
  struct Bad {
    std::string text;
    const char* why;
  } cases[] = {
      {"104 3 12", "missing (field 5)"},
      {"104 3 x 41", "not a number (field 4)"},
      {"105 3 12 41", "another id (field 2)"},
      {"104 3 12 41 7", "more than its fields (field 6)"},
      {"104 3 12 99999999999", "not a number (field 5)"},
      {"", "missing (field 2)"},
  };
  for (const Bad& b : cases) {
    BulkWholeContentsHeader h;
    ParseStatus st;
    EXPECT_FALSE(ParseBulkHeader(b.text.data(), b.text.size(), &h, &st)) << b.text;
    EXPECT_STREQ(b.why, st.why) << b.text;
  }
  // A transfer cut before the data it announces, or with no byte count, cannot be split.
  BulkWholeContentsHeader h;
  size_t at = 0;
  // The first text announces 99 bytes with far fewer behind it, the second ends before its count,
  // and the third has a negative one.
  for (std::string all : {"104 3 99 41abc", "104 3", "104 3 -1 41"})
    EXPECT_FALSE(ReadBulkTransfer(all.data(), all.size(), &h, &at)) << all;
  int32_t bytes = 0;
  // The count is read without naming a header type; 11 is the length of the text.
  ASSERT_TRUE(BulkByteCount("104 3 12 41", 11, &bytes));
  EXPECT_EQ(12, bytes);
}
