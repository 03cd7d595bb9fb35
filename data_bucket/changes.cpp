/*
 * Each function changes the store first and then reports the change, having copied beforehand any
 * old contents that its report needs.
 */
#include "data_bucket/changes.h"

#include <cstring>

int InsertReported(int32_t key, const char data[kRecordSize], ReportMarks* marks) {
  int rank = AddRecord(key, data);
  if (rank >= 0) ReportInsert(rank, key, data, marks);
  return rank;
}

void UpdateReported(int rank, const char data[kRecordSize], ReportMarks* marks) {
  char old[kRecordSize];
  memcpy(old, AtRank(rank)->data, kRecordSize);
  SetData(rank, data);
  ReportUpdate(rank, AtRank(rank)->key, old, data, marks);
}

void RemoveReported(int rank, int newHighestRank, ReportMarks* marks) {
  // Copied whole, because RemoveAtRank may move another record into this place before the delete
  // is reported.
  DataRecord gone = *AtRank(rank);
  int movedFrom;
  RemoveAtRank(rank, &movedFrom);
  ReportDelete(rank, gone.key, gone.data, newHighestRank, marks);
  if (movedFrom < 0) return;
  const DataRecord* moved = AtRank(rank);
  ReportInsert(rank, moved->key, moved->data);
  // The reports to one parity bucket are confirmed in order: the last one's mark covers all.
  ReportDelete(movedFrom, moved->key, moved->data, newHighestRank, marks);
}
