#include "sdds_client/image.h"

#include <cstring>

#include "platform/console.h"
#include "platform/file.h"
#include "platform/sync.h"
#include "sdds_client/hashing.h"
#include "sdds_client/state.h"
#include "wire/address.h"
#include "wire/catalogue.h"
#include "wire/fields.h"
#include "wire/transport.h"

namespace {
Mutex ImageLock;
MappedView gImageView;
int gImageFd = kNoFile;
// Until param.txt is mapped (or when it cannot be), the image lives here.
FileImage gMemoryImage;
FileImage* gImage = &gMemoryImage;
AddressEntry IpAddressingTable[kMaxFileBuckets];
int KnownBucketCount = 0;
// Data bucket 0's own server: entry 0 holds the coordinator.
AddressEntry BucketZero;
bool BucketZeroKnown = false;
constexpr char kBucketZeroTag[] = "bucket-0";

void RaiseKnownCount(int to) {
  if (to > kMaxFileBuckets) to = kMaxFileBuckets;
  if (KnownBucketCount < to) KnownBucketCount = to;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One entry text of message 92: an entity number and a dotted address of at most 15
// characters, leading blanks skipped, then the lost mark or nothing (a word the client does not
// know is not a mark).
bool ParseEntry(const char* s, int n, int* entity, char ip[16], bool* lost) {
  int i = 0;
  while (i < n && IsBlank(s[i])) i++;
  int b = i;
  while (i < n && !IsBlank(s[i])) i++;
  if (!ParseInt(s + b, i - b, entity)) return false;
  while (i < n && IsBlank(s[i])) i++;
  b = i;
  while (i < n && !IsBlank(s[i])) i++;
  int len = i - b;
  if (len == 0 || len > 15) return false;
  memcpy(ip, s + b, (size_t)len);
  ip[len] = '\0';
  while (i < n && IsBlank(s[i])) i++;
  b = i;
  while (i < n && !IsBlank(s[i])) i++;
  *lost = i - b == (int)strlen(kLostMark) && memcmp(s + b, kLostMark, strlen(kLostMark)) == 0;
  return true;
}
}  // namespace

bool MapImageFile() {
  FileCreateIfMissing(kImageFileName);
  int fd = FileOpenExclusive(kImageFileName);
  if (fd == kNoFile) {
    ConsolePrintf("\nFile could not be opened(create file de Demon_Sdds_Clt) \n");
    return false;
  }
  if (!FileExtendTo(fd, kImageFileBytes)) {
    ConsolePrintf("File could not be opened(mapping)\n.");
    FileClose(fd);
    return false;
  }
  if (!MapViewOpen(&gImageView, fd, kImageFileBytes, kImageFileBytes)) {
    ConsolePrintf("File could not be opened(mapView).\n");
    FileClose(fd);
    return false;
  }
  // The pointer switches only after every step has succeeded, so an early return leaves the image
  // in memory. The file's contents then replace whatever the memory image held.
  Lock l(ImageLock);
  gImageFd = fd;
  gImage = reinterpret_cast<FileImage*>(gImageView.base);
  return true;
}

void UnmapImageFile() {
  Lock l(ImageLock);
  if (gImageFd == kNoFile) return;
  // The copy must come before the view is closed: later calls go on reading through gImage, which
  // would otherwise point at unmapped memory.
  memcpy(&gMemoryImage, gImage, sizeof gMemoryImage);
  gImage = &gMemoryImage;
  MapViewClose(&gImageView);
  FileClose(gImageFd);
  gImageFd = kNoFile;
}

int ComputeAddress(const char* name, int32_t key) {
  Lock l(ImageLock);
  FileImage* im = gImage;
  if (strncmp(im->name, name, sizeof im->name) != 0) {
    memset(im->name, 0, sizeof im->name);
    strncpy(im->name, name, sizeof im->name - 1);
    im->level = 0;
    im->split = 0;
  } else if (im->level < 0 || im->level > kMaxImageLevel) {
    ConsolePrintf("\n Image level %d refused (levels are 0 to %d): image reset to level 0", im->level,
                  kMaxImageLevel);
    im->level = 0;
    im->split = 0;
  }
  return ImageAddress(ImageLevels{im->level, im->split}, key);
}

void AdjustImage(int a, int j, int d, int e, const char* ip) {
  if (j < 0 || j > kMaxImageLevel || a < 0) {
    ConsolePrintf("\n Image adjustment refused: level %d, bucket %d (levels are 0 to %d)", j, a, kMaxImageLevel);
    return;
  }
  Lock l(ImageLock);
  FileImage* im = gImage;
  ImageLevels next = AdjustedImage(a, j);
  im->level = next.level;
  im->split = next.split;
  if (d < 0 || d >= kMaxFileBuckets) {
    ConsolePrintf("\n Bucket %d is outside the addressing table (0 to %d): entry ignored", d, kMaxFileBuckets - 1);
    return;
  }
  if (d == 0) {
    // Entry 0 stays the coordinator's: the answering bucket 0 is its own server.
    BucketZero.entity = e;
    memset(BucketZero.ip, 0, sizeof BucketZero.ip);
    strncpy(BucketZero.ip, ip, sizeof BucketZero.ip - 1);
    BucketZeroKnown = IsDottedAddress(BucketZero.ip);
    return;
  }
  AddressEntry& entry = IpAddressingTable[d];
  if (entry.entity != e && strncmp(entry.ip, ip, sizeof entry.ip) != 0) {
    entry.entity = e;
    memset(entry.ip, 0, sizeof entry.ip);
    strncpy(entry.ip, ip, sizeof entry.ip - 1);
    entry.lost = false;  // the new place came from a bucket that answers
    RaiseKnownCount(KnownBucketCount + 1);
    ConsolePrintf("\nImage Adjustement Message --> New Data Bucket { %d, %d, %s }", d, e, entry.ip);
  }
}

void ApplyAddressingTable(const char* text, int at, int count, int first) {
  ConsolePrintf("\n\n*------------------------------------------------*");
  ConsolePrintf("\n  Logical Num\t Entity Num\t IP Address");
  ConsolePrintf("\n*------------------------------------------------*");
  int n = (int)strnlen(text, 400);
  int read = 0;
  Lock l(ImageLock);
  for (int k = 0; k < count; k++) {
    const char* bar = at < n ? static_cast<const char*>(memchr(text + at, '|', (size_t)(n - at))) : nullptr;
    if (!bar) {
      ConsolePrintf("\n Addressing table ends after %d of its %d entries", k, count);
      break;
    }
    // The blank that ends the header may lead the first entry.
    const char* entry = text + at;
    while (entry < bar && IsBlank(*entry)) entry++;
    int len = (int)(bar - entry);
    int entity;
    char ip[16];
    bool lost = false;
    // The entry text has room for 23 characters. A longer entry is refused rather than cut:
    // a cut address can be another address that still reads as one.
    bool ok = len <= 23 && ParseEntry(entry, len, &entity, ip, &lost);
    at = (int)(bar - text) + 1;
    read = k + 1;
    int64_t index = (int64_t)first + k;
    if (!ok) {
      ConsolePrintf("\n Entry %lld of the addressing table unreadable: ignored", (long long)index);
      continue;
    }
    if (index < 0 || index >= kMaxFileBuckets) {
      ConsolePrintf("\n Bucket %lld is outside the addressing table (0 to %d): entry ignored", (long long)index,
                    kMaxFileBuckets - 1);
      continue;
    }
    IpAddressingTable[index].entity = entity;
    memcpy(IpAddressingTable[index].ip, ip, sizeof ip);
    IpAddressingTable[index].lost = lost;
    ConsolePrintf("\n\t%d\t\t%d\t%s%s", (int)index, entity, ip, lost ? "\tlost: read through its parity" : "");
  }
  if (first == 0) {
    // Behind the entries of entry 0's datagram: bucket 0's own server, or nothing (a
    // coordinator that passes every request for bucket 0 on).
    BucketZeroKnown = false;
    const char* rest = text + (at < n ? at : n);
    while (IsBlank(*rest)) rest++;
    size_t tag = strlen(kBucketZeroTag);
    const char* bar = strchr(rest, '|');
    int entity;
    char ip[16];
    bool marked;  // bucket 0's lost mark rides on entry 0
    if (strncmp(rest, kBucketZeroTag, tag) == 0 && bar && bar - rest - (int)tag <= 23 &&
        ParseEntry(rest + tag, (int)(bar - rest - (int)tag), &entity, ip, &marked) && IsDottedAddress(ip)) {
      BucketZero.entity = entity;
      memcpy(BucketZero.ip, ip, sizeof ip);
      BucketZeroKnown = true;  // the table's lines stay as they are: entry 0 is the coordinator
    }
  }
  ConsolePrintf("\n*------------------------------------------------*");
  // Entries past the end of a short list are not known.
  int64_t reach = (int64_t)first + (count > 0 ? read : count);
  if (reach > 0) RaiseKnownCount(reach > kMaxFileBuckets ? kMaxFileBuckets : (int)reach);
  ConsolePrintf("\n\n %d Data Buckets Created.", KnownBucketCount);
}

bool BucketDestination(int a, char ip[16], int* port) {
  if (a < 0 || a >= kMaxFileBuckets) return false;
  Lock l(ImageLock);
  memcpy(ip, IpAddressingTable[a].ip, 16);
  ip[15] = '\0';
  *port = EntityPort(IpAddressingTable[a].entity);
  return true;
}

bool DataBucketDestination(int a, char ip[16], int* port) {
  {
    Lock l(ImageLock);
    if (a == 0 && BucketZeroKnown) {
      memcpy(ip, BucketZero.ip, 16);
      *port = EntityPort(BucketZero.entity);
      return true;
    }
  }
  return a >= 0 && a < kMaxFileBuckets && EntryHasAddress(a) && BucketDestination(a, ip, port);
}

int KnownBuckets() {
  Lock l(ImageLock);
  return KnownBucketCount;
}

bool AddCoordinatorEntry(const char* ip) {
  Lock l(ImageLock);
  if (KnownBucketCount >= kMaxFileBuckets) return false;
  AddressEntry& entry = IpAddressingTable[KnownBucketCount];
  entry.entity = 0;
  memset(entry.ip, 0, sizeof entry.ip);
  strncpy(entry.ip, ip, sizeof entry.ip - 1);
  entry.lost = false;
  KnownBucketCount++;
  return true;
}

bool BucketMarkedLost(int a) {
  if (a < 0 || a >= kMaxFileBuckets) return false;
  Lock l(ImageLock);
  return IpAddressingTable[a].lost;
}

bool EntryHasAddress(int a) {
  if (a < 0 || a >= kMaxFileBuckets) return false;
  Lock l(ImageLock);
  return IpAddressingTable[a].ip[0] != '\0';
}

bool ImageNamesFile(const char* name) {
  Lock l(ImageLock);
  return strncmp(gImage->name, name, sizeof gImage->name) == 0;
}

bool StoredRegistration(int* entity, char coordinator[16]) {
  Lock l(ImageLock);
  const FileImage* im = gImage;
  if (im->entity <= 0 || !EntityHasPorts(im->entity) || strnlen(im->coordinator, 16) == 16 ||
      im->coordinator[0] == '\0')
    return false;
  *entity = im->entity;
  memcpy(coordinator, im->coordinator, 16);
  return true;
}

void StoreRegistration(int entity, const char* coordinator) {
  Lock l(ImageLock);
  gImage->entity = entity;
  memset(gImage->coordinator, 0, sizeof gImage->coordinator);
  strncpy(gImage->coordinator, coordinator, sizeof gImage->coordinator - 1);
}

void RequestCoordinator(char ip[16]) {
  {
    Lock l(ImageLock);
    if (gImage->coordinator[0] != '\0' && strnlen(gImage->coordinator, 16) < 16) {
      memcpy(ip, gImage->coordinator, 16);
      return;
    }
  }
  memcpy(ip, LocalIpAddress, 16);
  ip[15] = '\0';
}

void SnapshotImage(ImageSnapshot* out) {
  Lock l(ImageLock);
  out->level = gImage->level;
  out->split = gImage->split;
  out->known = KnownBucketCount;
  memcpy(out->entries, IpAddressingTable, sizeof IpAddressingTable);
}
