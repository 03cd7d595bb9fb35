// Reports to the parity buckets of the group: every change of a record at its rank (23 insert,
// 24 delta update, 26 delete), sent as numbered messages that each parity bucket confirms once
// it has applied them, and the client replies that wait for those confirmations.
#pragma once
#include <cstdint>

#include "data_bucket/records.h"
#include "data_bucket/state.h"
#include "wire/delivery.h"

// The reports of one change: the mark of the message sent to each parity bucket.
struct ReportMarks {
  DeliveryMark mark[kParityLevels];
  int n = 0;
};

// Each sends one numbered datagram to every parity bucket of the group (sent again until it is
// confirmed, wire/delivery.h); they return the number of parity buckets that have it or will,
// and the marks of those sent now.
int ReportInsert(int rank, int32_t key, const char data[kRecordSize], ReportMarks* marks = nullptr);
int ReportDelete(int rank, int32_t key, const char data[kRecordSize], int newHighestRank,
                 ReportMarks* marks = nullptr);
// 24 with delta = old XOR new.
int ReportUpdate(int rank, int32_t key, const char oldData[kRecordSize], const char newData[kRecordSize],
                 ReportMarks* marks = nullptr);

// The client's reply (400 bytes, and where it goes) leaves once every report of marks is
// confirmed: at once when they are.
void ReplyWhenConfirmed(const ReportMarks& marks, int32_t key, const char* reply, const char* ip, int port);
// Sends the replies whose reports are all confirmed now (called on every confirmation).
void SendConfirmedReplies();
// Drops the replies that waited longer than their time-out, one line each (the client then
// sends its request again).
void ExpireReplies();
// A parity bucket has left the group's list: its unconfirmed reports are dropped (its
// successor is built from the data buckets' records, which hold them).
void ForgetParityBucket(int entity, const char* ip);
// A parity bucket takes level's place (a creation's request, its announcement): the one it
// replaces there, if another, is forgotten as above.
void ReplaceParityBucket(int level, int entity, const char* ip);

// A parity bucket that builds its parity from this bucket's contents (18, 44) would lose a
// report of a rank it has not merged yet: its reports wait, in order, until it announces that it
// is in place (48) or, at the latest, until its creation has ended by its own time-out. Called
// under StoreLock, like the reports.
void HoldReports(int entity, int ms);
void ReleaseReports(int entity);
void ReleaseExpiredHolds();
// True while the reports to entity wait for its creation to end.
bool ReportsHeld(int entity);

// This process begins serving a bucket: its reports from now on carry a new incarnation, numbered
// from 1 (wire/report_tag.h).
void BeginReportIncarnation();

// The incarnation of this bucket's reports and the number of the last one made. Under StoreLock.
void ReportPosition(uint64_t* incarnation, uint32_t* number);

// True when a report now goes out at once to every parity bucket: none of them has a full
// window of unconfirmed reports, so a report would not wait for room. Under StoreLock.
bool ParityWindowsOpen();

// A slice of a rebuild (73) must show what the group's parity buckets hold, or the records
// decoded from it come out wrong at the ranks where the two differ: the bucket sends it only
// once every report it made is confirmed by each parity bucket of its list (false after ms:
// the slice is not sent), and changes nothing more until the rebuilding parity bucket has read
// the parity of the slice too: its notice 124 for the slice, or its request of another slice
// (73 from the same asker, which it sends only once it has read the slice's parity), or ms as
// the safety limit, with one line. Called on the worker, under StoreLock, so that changes wait
// meanwhile.
bool AwaitReportsConfirmed(int ms);
uint32_t SliceReadNotices();  // how many notices 124 and later requests came so far
bool AwaitSliceRead(int first, int asker, uint32_t since, int ms);
// On the receive thread, for every message: true when it was a notice 124 (then taken). A
// request of a slice (73) is noted, not taken: it ends the hold of another slice of its asker.
bool TakeSliceReadNotice(const char* msg);

// A fresh start: no held reports, no acknowledgement awaited (fuzzing starts each input so).
void ResetParityState();

