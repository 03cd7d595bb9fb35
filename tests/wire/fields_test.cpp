// Message framing and the bounded field reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wire/catalogue.h"
#include "wire/fields.h"
#include "wire/message.h"

namespace {
// A 400-byte buffer holding text (cut at 400 bytes, no terminator then).
struct Buffer {
  char bytes[kMessageSize];
  explicit Buffer(const std::string& text) {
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
    ReadPrefix(b.bytes, prefix);
    EXPECT_EQ(HasPrefix(b.bytes), c.accepted) << c.text;
    EXPECT_STREQ(prefix, c.prefix) << c.text;
  }
}

TEST(Fields, ReadsEveryKindAndRejectsMalformedMessages) {
  struct Case {
    std::string text;
    const char* layout;
    bool ok;
  } cases[] = {
      {"VEK 24 5 77 6 1 9 127.0.0.1 33", kLayoutParityDelta, true},
      {"VEK 24 5 77 6 1 9 127.0.0.1", kLayoutParityDelta, false},         // a field missing
      {"VEK 24 5 77 x6 1 9 127.0.0.1 33", kLayoutParityDelta, false},     // not a number
      {"VEK 24 5 77 6 1 9 1234567890123456 33", kLayoutParityDelta, false},  // 16 > room 15
      {"VEK 24 5 77 6 1 9 123456789012345 33", kLayoutParityDelta, true},    // exactly 15
      {"VEK 24 5 99999999999 6 1 9 127.0.0.1 33", kLayoutParityDelta, false},  // past int32
      {"VEK 23 6 5 -1 " + std::string(99, 'd') + " 0 0", kLayoutParityInsert, true},
      {"VEK 23 6 5 -1 " + std::string(100, 'd') + " 0 0", kLayoutParityInsert, false},
      {"VEK x1 2", "d", false},                                            // id not a number
      {"VEK 1", "", true},
  };
  for (const Case& c : cases) {
    Buffer b(c.text);
    MessageFields f;
    EXPECT_EQ(ReadFields(b.bytes, c.layout, &f), c.ok) << c.text << " : " << f.why;
  }
  Buffer b("VEK 24 5 -77 6 1 9 127.0.0.1 33");
  MessageFields f;
  ASSERT_TRUE(ReadFields(b.bytes, kLayoutParityDelta, &f));
  EXPECT_EQ(f.id, 24);
  EXPECT_EQ(f.count, 7);
  EXPECT_EQ(f.num[0], 5);
  EXPECT_EQ(f.num[1], -77);
  EXPECT_STREQ(f.word[5], "127.0.0.1");
  EXPECT_EQ(f.num[6], 33);
}

// Words far longer than their room, and a 400-byte text with no terminator, are refused
// without a byte written past the room of any field.
TEST(Fields, OverlongWordsNeverSpillPastTheirRoom) {
  std::string text = "VEK 13 abc 0 7 1 2 8 0 " + std::string(380, '9');
  Buffer b(text);  // cut at 400 bytes: no terminator at all
  MessageFields f;
  memset(f.word, 0x5A, sizeof f.word);
  EXPECT_FALSE(ReadFields(b.bytes, kLayoutConfirmNew, &f));
  for (int k = 7; k < kMaxFields; k++)
    for (int i = 0; i <= kMaxWordRoom; i++) ASSERT_EQ((unsigned char)f.word[k][i], 0x5A) << k << " " << i;
  Buffer first_word("VEK 13 " + std::string(390, 'w'));
  EXPECT_FALSE(ReadFields(first_word.bytes, kLayoutConfirmNew, &f));
  EXPECT_EQ((unsigned char)f.word[0][4], 0x5A) << "a word of room 3 never takes 4 bytes";
}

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
  for (int i = 0; i < kRecordSize; i++) payload[i] = (uint8_t)(i * 7 + 1);
  ASSERT_TRUE(AttachPayload(msg, payload));
  EXPECT_EQ(std::string(msg + text.size(), 4), " 39 ");
  EXPECT_EQ(memcmp(msg + text.size() + 4, payload, kRecordSize), 0);
  uint8_t back[kRecordSize];
  ASSERT_TRUE(TakePayload(msg, (int)text.size(), back));
  EXPECT_EQ(memcmp(back, payload, kRecordSize), 0);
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
  EXPECT_EQ(MessageTextLength(msg), 0);
}
