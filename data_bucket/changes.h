// A change of the records together with its reports to the parity buckets, so that no change
// is made that the parity buckets do not hear of; each report counts towards the pace that
// keeps them from outrunning a parity bucket (PaceReports). Called under StoreLock.
#pragma once
#include <cstdint>

#include "data_bucket/records.h"

// A new record; its rank, or -1 when the key is present (nothing changes then).
int InsertReported(int32_t key, const char data[kDataRoom]);
// New data for the record at rank; returns the number of parity buckets asked to acknowledge.
int UpdateReported(int rank, const char data[kDataRoom], bool ack);
// Deletes the record at rank; the record of the highest rank takes its place (reported as a
// delete there and an insert here). newHighestRank: what the deletes announce (the final
// highest rank of a run of deletes, so that the parity buckets end on it in any order).
void RemoveReported(int rank, int newHighestRank);
