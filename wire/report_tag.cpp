/*
 * Stamps a report message with an identity at a fixed offset, reads it back and tells which of two
 * identities is later. Writer and reader share one byte layout, independent of the host's byte
 * order, and a report whose own bytes could reach the tag is left untouched.
 */
#include "wire/report_tag.h"

#include <cstdlib>
#include <cstring>

#include "wire/delivery.h"
#include "wire/message.h"

static_assert(kReportTagEnd <= kTrailerOffset, "the tag lies before the delivery trailer");

namespace {
constexpr char kMagic[4] = {'R', 'T', 'A', 'G'};

// Little-endian, whatever the host.
void Put(char* at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) at[i] = (char)(v >> (8 * i));
}

uint64_t Get(const char* at, int bytes) {
  uint64_t v = 0;
  // The step through uint8_t matters where char is signed: a byte 0xFF would otherwise widen to
  // all ones and spoil the higher bytes.
  for (int i = 0; i < bytes; i++) v |= (uint64_t)(uint8_t)at[i] << (8 * i);
  return v;
}

// Where the report's own bytes may reach: its text, or for a delta (24) the furthest its
// payload can lie (a text of 99 characters, " L ", the payload).
int ReportEnd(const char* msg) {
  int id = 0;
  if (ReadMessageId(msg, &id) && id == 24) return 99 + 4 + kRecordSize;
  return MessageTextLength(msg);
}
}  // namespace

bool WriteReportTag(char* msg, const ReportTag& tag) {
  // Number 0 is refused because ReadReportTag takes it for no tag. A text of exactly 360
  // characters is refused too: its NUL would be overwritten.
  if (tag.number == 0 || ReportEnd(msg) >= kReportTagOffset) return false;
  memcpy(msg + kReportTagOffset, kMagic, 4);
  Put(msg + kReportTagOffset + 4, tag.incarnation, 8);
  Put(msg + kReportTagOffset + 12, tag.number, 4);
  return true;
}

bool ReadReportTag(const char* msg, ReportTag* tag) {
  if (memcmp(msg + kReportTagOffset, kMagic, 4) != 0) return false;
  tag->incarnation = Get(msg + kReportTagOffset + 4, 8);
  tag->number = (uint32_t)Get(msg + kReportTagOffset + 12, 4);
  return tag->number != 0;
}

bool ReportTagAfter(const ReportTag& a, const ReportTag& b) {
  if (a.incarnation != b.incarnation) return a.incarnation > b.incarnation;
  return a.number > b.number;
}

bool ParseIncarnation(const char* word, uint64_t* out) {
  if (word[0] == '\0') return false;
  for (const char* p = word; *p != '\0'; p++) {
    // Checked first because strtoull itself would accept leading blanks or a sign.
    if (*p < '0' || *p > '9') return false;
  }
  *out = strtoull(word, nullptr, 10);
  return true;
}
