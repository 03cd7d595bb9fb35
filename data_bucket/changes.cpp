#include "data_bucket/changes.h"

#include <cstring>

#include "data_bucket/parity.h"

int InsertReported(int32_t key, const char data[kDataRoom]) {
  int rank = AddRecord(key, data);
  if (rank >= 0) ReportInsert(rank, key, data);
  return rank;
}

int UpdateReported(int rank, const char data[kDataRoom], bool ack) {
  char old[kDataRoom];
  memcpy(old, AtRank(rank)->data, kDataRoom);
  SetData(rank, data);
  return ReportUpdate(rank, AtRank(rank)->key, old, data, ack);
}

void RemoveReported(int rank, int newHighestRank, bool paced) {
  DataRecord gone = *AtRank(rank);
  int movedFrom;
  RemoveAtRank(rank, &movedFrom);
  ReportDelete(rank, gone.key, gone.data, newHighestRank);
  if (paced) PaceReports();
  if (movedFrom < 0) return;
  const DataRecord* moved = AtRank(rank);
  ReportInsert(rank, moved->key, moved->data);
  if (paced) PaceReports();
  ReportDelete(movedFrom, moved->key, moved->data, newHighestRank);
  if (paced) PaceReports();
}
