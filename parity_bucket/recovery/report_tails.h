// The tagged reports (wire/report_tag.h) this parity bucket applied from each data bucket of
// its group: which ones, and the last kTailKept of them whole. A data bucket sends each report
// to every parity bucket of the group in one order; one that dies while sending leaves some of
// them a few reports behind the others, and a rebuild that decodes from several parity records
// must first bring them to the same reports (report_agreement.h), from these tails.
// Called from any worker; the state is under a lock of its own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "wire/geometry.h"
#include "wire/report_tag.h"

constexpr int kTailKept = 256;  // reports kept whole per data bucket

// What a parity bucket holds of one data bucket's reports: every report of the incarnation up
// to number applied (none when incarnation is 0), and whole copies from number oldest on.
struct TailState {
  uint64_t incarnation = 0;
  uint32_t applied = 0;
  uint32_t oldest = 0;
};

// Before a report of data bucket dbNumber is applied. True when it is to be applied: it carries
// no tag, or is of an earlier incarnation (applied as before), or is new (then taken: its copy
// kept). False when this report was taken before (a copy another parity bucket sent, or the
// data bucket's own after that copy): it then changes nothing.
bool TailTake(int dbNumber, const char* msg);
// The contents this parity bucket was created from (or took again) hold every report of data
// bucket dbNumber's incarnation up to number: its run starts there, so that a report after them
// that never came shows as missing, and a report they hold is not applied again.
void TailStartAt(int dbNumber, uint64_t incarnation, uint32_t number);
// A report taken that the store could not keep (a full disk): no longer counted as applied.
void TailGiveBack(int dbNumber, const char* msg);
// The state of data bucket dbNumber's tail (zeros when none).
TailState TailOf(int dbNumber);
// True once any tagged report came here (the data buckets of this file tag theirs).
bool TaggedReportsSeen();
// The kept reports of dbNumber's incarnation numbered after after, oldest first (whole 376-byte
// texts, tag included); false when the tail holds another incarnation or no longer keeps
// report after + 1 (then nothing is copied).
bool TailCopiesAfter(int dbNumber, uint64_t incarnation, uint32_t after, std::vector<std::string>* out);
// Forgets every tail (a store cleared, fuzzing's fresh start).
void ResetTails();
