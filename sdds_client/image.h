// The client's addressing image: the FileImage (level and split pointer of the file, kept in
// param.txt), the IpAddressingTable that turns a logical bucket number into an address, and
// KnownBucketCount. ImageLock guards all three; no other lock is taken under it.
#pragma once
#include <cstdint>

#include "wire/geometry.h"

constexpr char kImageFileName[] = "param.txt";
constexpr int kImageFileBytes = 100;
constexpr int kMaxImageLevel = 30;   // 2^(level + 1) - 1 still fits 32 bits

// param.txt, byte for byte.
struct FileImage {
  char name[12];  // NUL-terminated, at most 11 characters
  int32_t level;
  int32_t split;
  // The registration that the next start of a client in this directory reuses: the entity
  // number the coordinator granted (0: none) and that coordinator's address.
  int32_t entity;
  char coordinator[16];
  char unused[60];
};
static_assert(sizeof(FileImage) == kImageFileBytes, "param.txt is 100 bytes");

struct AddressEntry {
  int32_t entity;
  char ip[16];
  // The coordinator marks the bucket lost (92): its look-ups go straight to the degraded read.
  bool lost;
};

// Maps param.txt (created when missing, no sharing). On failure prints the step's line and
// the image lives in memory only for this run.
bool MapImageFile();
void UnmapImageFile();

// Linear hashing on the image: the logical bucket of key. A name other than the image's resets
// the image to level 0, split pointer 0; so does a stored level outside 0 to 30 (with a line).
int ComputeAddress(const char* name, int32_t key);
// Message 11 with j != -1: the answering bucket a at level j, and entry d = {e, ip}.
void AdjustImage(int a, int j, int d, int e, const char* ip);
// Message 92: count entries from text offset `at` (blanks skipped), for entries first on. An
// entry carries the lost mark or not: each entry read sets or clears it. The datagram of entry 0
// names bucket 0's own server behind its entries ("bucket-0 entity address|").
void ApplyAddressingTable(const char* text, int at, int count, int first);

// Address and port of logical bucket a; false outside the table.
bool BucketDestination(int a, char ip[16], int* port);
// Where a request for data bucket a goes: entry a, except for bucket 0 once the table (92) or an
// image adjustment has named its own server (entry 0 is the coordinator, which passes bucket 0's
// requests on while it runs); false when it has no address (the coordinator stands in).
bool DataBucketDestination(int a, char ip[16], int* port);
int KnownBuckets();
// Registration: the coordinator {0, ip} becomes entry KnownBucketCount; false when full.
bool AddCoordinatorEntry(const char* ip);
// True when the last table marked logical bucket a lost.
bool BucketMarkedLost(int a);
// True when entry a holds an address (a client started again knows none until the table comes).
bool EntryHasAddress(int a);
// True when the image describes the file name (left by an earlier run, or adjusted in this one).
bool ImageNamesFile(const char* name);

// The registration kept in param.txt; false when none is kept (or its entity has no ports).
bool StoredRegistration(int* entity, char coordinator[16]);
void StoreRegistration(int entity, const char* coordinator);
// The coordinator that stands in for an entry without an address and answers the table
// requests: the stored registration's, else the host's own.
void RequestCoordinator(char ip[16]);

// A copy of the image and the known entries, taken under ImageLock.
struct ImageSnapshot {
  int level;
  int split;
  int known;
  AddressEntry entries[kMaxFileBuckets];
};
void SnapshotImage(ImageSnapshot* out);
