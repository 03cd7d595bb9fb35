/*
 * Makes each change in the record store first, then reports it to the parity buckets and paces
 * after each report.
 */
#include "data_bucket/changes.h"

#include <cstring>

#include "data_bucket/parity.h"

int InsertReported(int32_t key, const char data[kDataRoom]) {
  int rank = AddRecord(key, data);
  if (rank >= 0) {
    ReportInsert(rank, key, data);
    PaceReports();
  }
  return rank;
}

int UpdateReported(int rank, const char data[kDataRoom], bool ack) {
  char old[kDataRoom];
  // The old data must be saved before SetData overwrites them, because the report carries the XOR
  // of old and new.
  memcpy(old, AtRank(rank)->data, kDataRoom);
  SetData(rank, data);
  int sent = ReportUpdate(rank, AtRank(rank)->key, old, data, ack);
  PaceReports();
  return sent;
}

void RemoveReported(int rank, int newHighestRank) {
  // A copy, since RemoveAtRank may put another record at this rank before the delete is reported.
  DataRecord gone = *AtRank(rank);
  int movedFrom;
  RemoveAtRank(rank, &movedFrom);
  ReportDelete(rank, gone.key, gone.data, newHighestRank);
  PaceReports();
  // Negative when no record moved. If rank 2 goes and rank 5 fills it, the reports are delete 2,
  // insert 2, delete 5.
  if (movedFrom < 0) return;
  const DataRecord* moved = AtRank(rank);
  ReportInsert(rank, moved->key, moved->data);
  PaceReports();
  ReportDelete(movedFrom, moved->key, moved->data, newHighestRank);
  PaceReports();
}
