/*
 * Keeps the coordinator's state on disk as a text of one line per item, so that a coordinator
 * started again can go on with its file. LoadState parses the text into Scratch and copies it to
 * File only once each line, and the lines together, have been accepted. ResumeFile then works on
 * File to fit it to the new run, so it has to follow a load that took the state; ResumeTick later
 * sends the lists and tables again. SaveState formats File and replaces the state file when the
 * text differs from LastWritten.
 */
#include "coordinator/saved_state.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "coordinator/announce.h"
#include "coordinator/buckets.h"
#include "coordinator/detection.h"
#include "coordinator/enrolment.h"
#include "coordinator/file_state.h"
#include "coordinator/input.h"
#include "coordinator/settings.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/net.h"
#include "wire/address.h"
#include "wire/fields.h"

namespace {
constexpr char kHeader[] = "coordinator-state 1";
constexpr size_t kMaxStateBytes = 256 * 1024;  // a full file's state is some 40 KB
constexpr int kMaxEntity = 19844;              // the last entity whose ports fit 16 bits
constexpr int kMaxReorderCount = 100;

// Indexed by MemberState when writing and turned back into it by position when reading: the order
// must stay that of the enum.
const char* const kStateWords[] = {"absent", "enrolling", "creating", "live", "down"};
constexpr int kStateWordCount = 5;
// In the order of GroupPhase, by the same rule; ParseState passes the number of words, 6, itself.
const char* const kPhaseWords[] = {"quiet", "checking", "awaiting-spares", "lists-sent", "recovering", "settling"};

// --- writing
struct Out {
  // The caller's buffer of cap bytes; n counts the characters in it without the closing zero. Once
  // a piece has not fitted, fits stays false even if a shorter one still goes in, so the text
  // counts only if fits is true at the end.
  char* at;
  size_t cap, n = 0;
  bool fits = true;
  void Add(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

void Out::Add(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int w = vsnprintf(at + n, n < cap ? cap - n : 0, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length it wanted and needs one byte for the zero: with cap 10 and n 6, a
  // piece of 3 fits and one of 4 does not.
  if (w < 0 || n + (size_t)w >= cap) {
    fits = false;
    return;
  }
  n += (size_t)w;
}

// Fields are found by their place between blanks: an empty address would shift the ones behind it.
const char* IpOr(const Member& m) { return m.ip[0] ? m.ip : "0.0.0.0"; }

// A parity line is accepted only behind its group's line, so one parity member is enough for the
// group to be written.
bool GroupInUse(const Group& G) {
  if (G.targetLevel > 0 || G.phase != kQuiet) return true;
  for (const Member& m : G.pb)
    if (m.state != kAbsent) return true;
  return false;
}

// --- reading: one line's blank-separated tokens, taken in turn; the first fault sticks.
struct Cursor {
  std::vector<std::string> t;
  size_t i = 0;
  bool ok = true;
  const char* fault = "";

  // Keeps the first reason, since the later faults of a line mostly follow from it.
  bool Fail(const char* why) {
    if (ok) fault = why;
    ok = false;
    return false;
  }
  // After a fault it gives null and takes nothing more, so a caller can read several fields in a
  // row and look at ok afterwards.
  const std::string* Next() {
    if (!ok) return nullptr;
    if (i >= t.size()) {
      Fail("the line ends early");
      return nullptr;
    }
    return &t[i++];
  }
  void Lit(const char* word) {
    const std::string* s = Next();
    if (s && *s != word) Fail("a word is not the one expected");
  }
  // A number out of its range, or none, gives lo: the caller may index with it before it looks.
  int Num(int lo, int hi) {
    const std::string* s = Next();
    int v = 0;
    if (!s) return lo;
    if (!ParseInt(s->data(), (int)s->size(), &v) || v < lo || v > hi) {
      Fail("a number is out of its range");
      return lo;
    }
    return v;
  }
  void Ip(char out[16]) {
    const std::string* s = Next();
    // The length is checked before CopyIp fills the 16-byte field; on a fault the field keeps what
    // it had.
    if (s && (s->size() > (size_t)kAddressRoom || !IsDottedAddress(s->c_str()))) {
      Fail("an address is not dotted IPv4");
      return;
    }
    if (s) CopyIp(out, s->c_str());
  }
  // Gives the word's index, which the callers cast to the enum; a fault gives 0, a valid value of
  // both enums.
  int Word(const char* const* words, int count) {
    const std::string* s = Next();
    if (!s) return 0;
    for (int k = 0; k < count; k++)
      if (*s == words[k]) return k;
    Fail("a state word is unknown");
    return 0;
  }
  // Looks at the next token without taking it, for a line that has two forms.
  bool Peek(const char* word) const { return ok && i < t.size() && t[i] == word; }
  void End() {
    if (ok && i != t.size()) Fail("the line goes on past its fields");
  }
};

// Several blanks in a row make no empty token, and a line of blanks alone gives none at all, which
// ParseState refuses as an empty line.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> t;
  size_t p = 0;
  while (p < line.size()) {
    size_t q = line.find(' ', p);
    if (q == std::string::npos) q = line.size();
    if (q > p) t.push_back(line.substr(p, q - p));
    p = q + 1;
  }
  return t;
}

// Entities: data buckets 21 to 499 as their hello allows; parity buckets any with ports.
int DataEntity(Cursor& c) { return c.Num(kLastClientEntity + 2, 499); }
int AnyEntity(Cursor& c) { return c.Num(1, kMaxEntity); }

bool Refuse(char* why, size_t cap, int line, const char* what) {
  snprintf(why, cap, "line %d: %s", line, what);
  return false;
}

FileState Scratch;  // a state being read; File changes only once a whole text has read
// The text known to be on the disk, from the last load or the last write that succeeded.
std::string LastWritten;
// Limits the console to one line when writing starts to fail and one when it works again.
bool WriteFailed = false;
// Set by ResumeFile and cleared by ResumeTick, which thus sends everything once per restart.
bool ResyncDue = false;
}  // namespace

// The order of the lines matters to the reader: the file line gives the bucket count that bucket
// lines are checked against, and a group's line precedes its members. A text that does not fit
// gives *n = 0, which SaveState takes as nothing to write.
void FormatState(const FileState& s, char* buf, size_t cap, size_t* n) {
  Out o{buf, cap};
  o.Add("%s\n", kHeader);
  o.Add("file level %d split %d buckets %d ready %d availability %d next-client %d next-parity %d\n", s.level,
        s.split, s.bucketCount, s.ready ? 1 : 0, Config.initialLevel, s.nextClient, s.nextParityEntity);
  for (int b = 0; b < s.bucketCount; b++) {
    const Member& m = s.db[b];
    o.Add("bucket %d entity %d %s level %d records %d %s\n", b, m.entity, IpOr(m), m.level, m.records,
          kStateWords[m.state]);
  }
  // Goes through every possible group, not GroupCount() of them, so a group in use beyond the
  // present buckets is kept too.
  for (int g = 0; g < kMaxFileGroups; g++) {
    const Group& G = s.groups[g];
    if (!GroupInUse(G)) continue;
    o.Add("group %d target %d slice %d phase %s order %d confirmed %d reorders %d\n", g, G.targetLevel, G.slice,
          kPhaseWords[G.phase], G.orderId, G.orderConfirmed ? 1 : 0, G.reorders);
    for (int l = 0; l < kParityLevels; l++) {
      const Member& m = G.pb[l];
      if (m.state != kAbsent) o.Add("parity %d %d entity %d %s %s\n", g, l, m.entity, IpOr(m), kStateWords[m.state]);
    }
    for (int p = 0; p < kGroupSize; p++) {
      if (!G.lostDb[p]) continue;
      const Member& sp = G.spareDb[p];
      o.Add("lost-data %d %d entity %d records %d rebuilt %d", g, p, G.lostDbEntity[p], G.lostDbRecords[p],
            G.rebuiltRecords[p]);
      if (sp.state == kLive)
        o.Add(" spare %d %s\n", sp.entity, IpOr(sp));
      else
        o.Add(" spare none\n");
    }
  }
  // A spare's state is not written: the reader takes it as live, and ResumeFile marks it down
  // until it answers.
  for (int i = 0; i < s.spareCount; i++) o.Add("spare %d %s\n", s.spares[i].entity, IpOr(s.spares[i]));
  for (const Member& c : s.clients)
    if (c.state != kAbsent) o.Add("client %d %s port %d\n", c.entity, IpOr(c), c.port);
  // Before its order, the new bucket is the spare chosen for it, not yet a bucket of the file.
  if (s.splitTarget >= 0 && s.splitOrdered) o.Add("split %d ordered 1 owed %d\n", s.splitTarget, s.splitsOwed);
  if (s.splitTarget >= 0 && !s.splitOrdered)
    o.Add("split %d ordered 0 owed %d spare %d %s\n", s.splitTarget, s.splitsOwed, s.splitSpare.entity,
          IpOr(s.splitSpare));
  // Without this line, a text cut exactly at the end of a line would look whole.
  o.Add("end\n");
  *n = o.fits ? o.n : 0;
}

// Fills *out from a blank state. When it returns false, *out may be half filled and must not be
// used, and why holds the line and the reason. Success can also raise Config.initialLevel.
bool ParseState(const char* text, size_t n, FileState* out, char* why, size_t whyCap) {
  *out = FileState();
  out->dirty = true;
  std::string all(text, n);
  if (n == 0 || all.back() != '\n') return Refuse(why, whyCap, 0, "the text does not end with a whole line");
  bool seenFile = false, seenEnd = false;
  bool seenBucket[kMaxFileBuckets] = {}, seenGroup[kMaxFileGroups] = {};
  int availability = 0;
  int lineNo = 0;
  for (size_t p = 0; p < n;) {
    // Always finds a newline, since the text was checked to end with one.
    size_t q = all.find('\n', p);
    std::string line = all.substr(p, q - p);
    p = q + 1;
    lineNo++;
    if (seenEnd) return Refuse(why, whyCap, lineNo, "a line follows the end");
    if (lineNo == 1) {
      if (line != kHeader) return Refuse(why, whyCap, lineNo, "not a coordinator state of this version");
      continue;
    }
    // Control bytes are refused before the split; a zero byte inside a token would make c_str()
    // end before its size().
    for (char ch : line)
      if ((unsigned char)ch < 0x20 || (unsigned char)ch > 0x7e) return Refuse(why, whyCap, lineNo, "a byte is not text");
    Cursor c;
    c.t = Split(line);
    if (c.t.empty()) return Refuse(why, whyCap, lineNo, "an empty line");
    std::string kind = c.t[0];
    c.i = 1;
    // An end line before any file line passes here and is refused after the loop, where the file
    // line is missed.
    if (kind != "file" && !seenFile && kind != "end") return Refuse(why, whyCap, lineNo, "the file line comes first");
    if (kind == "file") {
      if (seenFile) return Refuse(why, whyCap, lineNo, "a second file line");
      seenFile = true;
      c.Lit("level");
      out->level = c.Num(0, 30);
      c.Lit("split");
      out->split = c.Num(0, kMaxFileBuckets);
      c.Lit("buckets");
      out->bucketCount = c.Num(0, kMaxFileBuckets);
      c.Lit("ready");
      out->ready = c.Num(0, 1) == 1;
      c.Lit("availability");
      availability = c.Num(0, kParityLevels);
      c.Lit("next-client");
      out->nextClient = c.Num(0, 2147483647);
      c.Lit("next-parity");
      out->nextParityEntity = c.Num(0, kMaxEntity);
    } else if (kind == "bucket") {
      int b = c.Num(0, kMaxFileBuckets - 1);
      // Taken before ok is looked at: a bad number has given 0, so the index holds, and the line
      // is refused further down.
      Member& m = out->db[b];
      if (c.ok && (b >= out->bucketCount || seenBucket[b])) c.Fail("a bucket outside the file, or listed twice");
      if (c.ok) seenBucket[b] = true;
      c.Lit("entity");
      m.entity = DataEntity(c);
      c.Ip(m.ip);
      c.Lit("level");
      m.level = c.Num(0, 30);
      c.Lit("records");
      m.records = c.Num(0, 2147483647);
      m.state = (MemberState)c.Word(kStateWords, kStateWordCount);
      if (c.ok && m.state != kLive && m.state != kDown) c.Fail("a data bucket is live or down");
    } else if (kind == "group") {
      int g = c.Num(0, kMaxFileGroups - 1);
      if (c.ok && seenGroup[g]) c.Fail("a group listed twice");
      if (c.ok) seenGroup[g] = true;
      Group& G = out->groups[g];
      c.Lit("target");
      G.targetLevel = c.Num(0, kParityLevels);
      c.Lit("slice");
      G.slice = c.Num(0, kMaxSliceRanks);
      c.Lit("phase");
      G.phase = (GroupPhase)c.Word(kPhaseWords, 6);
      c.Lit("order");
      G.orderId = c.Num(0, 999);
      c.Lit("confirmed");
      G.orderConfirmed = c.Num(0, 1) == 1;
      c.Lit("reorders");
      G.reorders = c.Num(0, kMaxReorderCount);
    } else if (kind == "parity" || kind == "lost-data") {
      int g = c.Num(0, kMaxFileGroups - 1);
      // Having the group's line first also keeps a later group line from changing the phase under
      // members already read.
      if (c.ok && !seenGroup[g]) c.Fail("a member of a group not listed before");
      Group& G = out->groups[g];
      if (kind == "parity") {
        int l = c.Num(0, kParityLevels - 1);
        Member& m = G.pb[l];
        if (c.ok && m.state != kAbsent) c.Fail("a parity level listed twice");
        c.Lit("entity");
        m.entity = AnyEntity(c);
        c.Ip(m.ip);
        m.state = (MemberState)c.Word(kStateWords, kStateWordCount);
        if (c.ok && m.state == kAbsent) c.Fail("a parity bucket listed absent");
        // Not a field of the line: the level is the member's place in the group.
        m.level = l;
      } else {
        int pos = c.Num(0, kGroupSize - 1);
        if (c.ok && G.lostDb[pos]) c.Fail("a lost position listed twice");
        G.lostDb[pos] = true;
        c.Lit("entity");
        G.lostDbEntity[pos] = DataEntity(c);
        c.Lit("records");
        G.lostDbRecords[pos] = c.Num(0, 2147483647);
        c.Lit("rebuilt");
        G.rebuiltRecords[pos] = c.Num(-1, 2147483647);
        c.Lit("spare");
        if (c.Peek("none")) {
          c.Lit("none");
        } else {
          Member& s = G.spareDb[pos];
          s.entity = DataEntity(c);
          c.Ip(s.ip);
          s.state = kLive;
        }
      }
    } else if (kind == "spare") {
      // Checked before the count moves on, so the index stays below kMaxSpares.
      if (out->spareCount == kMaxSpares) return Refuse(why, whyCap, lineNo, "more spares than the coordinator keeps");
      Member& s = out->spares[out->spareCount++];
      s.entity = DataEntity(c);
      c.Ip(s.ip);
      s.state = kLive;
    } else if (kind == "client") {
      int e = c.Num(kFirstClientEntity, kLastClientEntity);
      Member& m = out->clients[e - kFirstClientEntity];
      if (c.ok && m.state != kAbsent) c.Fail("a client listed twice");
      m.entity = e;
      c.Ip(m.ip);
      c.Lit("port");
      m.port = c.Num(1, 65535);
      m.state = kLive;
    } else if (kind == "split") {
      if (out->splitTarget >= 0) return Refuse(why, whyCap, lineNo, "a second split");
      out->splitTarget = c.Num(1, kMaxFileBuckets - 1);
      c.Lit("ordered");
      out->splitOrdered = c.Num(0, 1) == 1;
      c.Lit("owed");
      out->splitsOwed = c.Num(0, kMaxFileBuckets);
      if (!out->splitOrdered) {
        c.Lit("spare");
        out->splitSpare.entity = DataEntity(c);
        c.Ip(out->splitSpare.ip);
        out->splitSpare.state = kLive;
        // Not in the text: splitting a bucket at level i makes the new one at level i + 1.
        out->splitSpare.level = out->level + 1;
      }
    } else if (kind == "end") {
      seenEnd = true;
    } else {
      return Refuse(why, whyCap, lineNo, "a line of no known kind");
    }
    c.End();
    if (!c.ok) return Refuse(why, whyCap, lineNo, c.fault);
  }
  if (!seenEnd) return Refuse(why, whyCap, lineNo, "the end line is missing: the text is cut");
  // What the lines must say together.
  if (!seenFile) return Refuse(why, whyCap, lineNo, "no file line");
  for (int b = 0; b < out->bucketCount; b++)
    if (!seenBucket[b]) return Refuse(why, whyCap, lineNo, "a bucket of the file is not listed");
  // A split ordered has its new bucket in the file already; the split pointer moves at its end.
  int shaped = out->bucketCount - (out->splitTarget >= 0 && out->splitOrdered ? 1 : 0);
  // Example: 6 buckets with the split to bucket 5 ordered count as 5, which is level 2, split
  // pointer 1 (4 + 1). The file line must say just that. With no buckets, both must be 0.
  int level = 0, split = 0;
  if (shaped > 0) ShapeForCount(shaped, &level, &split);
  if (level != out->level || split != out->split)
    return Refuse(why, whyCap, lineNo, "the level and split pointer do not fit the bucket count");
  // A split adds the bucket behind the last one, so its number equals the count before the split:
  // 5 in that example.
  if (out->splitTarget >= 0 && out->splitTarget != shaped)
    return Refuse(why, whyCap, lineNo, "the split under way is not the split pointer's");
  // A lost position beyond the file's last bucket is refused here as well, its bucket being absent
  // and not down.
  for (int g = 0; g < kMaxFileGroups; g++)
    for (int p = 0; p < kGroupSize; p++)
      if (out->groups[g].lostDb[p] && out->db[BucketAt(g, p)].state != kDown)
        return Refuse(why, whyCap, lineNo, "a lost data bucket is not down");
  // A data entity serves one place: a bucket or a spare.
  std::vector<int> entities;
  // Spares chosen for lost positions are not compared: by the end of a rebuild, such a spare's
  // entity stands in db as the bucket's own.
  for (int b = 0; b < out->bucketCount; b++) entities.push_back(out->db[b].entity);
  for (int i = 0; i < out->spareCount; i++) entities.push_back(out->spares[i].entity);
  if (out->splitTarget >= 0 && !out->splitOrdered) entities.push_back(out->splitSpare.entity);
  for (size_t i = 0; i < entities.size(); i++)
    for (size_t k = i + 1; k < entities.size(); k++)
      if (entities[i] == entities[k]) return Refuse(why, whyCap, lineNo, "a data entity is listed in two places");
  // Only ever raises the setting: 2 in the text and 1 in the setting give 2, while a setting of 3
  // stays 3.
  if (availability > Config.initialLevel) Config.initialLevel = availability;
  return true;
}

void ResumeTick() {
  if (!ResyncDue) return;
  // Waits for the checks that ResumeFile started, so that members found lost are already marked
  // when the lists go out.
  for (int g = 0; g < GroupCount(); g++)
    if (File.groups[g].phase == kChecking) return;
  ResyncDue = false;
  // Sent again as they are (a member takes them again unchanged), to the members that answered:
  // the group lists (97, 112), where each bucket is served (113, to every bucket), the table to
  // the clients (92).
  for (int g = 0; g < GroupCount(); g++) SendGroupLists(g);
  for (int b = 0; b < File.bucketCount; b++)
    if (File.db[b].state == kLive) SendAllBucketEntries(File.db[b].ip, File.db[b].entity);
  PushAddressingTable();
}

StateLoad LoadState() {
  if (!FileExists(kStateFileName)) return kNoStateFile;
  // One byte more than is allowed, so that a file that is too long shows by its length.
  std::string text(kMaxStateBytes + 1, '\0');
  int64_t n = FileReadWhole(kStateFileName, text.data(), text.size());
  char why[120] = "";
  if (n < 0) {
    snprintf(why, sizeof why, "it cannot be read (%d)", OsLastError());
  } else if ((size_t)n > kMaxStateBytes) {
    snprintf(why, sizeof why, "it is longer than %zu bytes", kMaxStateBytes);
  } else {
    int initialLevel = Config.initialLevel;
    if (ParseState(text.data(), (size_t)n, &Scratch, why, sizeof why)) {
      File = Scratch;
      // The text as read stands for what is on the disk: nothing is written until it changes.
      LastWritten.assign(text.data(), (size_t)n);
      return kStateTaken;
    }
    // A refused text leaves the setting as it was.
    Config.initialLevel = initialLevel;
  }
  ConsolePrintf("\n The state file %s is refused, %s: it is kept as it is, and no file is started over it", kStateFileName,
                why);
  return kStateRefused;
}

void SaveState() {
  // Static, to keep 256 KB off the stack; one thread alone may therefore call this.
  static char buf[kMaxStateBytes];
  size_t n = 0;
  FormatState(File, buf, sizeof buf, &n);
  // With n = 0 the file on the disk stays as it is.
  if (n == 0 || (LastWritten.size() == n && memcmp(LastWritten.data(), buf, n) == 0)) return;
  if (!FileReplaceDurable(kStateFileName, buf, n)) {
    if (!WriteFailed)
      ConsolePrintf("\n The state file %s could not be written (%d): a restart would take an older state back",
                    kStateFileName, OsLastError());
    // LastWritten is left alone, so the next call finds a difference and tries again.
    WriteFailed = true;
    return;
  }
  if (WriteFailed) ConsolePrintf("\n The state file %s is written again", kStateFileName);
  WriteFailed = false;
  LastWritten.assign(buf, n);
}

void ResumeFile(int64_t now) {
  int spares = 0, clients = 0;
  for (const Member& c : File.clients) clients += c.state != kAbsent;
  // Until a spare answers a probe of this run, no rebuild takes it.
  for (int i = 0; i < File.spareCount; i++, spares++) {
    // lastSeen is set to now, so that the spare's silence counts from this start.
    File.spares[i].state = kDown;
    File.spares[i].lastSeen = now;
  }
  ConsolePrintf("\n The file is taken back from %s: %d data buckets in %d groups, level %d, split pointer %d, %d spares,"
                " %d clients; every member is probed",
                kStateFileName, File.bucketCount, GroupCount(), File.level, File.split, spares, clients);
  // No data bucket has been heard from in this run; its state stays as read until the check.
  for (int b = 0; b < File.bucketCount; b++) File.db[b].lastSeen = 0;
  for (int g = 0; g < kMaxFileGroups; g++) {
    Group& G = File.groups[g];
    for (Member& m : G.pb) {
      m.lastSeen = 0;
      m.busyUntil = 0;
      // An invitation of the last run is made again (its entity number is not offered twice).
      if (m.state == kEnrolling) m = Member();
      // The creation may still be running, so it gets a full waiting time from now.
      if (m.state == kCreating) m.busyUntil = now + kCreationWaitMs;
    }
    switch (G.phase) {
      case kQuiet:
      // The answers to a check of the last run are gone: the group goes back to quiet, and a new
      // check starts below.
      case kChecking:
        G.phase = kQuiet;
        break;
      case kRecovering:
        // An order its parity bucket confirmed runs or has run: its end (98, 51) is a numbered
        // report, sent until this run confirms it. One not known to have arrived is made again.
        if (G.orderConfirmed) {
          // The text does not say which parity bucket had the order, so the first live one is
          // marked busy. The phase stays kRecovering, with the whole of recoveryMs ahead of it.
          for (Member& m : G.pb)
            if (m.state == kLive) {
              m.busyUntil = now + Config.recoveryMs;
              break;
            }
          break;
        }
        // The order is not known to have arrived: it goes the same way as a rebuild that was still
        // waiting. The tries already made stay counted in reorders.
        [[fallthrough]];
      case kAwaitingSpares:
      case kListsSent:
        // The spares are placed and the barrier passed again before the order.
        G.phase = kAwaitingSpares;
        break;
      case kSettling:
        // Counts from the last run do not settle anything: -1 and a stable time of now make each
        // spare's count start afresh.
        for (int p = 0; p < kGroupSize; p++) {
          G.spareDb[p].records = -1;
          G.spareStableSince[p] = now;
        }
        break;
    }
    // The waits in GroupTick are measured from here, since the text holds no times.
    G.phaseAt = now;
    // Groups beyond the file's buckets have had their state adjusted but have nothing to check.
    if (g >= GroupCount()) continue;
    // A group being rebuilt makes its lost parity buckets again once its data buckets serve.
    if (G.phase != kQuiet) continue;
    WantParityBuckets(g);
    StartCheck(g);
  }
  // The sending is left to ResumeTick, after the checks.
  ResyncDue = true;
  if (File.splitTarget >= 0) {
    File.splitAt = now;
    // A split order received before is refused by its bucket, which has its new level.
    if (File.splitOrdered) ResendSplitOrder();
  }
}
