// Message framing, the list slots and the payload rule (the fields are read by protocol/codec.h).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wire/fields.h"
#include "wire/message.h"

namespace {
// A 400-byte buffer holding text (cut at 400 bytes, no terminator then).
struct Buffer {
  char bytes[kMessageSize];
  explicit Buffer(const std::string& text) {
    // Zeroing first gives any text shorter than 400 bytes its terminator, and the empty text a
    // buffer of zeros.
    memset(bytes, 0, sizeof bytes);
    memcpy(bytes, text.data(), std::min(text.size(), sizeof bytes));
  }
};
}  // namespace

TEST(Prefix, OnlyTheExactPrefixIsAccepted) {
  struct Case {
    const char* text;
    bool accepted;
    const char* prefix;
  } cases[] = {
      {"VEK 1", true, "VEK"},
      {"VEKX 1", false, "VEKX"},
      {"vek 1", false, "vek"},
      {"VEKVEKVEKVEK 1", false, "VEKVEKV"},  // the prefix field keeps 7 characters
      {"", false, ""},
  };
  for (const Case& c : cases) {
    Buffer b(c.text);
    char prefix[kPrefixRoom + 1];
    // The prefix is read for refused messages too, cut to what fits: twelve letters leave VEKVEKV.
    ReadPrefix(b.bytes, prefix);
    EXPECT_EQ(HasPrefix(b.bytes), c.accepted) << c.text;
    EXPECT_STREQ(prefix, c.prefix) << c.text;
  }
}

// Slot n starts at character 3 * n, so slot 1 of 005012 is 012, read as 12 despite the leading
// zero. Leading blanks are skipped and reading stops at the first non-digit.
TEST(ListSlots, ThreeCharacterSlotsReadAsDecimal) {
  struct Case {
    const char* list;
    int slot;
    int value;
  } cases[] = {
      {"005012", 0, 5}, {"005012", 1, 12}, {"  7", 0, 7}, {"7ab", 0, 7},
      {"005012", 2, -1},  // past the end of the list
      {"abc", 0, -1},     // no digit
      {"", 0, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadListSlot3(c.list, c.slot), c.value) << c.list << " " << c.slot;
}

TEST(Payload, LiesFourBytesAfterItsTwoDigitOffset) {
  char msg[kMessageSize];
  std::string text = "VEK 24 5 77 6 1 9 127.0.0.1 99999999999";  // 39 characters
  ASSERT_TRUE(FormatMessage(msg, "%s", text.c_str()));
  uint8_t payload[kRecordSize];
  // Neighbouring bytes differ, so a shifted copy would show. Byte 73 is 512 cut to 0, so a copy
  // that stops at a zero would fail too.
  for (int i = 0; i < kRecordSize; i++) payload[i] = (uint8_t)(i * 7 + 1);
  ASSERT_TRUE(AttachPayload(msg, payload));
  // The 39 characters of text are followed by the offset between two blanks, which puts the
  // payload at 39 + 4 = 43.
  EXPECT_EQ(std::string(msg + text.size(), 4), " 39 ");
  EXPECT_EQ(memcmp(msg + text.size() + 4, payload, kRecordSize), 0);
  uint8_t back[kRecordSize];
  ASSERT_TRUE(TakePayload(msg, (int)text.size(), back));
  EXPECT_EQ(memcmp(back, payload, kRecordSize), 0);
  // 297 + 4 = 301 leaves 99 bytes, too few for a record.
  EXPECT_FALSE(TakePayload(msg, 297, back)) << "a payload past the 400 bytes";
  EXPECT_FALSE(TakePayload(msg, -1, back));

  ASSERT_TRUE(FormatMessage(msg, "VEK 60 1"));
  EXPECT_FALSE(AttachPayload(msg, payload)) << "a text of fewer than 10 characters has no two-digit offset";
}

TEST(Format, TextsOver399CharactersAreRefused) {
  char msg[kMessageSize];
  std::string w(399, 'a');
  EXPECT_TRUE(FormatMessage(msg, "%s", w.c_str()));
  EXPECT_EQ(MessageTextLength(msg), 399);
  w += 'a';
  EXPECT_FALSE(FormatMessage(msg, "%s", w.c_str()));
  // A refused text leaves an empty message, neither a cut one nor the 399 characters formatted
  // before.
  EXPECT_EQ(MessageTextLength(msg), 0);
}
