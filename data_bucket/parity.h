// Reports to the parity buckets of the group: every change of a record at its rank (23 insert,
// 24 delta update, 26 delete), the acknowledgements 76 that updates ask for, and a barrier that
// keeps a long run of reports (a split, a compaction) within what the parity buckets' sockets
// hold.
#pragma once
#include <cstdint>

#include "data_bucket/records.h"

// Each sends one datagram to every parity bucket of the group; they return the number sent.
int ReportInsert(int rank, int32_t key, const char data[kDataRoom]);
int ReportDelete(int rank, int32_t key, const char data[kDataRoom], int newHighestRank);
// 24 with delta = old XOR new; with ack, each parity bucket sent to is to answer 76.
int ReportUpdate(int rank, int32_t key, const char oldData[kDataRoom], const char newData[kDataRoom], bool ack);

// The parity buckets that reports go to now.
int ParityBucketCount();
// A client acknowledgement that leaves once `count` parity buckets have acknowledged the update
// of key (at once when count is 0): the 400-byte reply and where it goes. Registered before the
// update is sent, since an acknowledgement can come back before the sender returns.
void ExpectAcks(int32_t key, int count, const char* reply, const char* ip, int port);
// After the sends: `unsent` of the expected acknowledgements will never come.
void AcksNotSent(int32_t key, int unsent);
// Message 76 (from the UDP listener thread): one acknowledgement of key.
void AcceptAck(int32_t key);
// Drops the waits older than their time-out, one line each (the client then gets nothing).
void ExpireAcks();

// A parity bucket that builds its parity from this bucket's contents (18, 44) would lose a
// report of a rank it has not merged yet: its reports wait, in order, until it announces that it
// is in place (48) or, at the latest, until its creation has ended by its own time-out. Called
// under StoreLock, like the reports.
void HoldReports(int entity, int ms);
void ReleaseReports(int entity);
void ReleaseExpiredHolds();
// True while the reports to entity wait for its creation to end.
bool ReportsHeld(int entity);

// A fresh start: no held reports, no acknowledgement awaited (fuzzing starts each input so).
void ResetParityState();

// Counts a report sent; every so many, waits (at most 2 s) until each parity bucket that is not
// building its parity has answered a probe sent behind them, so that the reports never outrun a
// parity bucket's socket. One that does not answer is not waited for again until it answers.
void PaceReports();
