// A change report's identity (messages 23, 24, 26 from a data bucket). The same report goes to
// every parity bucket of the group, and a data bucket that dies while sending it may leave
// them disagreeing; to find and mend that, each report carries the data bucket's incarnation
// (when the process began serving its bucket, in milliseconds since 1970: the member that
// serves a bucket after a rebuild has a larger one) and its number among that incarnation's
// reports (1, 2, ... in the order the bucket made its changes). The tag is 16 bytes at
// kReportTagOffset, in the room that the reports' layouts leave behind their text and payload,
// just before the delivery trailer; a report without it is handled as it always was.
#pragma once
#include <cstdint>

constexpr int kReportTagOffset = 360;  // bytes 360 to 375: "RTAG", incarnation (8), number (4)
constexpr int kReportTagEnd = kReportTagOffset + 16;

struct ReportTag {
  uint64_t incarnation = 0;
  uint32_t number = 0;
};

// Writes the tag into a 400-byte report whose text (and payload) end before the tag; false,
// and nothing written, when they do not.
bool WriteReportTag(char* msg, const ReportTag& tag);
// The tag of a report; false when it carries none (or a number 0).
bool ReadReportTag(const char* msg, ReportTag* tag);
// An incarnation as the messages between members write it: an unsigned decimal word. False when
// the word is empty or not all digits.
bool ParseIncarnation(const char* word, uint64_t* out);
// True when tag a comes after tag b: a later incarnation, or a later number of the same one.
bool ReportTagAfter(const ReportTag& a, const ReportTag& b);
