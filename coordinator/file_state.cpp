/*
 * Holds File, the coordinator's one picture of the data buckets, parity groups, spares and
 * clients, and answers questions about it. The first functions turn a bucket count or a key into
 * positions, levels and bucket numbers; the next find members by entity with linear scans. Others
 * render a group as the lists and digit words that messages carry. WriteStatusFile prints the
 * whole state as text, but only after some change has set File.dirty.
 */
#include "coordinator/file_state.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file.h"
#include "protocol/server_table.h"
#include "wire/address.h"

FileState File;

// The last group may be partly filled and later ones are empty: with groups of 4 and 6 buckets,
// groups 0, 1 and 2 give 4, 2 and 0.
int PositionsInGroup(int g) {
  int n = File.bucketCount - g * kGroupSize;
  if (n < 0) return 0;
  return n > kGroupSize ? kGroupSize : n;
}

// Writes count as 2^level + split, with split below 2^level: 6 gives level 2 and split 2. The
// count must be at least 1, since 0 would give split -1.
void ShapeForCount(int count, int* level, int* split) {
  int i = 0;
  while ((2 << i) <= count) i++;
  *level = i;
  *split = count - (1 << i);
}

// Buckets already split in this round and the ones those splits made are one level deeper. With 6
// buckets, 0, 1, 4 and 5 are at level 3, while 2 and 3 are at level 2.
int LevelForBucket(int bucket, int count) {
  int i, n;
  ShapeForCount(count, &i, &n);
  return (bucket < n || bucket >= (1 << i)) ? i + 1 : i;
}

int BucketOfKey(int32_t key) {
  // The unsigned copy keeps the masks valid for negative keys. At level 2 and split 1, key 12
  // first gives 0, which is below split, so the wider mask sends it to bucket 4; key 6 gives 2 and
  // stays there.
  uint32_t k = (uint32_t)key;
  uint32_t a = k & ((1u << File.level) - 1u);
  if (a < (uint32_t)File.split) a = k & ((1u << (File.level + 1)) - 1u);
  return (int)a;
}

// A bucket that is down is still found; only absent ones are passed over. The output is written
// only when the result is true.
bool FindDataBucket(int entity, int* bucket) {
  if (entity < 0) return false;  // the members not yet known by number
  for (int b = 0; b < File.bucketCount; b++) {
    if (File.db[b].entity == entity && File.db[b].state != kAbsent) {
      *bucket = b;
      return true;
    }
  }
  return false;
}

bool FindParityBucket(int entity, int* group, int* level) {
  if (entity < 0) return false;  // a level being invited has no entity yet
  // Scans every group slot, not just those the present bucket count calls for.
  for (int g = 0; g < kMaxFileGroups; g++) {
    for (int l = 0; l < kParityLevels; l++) {
      const Member& m = File.groups[g].pb[l];
      if (m.state != kAbsent && m.entity == entity) {
        *group = g;
        *level = l;
        return true;
      }
    }
  }
  return false;
}

int FindSpare(int entity) {
  for (int i = 0; i < File.spareCount; i++)
    if (File.spares[i].entity == entity) return i;
  return -1;
}

bool EntityKnown(int entity) {
  int a, b;
  if (entity == 0 || FindDataBucket(entity, &a) || FindParityBucket(entity, &a, &b) || FindSpare(entity) >= 0)
    return true;
  for (const Member& c : File.clients)
    if (c.state != kAbsent && c.entity == entity) return true;
  // The spare held for a split counts only while a split target is set.
  return File.splitTarget >= 0 && File.splitSpare.entity == entity;
}

// Steps past the number it returns, so a second call gives another one even while the first is
// merely offered and not yet recorded in any member. The client range, and one number beyond it,
// is skipped.
int NextParityEntity() {
  if (File.nextParityEntity < Config.firstParityEntity) File.nextParityEntity = Config.firstParityEntity;
  while (EntityKnown(File.nextParityEntity) || (File.nextParityEntity >= kFirstClientEntity &&
                                                File.nextParityEntity <= kLastClientEntity + 1))
    File.nextParityEntity++;
  return File.nextParityEntity++;
}

namespace {
// The text in out must be terminated and shorter than cap; what does not fit is cut.
void Append(char* out, int cap, const char* text) {
  size_t n = strlen(out);
  snprintf(out + n, (size_t)cap - n, "%s", text);
}
}  // namespace

void DataBucketLists(int g, char* entities, int ecap, char* addresses, int acap) {
  entities[0] = addresses[0] = '\0';
  char item[32];
  for (int p = 0; p < PositionsInGroup(g); p++) {
    const Member& m = File.db[BucketAt(g, p)];
    snprintf(item, sizeof item, "%d|", m.entity);
    Append(entities, ecap, item);
    snprintf(item, sizeof item, "%s|", m.ip[0] ? m.ip : "0.0.0.0");
    Append(addresses, acap, item);
  }
}

// The highest level in use plus one, not the number of members: levels 0 and 2 alone give 3. The
// lists and words built on it thus keep index equal to level, gaps included.
int ParityCountOf(int g) {
  int count = 0;
  for (int l = 0; l < kParityLevels; l++)
    if (File.groups[g].pb[l].state != kAbsent) count = l + 1;
  return count;
}

void ParityBucketLists(int g, char* entities, int ecap, char* addresses, int acap) {
  entities[0] = addresses[0] = '\0';
  char item[32];
  for (int l = 0; l < ParityCountOf(g); l++) {
    const Member& m = File.groups[g].pb[l];
    snprintf(item, sizeof item, "%d|", m.entity);
    Append(entities, ecap, item);
    snprintf(item, sizeof item, "%s|", m.ip[0] ? m.ip : "0.0.0.0");
    Append(addresses, acap, item);
  }
}

// Positions that have no bucket yet read '1', like healthy ones: in a group of 4 with three
// buckets and position 1 down, the word is "1011". With lostAsZero false every digit is '1'. The
// word needs kGroupSize + 1 bytes.
void DataBucketWord(int g, char* word, bool lostAsZero) {
  for (int p = 0; p < kGroupSize; p++) {
    bool exists = p < PositionsInGroup(g);
    // The lostDb mark counts as well as the state, so a bucket that is live again still reads as
    // lost while its mark stands.
    bool lost = exists && (File.db[BucketAt(g, p)].state != kLive || File.groups[g].lostDb[p]);
    word[p] = lost && lostAsZero ? '0' : '1';
  }
  word[kGroupSize] = '\0';
}

void ParityBucketWord(int g, char* word) {
  int count = ParityCountOf(g);
  for (int l = 0; l < count; l++) word[l] = File.groups[g].pb[l].state == kLive ? '1' : '0';
  // A group without parity gives "0", never an empty word.
  if (count == 0) word[count++] = '0';
  word[count] = '\0';
}

int LiveParityCount(int g) {
  int n = 0;
  for (const Member& m : File.groups[g].pb) n += m.state == kLive;
  return n;
}

int LostDataCount(int g) {
  int n = 0;
  for (int p = 0; p < PositionsInGroup(g); p++) n += File.db[BucketAt(g, p)].state != kLive;
  return n;
}

void CopyIp(char dst[16], const char* src) {
  // Clearing all 16 bytes first leaves a terminator after at most 15 copied characters. It also
  // means src must not overlap dst.
  memset(dst, 0, 16);
  size_t n = strnlen(src, 15);
  memcpy(dst, src, n);
}

void RecordServer(int entity, const char* ip) {
  ServerAddress* e = ServerEntry(entity);
  if (!e) return;
  CopyIp(e->IPaddress, ip);
  e->Port = BasePort(entity);
}

namespace {
const char* StateName(MemberState s) {
  switch (s) {
    case kAbsent: return "absent";
    case kEnrolling: return "enrolling";
    case kCreating: return "creating";
    case kLive: return "live";
    case kDown: return "down";
  }
  return "?";
}

const char* PhaseName(GroupPhase p) {
  switch (p) {
    case kQuiet: return "quiet";
    case kChecking: return "checking";
    case kAwaitingSpares: return "awaiting-spares";
    // The three phases of a rebuild share one word in the status file.
    case kListsSent: return "recovering";
    case kRecovering: return "recovering";
    case kSettling: return "recovering";
  }
  return "?";
}
}  // namespace

void WriteStatusFile() {
  if (!File.dirty) return;
  // Changes made without setting the flag reach the file only with the next write that something
  // else causes.
  File.dirty = false;
  std::string s;
  char line[160];
  // Wider than the int counts it adds up, so that the total does not overflow.
  long long total = 0;
  for (int b = 0; b < File.bucketCount; b++) total += File.db[b].records;
  snprintf(line, sizeof line, "file fournis level %d split %d buckets %d groups %d records %lld ready %d\n",
           File.level, File.split, File.bucketCount, GroupCount(), total, File.ready ? 1 : 0);
  s += line;
  for (int g = 0; g < GroupCount(); g++) {
    const Group& G = File.groups[g];
    snprintf(line, sizeof line, "group %d level %d/%d %s\n", g, LiveParityCount(g), G.targetLevel,
             PhaseName(G.phase));
    s += line;
    for (int p = 0; p < PositionsInGroup(g); p++) {
      const Member& m = File.db[BucketAt(g, p)];
      snprintf(line, sizeof line, "  data   bucket %d entity %d %s level %d records %d %s\n", BucketAt(g, p), m.entity,
               m.ip, m.level, m.records, StateName(m.state));
      s += line;
    }
    for (int l = 0; l < kParityLevels; l++) {
      const Member& m = G.pb[l];
      if (m.state == kAbsent) continue;
      snprintf(line, sizeof line, "  parity level %d entity %d %s %s\n", l, m.entity, m.ip, StateName(m.state));
      s += line;
    }
  }
  snprintf(line, sizeof line, "spares %d:", File.spareCount);
  s += line;
  for (int i = 0; i < File.spareCount; i++) {
    snprintf(line, sizeof line, " %d", File.spares[i].entity);
    s += line;
  }
  s += "\nclients";
  for (const Member& c : File.clients) {
    if (c.state == kAbsent) continue;
    snprintf(line, sizeof line, " %d", c.entity);
    s += line;
  }
  s += "\n";
  // The text is complete in memory before the file is touched, and goes out in a single call.
  FileReplaceWhole("fichier.txt", s.data(), s.size());
}
