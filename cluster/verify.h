// sdds_cluster verify: a scrub of the file's parity. Group by group (its members as the
// coordinator's status file names them), every live parity bucket's record at each rank is
// compared with the record that its group's data buckets give at that rank: the four keys,
// and the parity field computed from their four data fields with the bucket's level's
// coefficients (a position without a record counts as key -1 and a zero field).
//
// What it reads, and how:
// - A parity bucket: message 73 from entity kVerifyEntity, answered by a TCP transfer 103 of
//   the parity fields of its slots 0 up to its slot bound (slot = rank); 103 carries no keys,
//   so the keys (and each slot's rank) come from the bucket's store file fournis.eng in its
//   directory (124-byte records at slot x 124), read as it stands.
// - A data bucket: message 1, answered by its listing on its console (D/db<entity>/console.log):
//   rank, key and data of the first 1000 ranks, its record count and highest rank. (Its 73 goes
//   only to a parity bucket of its own list.) Ranks past the listing are checked by key: the
//   keys that the group's parity buckets name there are searched (4 -> 12) for their data, and
//   the bucket's record count must match; the rank a data bucket gives those keys is not seen.
#pragma once
#include <string>

// The entity the scrub listens as: the last one with ports (UDP 65532 and 65533, TCP 65534).
// Clients are granted 1 to 19 (20 is the unregistered client), the launcher's probe is 19, its
// data buckets 21 to 59, and the coordinator offers 60 upwards to parity buckets, one new
// number per invitation.
constexpr int kVerifyEntity = 19844;

struct VerifyTotals {
  int groups = 0;
  int parityBuckets = 0;  // parity buckets compared
  long long ranks = 0;    // ranks compared, over every parity bucket
  long long mismatches = 0;
  int unread = 0;  // members it needed and could not read (or not live)
};

// Prints a line per parity bucket compared, one per mismatch and per member not read, then a
// summary; 0 only when nothing differs and every member needed was read, 1 otherwise.
int Verify(const std::string& dir, VerifyTotals* totals = nullptr);
