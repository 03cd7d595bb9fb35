// The client's addressing image: the FileImage (level and split pointer of the file, kept in
// param.txt), the IpAddressingTable that turns a logical bucket number into an address, and
// KnownBucketCount. ImageLock guards all three; no other lock is taken under it.
#pragma once
#include <cstdint>

constexpr char kImageFileName[] = "param.txt";
constexpr int kImageFileBytes = 100;
constexpr int kTableEntries = 100;   // logical buckets 0 to 99
constexpr int kMaxImageLevel = 30;   // 2^(level + 1) - 1 still fits 32 bits

// param.txt, byte for byte.
struct FileImage {
  char name[12];  // NUL-terminated, at most 11 characters
  int32_t level;
  int32_t split;
  char unused[80];
};
static_assert(sizeof(FileImage) == kImageFileBytes, "param.txt is 100 bytes");

struct AddressEntry {
  int32_t entity;
  char ip[16];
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
// Message 92: count entries from text offset `at` (blanks skipped), for entries first on.
void ApplyAddressingTable(const char* text, int at, int count, int first);

// Address and port of logical bucket a; false outside the table.
bool BucketDestination(int a, char ip[16], int* port);
int KnownBuckets();
// Registration: the coordinator {0, ip} becomes entry KnownBucketCount; false when full.
bool AddCoordinatorEntry(const char* ip);
