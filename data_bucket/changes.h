// A change of the records together with its reports to the parity buckets, so that no change
// is made that the parity buckets do not hear of. Called under StoreLock. marks, when given,
// gets the marks of the change's last report to each parity bucket: once they are confirmed,
// every parity bucket has applied the whole change.
#pragma once
#include <cstdint>

#include "data_bucket/parity.h"
#include "data_bucket/records.h"

// A new record; its rank, or -1 when the key is present (nothing changes then).
int InsertReported(int32_t key, const char data[kRecordSize], ReportMarks* marks = nullptr);
// New data for the record at rank. Data equal to what the record holds (a client's request
// sent again) reports a zero delta: its confirmation still says that the first one's is in.
void UpdateReported(int rank, const char data[kRecordSize], ReportMarks* marks = nullptr);
// Deletes the record at rank; the record of the highest rank takes its place (reported as a
// delete there and an insert here). newHighestRank: what the deletes announce (the final
// highest rank of a run of deletes, so that the parity buckets end on it in any order).
void RemoveReported(int rank, int newHighestRank, ReportMarks* marks = nullptr);
