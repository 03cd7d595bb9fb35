// The file as the coordinator knows it: its data buckets (logical number, entity, address,
// level), its groups of four with their parity buckets by level, the spare data buckets, the
// registered clients, and the linear-hashing state (level and split pointer). One thread, the
// main loop, reads and writes all of it: no lock.
#pragma once
#include <cstdint>

#include "coordinator/settings.h"

enum MemberState {
  kAbsent = 0,
  kEnrolling,   // parity bucket invited, not yet confirmed
  kCreating,    // parity bucket confirmed, creating its parity (awaits 45)
  kLive,
  kDown,        // lost; awaits its rebuild
};

struct Member {
  int entity = -1;
  char ip[16] = {};
  MemberState state = kAbsent;
  int64_t lastSeen = 0;  // last answer to a probe (or any message), in ms of the clock
  int level = 0;         // data bucket: its linear-hashing level; parity bucket: its parity level
  int records = 0;       // data bucket: records at its last status answer
  int64_t busyUntil = 0; // parity bucket: a record recovery sent to it is presumed running
  int port = 0;          // client: the port its registration named for answers
};

// What a group is doing about its failures. A failure is acted on once: a check, then one
// rebuild; alerts that come meanwhile only order degraded reads.
enum GroupPhase { kQuiet = 0, kChecking, kAwaitingSpares, kListsSent, kRecovering, kSettling };

constexpr int kMaxPendingReads = 32;
constexpr int kMaxReporters = 4;

struct PendingRead {
  int bucket;
  int key;
  int port;
  char ip[16];
  // The bucket still counted as serving was sent the search itself: the degraded read goes out
  // only if the group's check finds that bucket lost.
  bool untilChecked;
};

struct Reporter {  // a client that alerted or asked for the group's recovery
  int port;
  char ip[16];
};

struct Group {
  Member pb[kParityLevels];
  int targetLevel = 0;     // parity buckets wanted: levels 0 .. targetLevel - 1
  int slice = 0;           // ranks per rebuild slice (0: the setting)
  GroupPhase phase = kQuiet;
  int64_t phaseAt = 0;
  bool lostDb[kGroupSize] = {};
  Member spareDb[kGroupSize];  // the spare chosen for each lost position
  int lostDbEntity[kGroupSize] = {};
  int lostDbRecords[kGroupSize] = {};  // the lost bucket's last reported record count
  // The records the rebuild's report (98) says each spare was sent; -1 when it says none.
  int rebuiltRecords[kGroupSize] = {};
  int64_t spareStableSince[kGroupSize] = {};
  int orderId = 0;                   // the order sent (71 or 72)
  bool orderConfirmed = false;       // its parity bucket has confirmed it (a numbered message)
  bool spareWarned = false;          // the lack of a spare has been said
  int reorders = 0;                  // times this recovery's order was sent again
  int barrierWanted = 0;             // parity buckets asked to answer the barrier before the order
  int barrierGot = 0;
  PendingRead reads[kMaxPendingReads];
  int readCount = 0;
  Reporter reporters[kMaxReporters];
  int reporterCount = 0;
};

constexpr int kMaxSpares = 64;
constexpr int kMaxClients = kLastClientEntity - kFirstClientEntity + 1;

struct FileState {
  int level = 0;        // i: buckets below split are at level i + 1, the others at i
  int split = 0;        // n
  int bucketCount = 0;  // data buckets of the file: 0 .. bucketCount - 1
  bool ready = false;   // every initial bucket registered and every group at its level
  Member db[kMaxFileBuckets];
  Group groups[kMaxFileGroups];
  Member spares[kMaxSpares];  // blank data buckets waiting (down: not seen since a restart)
  int spareCount = 0;
  Member clients[kMaxClients];
  int nextClient = 0;
  int nextParityEntity = 0;
  int splitTarget = -1;        // bucket being created by a split (-1: none)
  Member splitSpare;  // the spare that becomes the new bucket once the split is ordered
  bool splitOrdered = false;   // the split (114) has gone to the bucket at the split pointer
  int64_t splitAt = 0;
  // Overflow reports not yet answered by a split: each report earns one split of the bucket at
  // the split pointer, and a bucket reports once per level, so none may be dropped while
  // another split runs.
  int splitsOwed = 0;
  bool dirty = true;           // the status file is to be written again
};

extern FileState File;

inline int GroupCount() { return (File.bucketCount + kGroupSize - 1) / kGroupSize; }
// Data buckets of group g that exist in the file (positions 0 .. n - 1).
int PositionsInGroup(int g);
// The level a bucket of a file of `count` buckets has under linear hashing from one bucket.
int LevelForBucket(int bucket, int count);
// Level and split pointer of a file of count buckets.
void ShapeForCount(int count, int* level, int* split);
// The bucket that holds key now: h_i(key), or h_(i+1)(key) below the split pointer. A split in
// progress counts as not done: the split bucket hands its records over and lets them go before
// it reports the split's end, which alone moves the split pointer; meanwhile it passes on the
// requests for keys it no longer holds.
int BucketOfKey(int32_t key);

// Which member an entity is: a data bucket (its logical number), a parity bucket (group and
// level), a spare; false when unknown.
bool FindDataBucket(int entity, int* bucket);
bool FindParityBucket(int entity, int* group, int* level);
int FindSpare(int entity);
bool EntityKnown(int entity);
// An entity number for a new parity bucket: never one in use or used before.
int NextParityEntity();

// Lists of a group for the parity buckets' messages: entity and address lists with a bar
// behind each item (data buckets by position, positions of the file only; parity buckets by
// level, count levels), fixed-width lists (three digits per member) and availability words.
void DataBucketLists(int g, char* entities, int ecap, char* addresses, int acap);
int ParityCountOf(int g);  // levels 0 .. count - 1 that have or had a parity bucket
void ParityBucketLists(int g, char* entities, int ecap, char* addresses, int acap);
void DataBucketWord(int g, char* word, bool lostAsZero);  // "1101"
void ParityBucketWord(int g, char* word);                   // one character per level
int LiveParityCount(int g);
int LostDataCount(int g);

// Copies a dotted address (at most 15 characters) into a 16-byte field, zeros behind it.
void CopyIp(char dst[16], const char* src);
// Serveurs.txt: entry e takes the entity's address and base port.
void RecordServer(int entity, const char* ip);
// The status file "fichier.txt" is rewritten from the state when it changed.
void WriteStatusFile();
