/*
 * Recomputes each group's parity from its data buckets and reports where a parity bucket's ranks,
 * keys or fields differ. Verify opens the ports, builds the coefficient tables and takes the
 * groups one after another. VerifyGroup reads the data buckets through their consoles and the
 * parity buckets through a transfer and their store file, has keys past a listing searched, and
 * then calls Compare for each parity bucket it could read. A receiver thread hands the transfers
 * over through Rx, where a tag tells which request each one answers. Scrub carries the totals, and
 * its mismatch and unread counts decide the result.
 */
#include "cluster/verify.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "cluster/file_view.h"
#include "cluster/relay.h"
#include "cluster/layout.h"
#include "cluster/probe.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/matrix.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "protocol/bulk.h"
#include "protocol/codec.h"
#include "wire/auth.h"
#include "wire/address.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
// A record of fournis.eng (ParityRecord, parity_bucket/store/store.h): rank, the keys by position,
// the parity field, the directory chain.
constexpr int kStoreKeysAt = 4;
// With four keys to a group the field starts at byte 4 + 16 = 20, and a record takes 20 + 100 + 4
// = 124 bytes.
constexpr int kStoreFieldAt = kStoreKeysAt + 4 * kGroupSize;
constexpr int kStoreRecordBytes = kStoreFieldAt + kRecordSize + 4;
constexpr int kListedRanks = 1000;      // a data bucket's listing (message 1) shows its first 1000 ranks
// Each request (a datagram) is sent again after kAnswerWaitMs without its answer, kTries times
// in all: a slow answer then comes twice, which does no harm, and a lost request costs 2 s.
constexpr int kAnswerWaitMs = 2000;
// A member that stays silent through every try holds the scrub up for about 5 x 2 = 10 s.
constexpr int kTries = 5;
constexpr int kLastSlot = 1999999999;  // "every slot": the parity bucket stops at its slot bound
// The leading line end is part of the pattern, so a rule is found only where it begins a line.
constexpr char kRule[] = "\n*-------------------------------------------------------*";

// Indexed by position in the group; -1 stands for no record at that position.
typedef std::array<int32_t, kGroupSize> Keys;
typedef std::array<bool, kGroupSize> Unknown;  // per position: its key is not known

// The fill is needed because a zeroed array would read as key 0 at every position, not as no
// record.
Keys NoKeys() {
  Keys k;
  k.fill(-1);
  return k;
}

// ---- The TCP transfers (103) that the parity buckets send to the scrub's port.
struct Receiver {
  int listener = kNoSocket;
  OsThread* thread = nullptr;
  // Guards transfers. The event is also set and reset under it, so the event and the queue stay in
  // step.
  Mutex lock;
  Event* arrived = nullptr;
  std::vector<std::string> transfers;  // whole connections: header text, then the data
};
Receiver Rx;

// Takes one connection at a time, reads it until the sender closes or stalls, and queues its bytes
// whole. Parsing is left to AwaitTransfer, which knows the tag it wants.
void ReceiveLoop(void*) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    int c = TcpAccept(Rx.listener);
    if (c == kNetStopped) return;
    if (c < 0) {
      // The pause keeps an accept that fails again and again from spinning; a sleep that returns
      // false ends the thread.
      if (!ThreadSleepMs(50)) return;
      continue;
    }
    std::string bytes;
    for (;;) {
      // A sender that moves nothing for kTcpProgressMs is cut; the transfer then does not parse.
      int n = TcpReceiveTimed(c, buf.data(), buf.size(), kTcpProgressMs);
      if (n <= 0) break;
      bytes.append(buf.data(), (size_t)n);
    }
    NetPeer from;
    // The peer is asked for while the socket is still open, since the authentication below needs
    // it.
    TcpPeer(c, &from);
    SocketClose(c);
    size_t n = bytes.size();
    // One that does not authenticate is not the parity bucket's: it is left out.
    if (!AuthOpenTransfer(bytes.data(), &n, from)) continue;
    // n went in as the received length and may have come back smaller, so the string is cut to
    // what the transfer itself holds.
    bytes.resize(n);
    {
      Lock l(Rx.lock);
      Rx.transfers.push_back(std::move(bytes));
      EventSet(Rx.arrived);
    }
    if (ThreadStopRequested()) return;
  }
}

// The thread starts last because its loop uses both the listener and the event. On failure, what
// was already made stays in Rx, and the caller must call StopReceiver to release it.
bool StartReceiver() {
  Rx.arrived = EventCreate(false);
  Rx.listener = TcpSocket();
  if (Rx.arrived == nullptr || Rx.listener < 0 || !SocketBind(Rx.listener, LocalIpAddress, BulkPort(kVerifyEntity)) ||
      !TcpListen(Rx.listener, 16))
    return false;
  Rx.thread = ThreadStart(ReceiveLoop, nullptr);
  return Rx.thread != nullptr;
}

// The thread is stopped before the listener and the event it uses are released. Each part is
// tested first, so this also clears up after a StartReceiver that failed halfway.
void StopReceiver() {
  if (Rx.thread) ThreadStop(Rx.thread);
  if (Rx.listener >= 0) SocketClose(Rx.listener);
  if (Rx.arrived) EventDestroy(Rx.arrived);
  Rx.thread = nullptr;
  Rx.listener = kNoSocket;
  Rx.arrived = nullptr;
  Rx.transfers.clear();
}

// A parity bucket's range (103): its slot field carries the tag of the message 73 it answers.
struct Transfer {
  BulkRecordRangeHeader header;
  std::string data;
};

// Splits a queued connection into its header and the data behind it; at receives the offset where
// the header ends.
bool ParseTransfer(const std::string& b, Transfer* t) {
  size_t at = 0;
  if (!ReadBulkTransfer(b.data(), b.size(), &t->header, &at)) return false;
  t->data = b.substr(at);
  return true;
}

// Waits up to ms milliseconds for the transfer with this tag. The deadline is fixed at the start,
// so other arrivals do not prolong it: if one with another tag comes after 500 of 2000 ms, the
// next wait is at most 1500 ms.
bool AwaitTransfer(int tag, int ms, Transfer* t) {
  int64_t end = ClockMs() + ms;
  for (;;) {
    {
      Lock l(Rx.lock);
      for (const std::string& b : Rx.transfers) {
        Transfer x;
        if (ParseTransfer(b, &x) && x.header.slot == tag) {
          *t = x;
          Rx.transfers.clear();  // what else came is a late answer to an earlier member
          return true;
        }
      }
      // Reset only after the whole queue was searched, and still under the lock. A transfer queued
      // later sets the event again, so the wait below cannot miss it.
      EventReset(Rx.arrived);
    }
    int64_t left = end - ClockMs();
    // Tested after the search, so a transfer that came just as the wait ran out is still found.
    if (left <= 0) return false;
    EventWait(Rx.arrived, (int)left);
  }
}

// ---- The members.
struct DataSide {
  int bucket = -1, entity = -1, position = -1;
  std::string ip, state;
  // Set only once a listing for the right bucket has been parsed; until then the counts and maps
  // below mean nothing.
  bool read = false;
  // records is the count the bucket states, rankCount its highest rank plus one. With highest rank
  // 1499, rankCount is 1500 and listed is 1000, and ranks 1000 to 1499 must be checked by key.
  int records = 0, rankCount = 0, listed = 0;  // ranks 0 .. listed - 1 come from the listing
  std::map<int, std::pair<int, std::string>> ranks;  // listed rank -> key, data word
  std::map<int, int> rankOfKey;                      // listed key -> its rank
  std::map<int, std::string> searched;               // key past the listing -> its data
};

// One parity bucket as seen from two sources. The index is the slot throughout, so slot r has its
// key row at keys[r] and its field at byte r x 100 of both field strings.
struct ParitySide {
  int level = -1, entity = -1;
  std::string ip, state;
  bool read = false;
  int slots = 0;
  std::vector<int32_t> rank;  // per slot, from the store file
  std::vector<Keys> keys;     // per slot, from the store file
  std::string fields;         // slots x 100 bytes, from the transfer (73)
  std::string fileFields;     // the same from the store file
};

// Reads a little-endian number byte by byte, so neither the host's byte order nor the alignment of
// p matters. The casts to uint8_t stop sign extension; four bytes of 0xff give -1, the mark for no
// key.
int32_t Int32At(const char* p) {
  uint32_t v = (uint32_t)(uint8_t)p[0] | (uint32_t)(uint8_t)p[1] << 8 | (uint32_t)(uint8_t)p[2] << 16 |
               (uint32_t)(uint8_t)p[3] << 24;
  return (int32_t)v;
}

// Symbol k of the field that starts at byte at, low byte first. For rank 2 and k = 3 that is 200 +
// 6, so bytes 206 and 207.
uint16_t SymbolAt(const std::string& f, size_t at, int k) {
  return uint16_t((uint8_t)f[at + 2 * k] | (uint8_t)f[at + 2 * k + 1] << 8);
}

std::string Count(long long n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

struct Scrub {
  Layout l;
  VerifyTotals t;
  // Every parity bucket asked gets a number of its own, so a late answer from one is not taken for
  // the answer of the next.
  int nextTag = 1;

  // Reports a member that could not be read and counts it; a single one is enough to make Verify
  // return 1.
  void Unread(int g, const std::string& who, const std::string& why) {
    t.unread++;
    printf("verify: UNREAD group %d %s: %s\n", g, who.c_str(), why.c_str());
  }
};

std::string DataName(const DataSide& d) {
  return "data bucket " + std::to_string(d.bucket) + " (entity " + std::to_string(d.entity) + ")";
}
std::string ParityName(const ParitySide& p) {
  return "level " + std::to_string(p.level) + " (entity " + std::to_string(p.entity) + ")";
}

// The listing that message 1 printed on the console after offset from: false while it is not
// complete there.
bool ParseListing(const std::string& log, size_t from, DataSide* d, std::string* why) {
  size_t head = log.find("\n\n Bucket ", from);
  if (head == std::string::npos) return false;
  size_t rule1 = log.find(kRule, head);
  // A rule that is not found hands its npos on to the next search, so the one test of rule3 covers
  // all three.
  size_t rule2 = rule1 == std::string::npos ? rule1 : log.find(kRule, rule1 + 1);
  size_t rule3 = rule2 == std::string::npos ? rule2 : log.find(kRule, rule2 + 1);
  if (rule3 == std::string::npos) return false;
  int bucket = -1, level = 0, records = 0, highest = 0;
  // From here on the listing is complete. If it is unusable, true is returned with why set and
  // d->read still false, which ends the caller's polling.
  if (sscanf(log.c_str() + head, "\n\n Bucket %d, level %d: %d Records, highest rank %d", &bucket, &level, &records,
             &highest) != 4) {
    *why = "its listing does not read";
    return true;
  }
  if (bucket != d->bucket) {
    *why = "it lists bucket " + std::to_string(bucket);
    return true;
  }
  d->records = records;
  // A highest rank of -1, an empty bucket, gives 0 ranks.
  d->rankCount = highest + 1 > 0 ? highest + 1 : 0;
  d->listed = d->rankCount < kListedRanks ? d->rankCount : kListedRanks;
  // The rows stand between the second and the third rule. The text cut out begins with the line
  // end after the second rule, and the resulting empty line is skipped by the length test.
  std::istringstream rows(log.substr(rule2 + strlen(kRule), rule3 - rule2 - strlen(kRule)));
  for (std::string line; std::getline(rows, line);) {
    // "  rank<TAB>key<TAB>data"; a line another thread printed meanwhile is not one.
    if (line.size() < 3 || line[0] != ' ' || line[1] != ' ' || line[2] < '0' || line[2] > '9') continue;
    char* end = nullptr;
    long rank = strtol(line.c_str() + 2, &end, 10);
    // Both numbers must end exactly at a tab, or the line is not a row and is passed over.
    if (*end != '\t') continue;
    long key = strtol(end + 1, &end, 10);
    if (*end != '\t') continue;
    // Everything after the second tab is the data, so spaces or further tabs in it are kept.
    d->ranks[(int)rank] = {(int)key, std::string(end + 1)};
    d->rankOfKey[(int)key] = (int)rank;
  }
  d->read = true;
  return true;
}

// A console that has grown by at most 8 MB since it was size bytes long, in one read, without
// the relay's stamps.
std::string ReadConsoleGrown(const std::string& path, size_t size) {
  std::string out(size + (8u << 20), '\0');
  int64_t n = FileReadWhole(path.c_str(), out.data(), out.size());
  // A failed read counts as an empty console: ParseListing finds nothing in it, and the caller
  // goes on polling.
  if (n < 0) return "";
  // A buffer filled to the last byte may mean that the file goes on, so the console is then read
  // anew by ReadConsole.
  if ((size_t)n == out.size()) return ReadConsole(path);
  out.resize((size_t)n);
  return StripStamps(out);
}

// Asks the bucket to print its contents and polls its console for the listing. On every failure
// one Unread is reported and d->read stays false, which keeps the group from being compared.
void ReadDataBucket(Scrub& s, int g, DataSide* d) {
  if (d->state != "live") {
    s.Unread(g, DataName(*d), "the coordinator has it " + d->state + ", not live");
    return;
  }
  int pid = PidOf(s.l, "data", d->entity);
  if (!ProcessAlive(pid)) {
    s.Unread(g, DataName(*d), "its process is not running");
    return;
  }
  std::string console = ProcDir(s.l, "data", d->entity) + "/console.log";
  std::string why;
  // The first whole listing after this offset answers any of the tries.
  size_t from = ReadConsole(console).size();
  // A filled why also ends the tries: a listing did come but cannot be used, and asking again is
  // not attempted.
  for (int attempt = 0; attempt < kTries && !d->read && why.empty(); attempt++) {
    if (!ProbeSend(MsgPrintContents(), d->ip, BasePort(d->entity))) break;
    int64_t end = ClockMs() + kAnswerWaitMs;
    do {
      ThreadSleepMs(50);
      // Checked about every 50 ms, so a quick answer does not cost the full wait of the try.
      if (ParseListing(ReadConsoleGrown(console, from), from, d, &why)) break;
    } while (ClockMs() < end);
  }
  if (!d->read)
    s.Unread(g, DataName(*d),
             why.empty() ? "no listing (message 1) on " + console + " within " + std::to_string(kAnswerWaitMs / 1000) +
                               " s, " + std::to_string(kTries) + " tries"
                         : why);
}

// Takes the parity fields from the running bucket by message 73, and the ranks and keys from its
// store file. p->read is set only when both are in hand and the file covers every slot of the
// transfer.
void ReadParityBucket(Scrub& s, int g, ParitySide* p) {
  if (p->state != "live") {
    s.Unread(g, ParityName(*p), "the coordinator has it " + p->state + ", not live");
    return;
  }
  // The process record is needed for more than the pid: its tag, not the entity, names the
  // directory with the store file.
  const Started* proc = ParityProcess(s.l, p->entity);
  if (!proc) {
    s.Unread(g, ParityName(*p), "no parity bucket process of this file was confirmed as that entity");
    return;
  }
  if (!ProcessAlive(proc->pid)) {
    s.Unread(g, ParityName(*p), "its process is not running");
    return;
  }
  // All tries share this tag, so a slow answer to the first request still satisfies a later wait.
  int tag = s.nextTag++;
  MsgRecordRangeOfParity range;
  range.first = 0, range.last = kLastSlot, range.tag = tag, range.entity = kVerifyEntity;
  SetWord(range.address, LocalIpAddress);
  char msg[kMessageSize];
  if (Format(range, msg) == 0) {
    s.Unread(g, ParityName(*p), "message 73 does not fit in a datagram");
    return;
  }
  Transfer tr;
  bool got = false;
  for (int attempt = 0; attempt < kTries && !got; attempt++) {
    ProbeSendDatagram(msg, p->ip, BasePort(p->entity));
    got = AwaitTransfer(tag, kAnswerWaitMs, &tr);
  }
  if (!got) {
    s.Unread(g, ParityName(*p),
             "no transfer 103 for message 73 within " + std::to_string(kAnswerWaitMs / 1000) + " s, " +
                 std::to_string(kTries) + " tries");
    return;
  }
  // The slot count comes from the length alone, so a remainder would mean a cut field: 250 bytes
  // are not two and a half slots but an unread member.
  if (tr.data.size() % kRecordSize != 0) {
    s.Unread(g, ParityName(*p), "its transfer holds " + std::to_string(tr.data.size()) + " bytes, not whole fields");
    return;
  }
  p->slots = (int)(tr.data.size() / kRecordSize);
  p->fields = tr.data;
  std::string store = ProcDir(s.l, "parity", proc->tag) + "/fournis.eng";
  std::string bytes((size_t)p->slots * kStoreRecordBytes, '\0');
  // A transfer without data means no slots: the store file is not opened, and the bucket counts as
  // read with nothing in it.
  int64_t n = bytes.empty() ? 0 : FileReadWhole(store.c_str(), bytes.data(), bytes.size());
  if (n < (int64_t)bytes.size()) {
    s.Unread(g, ParityName(*p),
             store + " holds " + std::to_string(n < 0 ? 0 : n / kStoreRecordBytes) + " slots, its transfer " +
                 std::to_string(p->slots));
    return;
  }
  for (int slot = 0; slot < p->slots; slot++) {
    // Slot 2 starts at byte 248 of the file, with its rank there, its keys from 252 and its field
    // from 268.
    const char* r = bytes.data() + (size_t)slot * kStoreRecordBytes;
    p->rank.push_back(Int32At(r));
    Keys keys;
    for (int i = 0; i < kGroupSize; i++) keys[i] = Int32At(r + kStoreKeysAt + 4 * i);
    p->keys.push_back(keys);
    p->fileFields.append(r + kStoreFieldAt, kRecordSize);
  }
  p->read = true;
}

// The keys that the read parity buckets name past a data bucket's listing, searched (4 -> 12).
void SearchPastListing(Scrub& s, int g, DataSide* d, const std::vector<ParitySide>& parity) {
  // Must run after the parity buckets are read, because only they name the keys past the listing.
  // A bucket whose ranks were all listed needs no search.
  if (d->rankCount <= d->listed) return;
  std::map<int, std::string> want;
  for (const ParitySide& p : parity) {
    if (!p.read) continue;
    for (int r = d->listed; r < d->rankCount && r < p.slots; r++) {
      int key = p.keys[r][d->position];
      // The map keeps one entry per key, so a key named by several parity buckets is searched
      // once.
      if (key != -1) want[key] = "";
    }
  }
  // A key that the result lacks is what Compare reports as not found.
  d->searched = SearchAll(d->ip, d->entity, d->bucket, want);
  printf("verify: group %d %s: ranks %d to %d are past its listing (message 1 lists %d ranks): checked by key, %zu "
         "keys searched (4), the data bucket's own rank of those keys is not seen\n",
         g, DataName(*d).c_str(), d->listed, d->rankCount - 1, kListedRanks, want.size());
}

// The keys of a rank ("?" where a data bucket's key is not known: past its listing, not found).
std::string KeysText(const Keys& k, const Unknown& unknown = {}) {
  std::string s = "[";
  // A group may read [12 -1 ? 7]: a key, no record, a key not found, a key.
  for (int i = 0; i < kGroupSize; i++) s += (i ? " " : "") + (unknown[i] ? std::string("?") : std::to_string(k[i]));
  return s + "]";
}

// One parity bucket against its group's data buckets (by position; null: no bucket there).
void Compare(Scrub& s, int g, const ParitySide& p, const std::array<const DataSide*, kGroupSize>& pos) {
  // Runs to the longest side, so records that the data buckets hold beyond the parity bucket's
  // last slot are compared too.
  int ranks = p.slots;
  for (const DataSide* d : pos)
    if (d && d->rankCount > ranks) ranks = d->rankCount;
  long long before = s.t.mismatches;
  std::array<std::set<int>, kGroupSize> pastFound;  // keys past a listing this parity bucket names and the search found
  std::string zero(kRecordSize, '\0');
  for (int r = 0; r < ranks; r++) {
    std::vector<std::string> diffs;
    bool stored = r < p.slots;
    Keys have = stored ? p.keys[r] : NoKeys();
    Keys want = NoKeys();
    Unknown unknown = {};
    // Starts as the zero field, and each record present adds its share. A position without a
    // bucket or without a record at this rank adds nothing.
    std::string computed = zero;
    bool anyData = false;
    for (int i = 0; i < kGroupSize; i++) {
      const DataSide* d = pos[i];
      if (!d || r >= d->rankCount) continue;
      std::string word;
      if (r < d->listed) {
        auto it = d->ranks.find(r);
        // A rank missing from the listing leaves want at -1, so a key that the parity bucket holds
        // there shows up as a key difference.
        if (it == d->ranks.end()) continue;
        want[i] = it->second.first;
        word = it->second.second;
      } else {
        // Past the listing the data bucket's own key at this rank is unknown, so the parity
        // bucket's key is used to look the record up. A record it fails to name cannot show here;
        // the count after the loop catches it.
        int key = have[i];
        if (key == -1) continue;
        auto listedAt = d->rankOfKey.find(key);
        // A key already listed at a lower rank cannot also belong to this one; the search still
        // goes on to get its data.
        if (listedAt != d->rankOfKey.end())
          diffs.push_back("key " + std::to_string(key) + " of position " + std::to_string(i) + " is at rank " +
                          std::to_string(listedAt->second) + " of data bucket " + std::to_string(d->bucket));
        auto found = d->searched.find(key);
        if (found == d->searched.end()) {
          diffs.push_back("key " + std::to_string(key) + " of position " + std::to_string(i) +
                          " is not found at data bucket " + std::to_string(d->bucket) + " (search 4)");
          unknown[i] = true;
          want[i] = key;  // its difference is the line above
          continue;
        }
        want[i] = key;
        word = found->second;
        pastFound[i].insert(key);
      }
      anyData = true;
      std::string field = zero;
      // Copies at most kDataWordSize bytes into a zero field, so a short word counts as padded
      // with zeros: "abc" gives 61 62 63 and then zeros.
      memcpy(field.data(), word.data(), word.size() < (size_t)kDataWordSize ? word.size() : (size_t)kDataWordSize);
      // The coefficient depends on the position in the group and on the parity bucket's level, so
      // each level yields a different field from the same records.
      uint16_t coef = MatrixEntry(i, ParityColumn(p.level));
      for (int k = 0; k < kFieldSymbols; k++) {
        // Addition in the field is XOR, without a carry: 6261 and 0001 make 6260. The order of the
        // positions therefore does not matter.
        uint16_t v = uint16_t(SymbolAt(computed, 0, k) ^ GfMul(coef, SymbolAt(field, 0, k)));
        // Put back low byte first, the order in which SymbolAt reads it.
        computed[2 * k] = char(v & 0xFF);
        computed[2 * k + 1] = char(v >> 8);
      }
    }
    if (!stored) {
      if (anyData)
        diffs.push_back("no record at the parity bucket (its last slot is " + std::to_string(p.slots - 1) +
                        "), data buckets' keys " + KeysText(want));
    } else {
      if (p.rank[r] != r) diffs.push_back("its slot holds rank " + std::to_string(p.rank[r]));
      // A key that was not found stands in want as the parity bucket named it, so it alone does
      // not cause a second message here. If another position differs, it is printed as "?".
      if (have != want)
        diffs.push_back("keys " + KeysText(have) + " at the parity bucket, " + KeysText(want, unknown) +
                        " in the data buckets");
      int differ = 0, first = -1;
      for (int k = 0; k < kFieldSymbols; k++)
        if (SymbolAt(p.fields, (size_t)r * kRecordSize, k) != SymbolAt(computed, 0, k)) {
          differ++;
          // Only the first differing symbol is quoted; the count tells how far the damage goes.
          if (first < 0) first = k;
        }
      if (differ) {
        char text[160];
        snprintf(text, sizeof text,
                 "parity field differs in %d of %d symbols (symbol %d: %04x at the parity bucket, %04x computed)",
                 differ, kFieldSymbols, first, SymbolAt(p.fields, (size_t)r * kRecordSize, first), SymbolAt(computed, 0, first));
        diffs.push_back(text);
      }
      // Both strings hold 100 bytes per slot, so the same offset finds the same record in each.
      if (p.fileFields.compare((size_t)r * kRecordSize, kRecordSize, p.fields, (size_t)r * kRecordSize, kRecordSize) != 0)
        diffs.push_back("its store file and its transfer (73) differ: the bucket was changing");
    }
    if (diffs.empty()) continue;
    // A rank counts once, however many differences its line lists.
    s.t.mismatches++;
    std::string line = "verify: MISMATCH group " + std::to_string(g) + " " + ParityName(p) + " rank " +
                       std::to_string(r) + ": ";
    for (size_t k = 0; k < diffs.size(); k++) line += (k ? "; " : "") + diffs[k];
    printf("%s\n", line.c_str());
  }
  // Past a listing the ranks are checked by key: the keys found there and the listed records
  // must make the bucket's record count.
  for (int i = 0; i < kGroupSize; i++) {
    const DataSide* d = pos[i];
    if (!d || d->rankCount <= d->listed) continue;
    int listed = (int)d->ranks.size();
    int past = 0;
    // A key found by search that also stands in the listing is already in listed and must not
    // count twice.
    for (int key : pastFound[i]) past += !d->rankOfKey.count(key);
    // With 1500 records, 1000 of them listed and 498 found past the listing, 1498 is short of 1500
    // and the bucket counts as one more mismatch.
    if (listed + past == d->records) continue;
    s.t.mismatches++;
    printf("verify: MISMATCH group %d %s ranks %d to %d: %s holds %d records; its listing shows %d and the parity "
           "bucket names %d more past it\n",
           g, ParityName(p).c_str(), d->listed, d->rankCount - 1, DataName(*d).c_str(), d->records, listed, past);
  }
  // Added for every parity bucket, so a group with 10 ranks and two compared parity buckets adds
  // 20.
  s.t.ranks += ranks;
  s.t.parityBuckets++;
  long long found = s.t.mismatches - before;
  if (ranks == 0)
    printf("verify: group %d %s: no ranks (the group holds no record), 0 mismatches\n", g, ParityName(p).c_str());
  else
    printf("verify: group %d %s: ranks 0 to %d checked, %s\n", g, ParityName(p).c_str(), ranks - 1,
           Count(found, "mismatch", "mismatches").c_str());
}

// Gathers the group's members from the coordinator's view, reads them all, and only then compares.
// Reading comes first because each parity bucket is checked against the same copy of the data
// buckets.
void VerifyGroup(Scrub& s, const FileView& v, const GroupView& gv) {
  int g = gv.group;
  s.t.groups++;
  std::vector<DataSide> data;
  for (const BucketView& b : v.data) {
    if (GroupOf(b.bucket) != g) continue;
    DataSide d;
    d.bucket = b.bucket;
    d.entity = b.entity;
    d.position = PositionInGroup(b.bucket);
    d.ip = b.ip;
    d.state = b.state;
    data.push_back(d);
  }
  std::vector<ParitySide> parity;
  for (const ParityView& x : v.parity) {
    if (x.group != g) continue;
    ParitySide p;
    p.level = x.level;
    p.entity = x.entity;
    p.ip = x.ip;
    p.state = x.state;
    parity.push_back(p);
  }
  if (gv.phase != "quiet")
    printf("verify: group %d is %s: members may change while they are read\n", g, gv.phase.c_str());
  // Returns before any member is asked, so such a group adds neither mismatches nor unread
  // members.
  if (parity.empty()) {
    printf("verify: group %d has no parity bucket: nothing to compare\n", g);
    return;
  }
  for (DataSide& d : data) ReadDataBucket(s, g, &d);
  for (ParitySide& p : parity) ReadParityBucket(s, g, &p);
  std::array<const DataSide*, kGroupSize> pos = {};
  for (DataSide& d : data) {
    // One missing data bucket rules out the whole group, since its share would be lacking in every
    // computed field. The parity buckets were asked before this, so their own failures have been
    // reported as well.
    if (!d.read) {
      printf("verify: group %d: its parity is not compared, %s is not read\n", g, DataName(d).c_str());
      return;
    }
    // Points into data, which must not grow after this, or the pointers would be left dangling.
    pos[d.position] = &d;
  }
  for (DataSide& d : data) SearchPastListing(s, g, &d, parity);
  for (const ParitySide& p : parity)
    if (p.read) Compare(s, g, p, pos);
}
}  // namespace

// Returns 1 without a check when the file, its status or the ports are not available. Otherwise it
// goes through all groups, even after a mismatch, so one run reports everything it finds.
int Verify(const std::string& dir, VerifyTotals* totals) {
  Scrub s;
  s.l.dir = dir;
  if (!LoadPids(&s.l)) {
    printf("sdds_cluster: no file in %s\n", dir.c_str());
    return 1;
  }
  FileView v = ReadFileView(dir);
  if (!v.read) {
    printf("sdds_cluster: %s/coordinator/fichier.txt does not say what the file holds\n", dir.c_str());
    return 1;
  }
  // Only a notice: the members are taken from the status file, which can be read without the
  // coordinator running.
  if (!ProcessAlive(PidOf(s.l, "coordinator", 0)))
    printf("verify: the coordinator is not running: its last view names the members\n");
  if (!OpenProbe(kVerifyEntity) || !StartReceiver()) {
    printf("sdds_cluster: the ports of entity %d (UDP %d, %d, TCP %d) cannot be bound: does another verify run?\n",
           kVerifyEntity, BasePort(kVerifyEntity), SendPort(kVerifyEntity), BulkPort(kVerifyEntity));
    // The failure may have come from either call above, so StopReceiver has to cope with a
    // receiver that was never started or only partly so.
    StopReceiver();
    CloseProbe();
    return 1;
  }
  // Both tables must stand before the first VerifyGroup, since Compare multiplies with GfMul and
  // takes its coefficients from MatrixEntry.
  BuildGfTables();
  BuildParityMatrix();
  printf("verify: the file in %s: %s, %s, %s (the coordinator's status file); listening as entity %d\n", dir.c_str(),
         Count((long long)v.group.size(), "group", "groups").c_str(),
         Count((long long)v.data.size(), "data bucket", "data buckets").c_str(),
         Count((long long)v.parity.size(), "parity bucket", "parity buckets").c_str(), kVerifyEntity);
  for (const GroupView& g : v.group) VerifyGroup(s, v, g);
  StopReceiver();
  CloseProbe();
  // An unread member fails the run just as a mismatch does, because its part of the parity was not
  // shown to match.
  bool ok = s.t.mismatches == 0 && s.t.unread == 0;
  printf("verify: %s checked in %s of %s: %s, %s not read - %s\n", Count(s.t.ranks, "rank", "ranks").c_str(),
         Count(s.t.parityBuckets, "parity bucket", "parity buckets").c_str(),
         Count(s.t.groups, "group", "groups").c_str(), Count(s.t.mismatches, "mismatch", "mismatches").c_str(),
         Count(s.t.unread, "member", "members").c_str(), ok ? "the parity matches the data" : "FAILED");
  // Filled only when the groups were gone through; the early returns leave the caller's totals as
  // they were.
  if (totals) *totals = s.t;
  return ok ? 0 : 1;
}
