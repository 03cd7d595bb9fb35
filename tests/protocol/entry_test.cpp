// The entries of the bulk transfers' data, read without wrapping them in a message.
#include <gtest/gtest.h>

#include <string>

#include "protocol/entry.h"

TEST(BulkEntry, ReadsKeyDataAndCountsWhatFollows) {
  struct Case {
    std::string text;
    bool ok;
    int key, words;
    const char* data;
  } cases[] = {
      {"12 abc", true, 12, 1, "abc"},
      {"  -1 ", true, -1, 0, ""},  // an empty rank: its key alone
      {"7", true, 7, 0, ""},
      {"7 a b c", true, 7, 3, "a"},  // the extra tokens counted, not read
      {"", false, 0, 0, ""},
      {"   ", false, 0, 0, ""},
      {"x abc", false, 0, 0, ""},
      {"99999999999 abc", false, 0, 0, ""},
      {"5 " + std::string(99, 'd'), true, 5, 1, nullptr},
      {"5 " + std::string(100, 'd'), false, 0, 0, ""},      // data longer than its room
      {"5 " + std::string(297, 'd'), false, 0, 0, ""},      // 299 bytes: too long a word still
      {"5 a" + std::string(297, ' '), false, 0, 0, ""},     // 300 bytes: too long an entry
      {std::string("8 ab\0cd ef", 10), true, 8, 1, "ab"},  // a zero byte ends the entry
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    BulkEntry e;
    ASSERT_EQ(c.ok, ReadBulkEntry(c.text.data(), c.text.size(), &e));
    if (!c.ok) continue;
    EXPECT_EQ(c.key, e.key);
    EXPECT_EQ(c.words, e.words);
    EXPECT_EQ(c.data != nullptr ? std::string(c.data) : std::string(99, 'd'), e.data);
  }
}

TEST(BulkEntry, WrittenEntriesAreReadBackAsTheyWere) {
  struct Case {
    int32_t key;
    std::string data;
    bool blank;
    std::string text;
  } cases[] = {
      {12, "abc", false, "12 abc|"},
      {-1, "-", false, "-1 -|"},                  // an empty rank of a spare
      {-2147483647 - 1, "x", true, "-2147483648 x |"},  // the rebuilt slices' form
      {0, std::string(99, 'd'), false, "0 " + std::string(99, 'd') + "|"},
      {7, std::string(120, 'e'), false, "7 " + std::string(99, 'e') + "|"},  // the data word's room
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char out[kEntryWrittenRoom];
    size_t n = WriteBulkEntry(out, c.key, c.data.c_str(), c.blank);
    ASSERT_EQ(std::string(out, n), c.text);
    BulkEntry e;
    ASSERT_TRUE(ReadBulkEntry(out, n - 1, &e));  // the bar taken off, as the readers do
    EXPECT_EQ(e.key, c.key);
    EXPECT_EQ(std::string(e.data), c.data.substr(0, 99));
  }
}
