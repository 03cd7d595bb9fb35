#include "parity_bucket/creation/whole.h"

#include <algorithm>
#include <cstring>

#include "parity_bucket/base/group_lists.h"
#include "parity_bucket/base/guard.h"
#include "parity_bucket/base/request_text.h"
#include "parity_bucket/base/server_state.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/creation/contents.h"
#include "parity_bucket/creation/senders.h"
#include "parity_bucket/creation/transfer_files.h"
#include "parity_bucket/store/directory.h"
#include "parity_bucket/store/store.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "wire/message.h"
#include "wire/transport.h"

std::atomic<int64_t> CommTime{0};
std::atomic<int64_t> ProcTime{0};

namespace {
// Ranks merged under one hold of StoreGuard.
constexpr long kMergeBatch = 1024;

// The creation in progress, under WholeLock. The receiver reads a transfer's entries without
// it and holds it while it merges, so the end of a creation (its time-out clears the store)
// waits for a merge in progress and no merge starts after it.
Mutex WholeLock;
struct WholeCreation {
  bool running = false;
  int group = 0;
  bool asked[kGroupSize] = {};
  bool headerSeen[kGroupSize] = {};  // a header 104 of the position came (merged or not)
  bool replied[kGroupSize] = {};     // its contents were merged
  int askedCount = 0;
  int repliedCount = 0;
  int run = 0;  // the creation's number: a transfer read meanwhile merges only into its own
};
WholeCreation Whole;
int WholeRuns = 0;
Event* AllRepliedEvent = nullptr;

// Message 24 while a creation runs, installed as the store's delta taker (StoreGuard held as
// writer, so it does not take WholeLock): a delta for a rank that no transfer has reached yet
// opens the record with it (the transfer, a copy taken before the update, brings the rest), so
// that no change made during the creation is lost.
bool KeepDeltaOfCreation(int rank, int dbNumber, const uint8_t delta[kRecordSize]) {
  if (dbNumber < 0 || FindByRank(rank) >= 0) return false;
  InsertDataRecord(rank, dbNumber, -1, delta);
  return true;
}

void RefuseTransfer(int dbNumber, const char* why) {
  ConsolePrintf("\nTransfer from Data Bucket %d refused, %s", dbNumber, why);
}

// One reply counted (lock held).
void CountReplyLocked(int position) {
  Whole.replied[position] = true;
  Whole.repliedCount += 1;
  if (Whole.repliedCount == Whole.askedCount) EventSet(AllRepliedEvent);
}

bool LockStore() { return LockForWriting(StoreGuard, kInfinite) == kWaitSignalled; }

void SendParityCreated() {
  char msg[kMessageSize];
  MsgParityCreated created{.entity = EntityNumber.load(), .group = GroupNumber.load(), .level = ParityLevel.load()};
  SetWord(created.address, LocalIpAddress);
  Format(created, msg);
  char coordinator[16];
  CoordinatorAddress(coordinator);
  SendToEntity(msg, coordinator, kCoordinatorEntity);
}

void PrintReport(int64_t started) {
  ConsolePrintf("\n\n\t* Performance Results");
  ConsolePrintf(XorOnly.load() ? "\n XOR Encoding" : "\n RS Encoding");
  ConsolePrintf("\n Total Time:         %d ms", (int)(ClockMs() - started));
  ConsolePrintf("\n Processing Time:    %d ms", (int)ProcTime.load());
  ConsolePrintf("\n Communication Time: %d ms", (int)CommTime.load());
  ConsolePrintf("\n*-------------------------------------------------------*");
}
}  // namespace

namespace {
// Reads and checks a bucket's contents whole (one line when they do not hold together); -1
// when refused, else the count of entries, kept in list.
long ReadBucketContents(const char* buffer, long length, int dbNumber, ContentsList* list) {
  int bad = 0;
  const char* why = nullptr;
  // One read of the entries checks them all before anything is merged and keeps where each
  // lies; one past the record file's slots is enough to refuse the count.
  long entries = ReadContents(buffer, length, long(kMaxSlots) + 1, list, &bad, &why);
  if (entries < 0) {
    ConsolePrintf("\nTransfer from Data Bucket %d refused, rank %d: %s", dbNumber, bad, why);
    return -1;
  }
  for (long i = length - list->trailing; i < length; ++i) {
    if (buffer[i] != ' ' && buffer[i] != '\0') {
      RefuseTransfer(dbNumber, "its last entry has no '|'");
      return -1;
    }
  }
  if (entries > kMaxSlots) {
    RefuseTransfer(dbNumber, "more ranks than the record file holds");
    return -1;
  }
  return entries;
}

// Merges the entries read, rank by rank in order; false (one line) when the store cannot grow.
bool MergeEntries(const char* buffer, const ContentsList& list, int position, int dbNumber) {
  bool full = false;
  for (long from = 0; from < list.count && !full; from += kMergeBatch) {
    // One hold of the guard per batch: a report waits for at most one batch, and takes its
    // turn between two batches as it would between two ranks.
    if (!LockStore()) break;
    long to = std::min(list.count, from + kMergeBatch);
    for (long i = from; i < to; ++i) {
      const ContentsEntry& e = list.entries[i];
      int rank = int(i);
      uint8_t data[kRecordSize];
      EntryData(buffer, e, data);
      bool stored = true;
      if (e.key == -1) {
        // Nothing at this rank when the copy was taken: no contribution. A key that an insert
        // has written since stays.
        if (FindByRank(rank) < 0) stored = InsertDataRecord(rank, position, -1, data);
      } else {
        stored = InsertDataRecord(rank, position, e.key, data);
      }
      if (!stored && StoreLackedRoom()) {
        full = true;
        break;
      }
    }
    UnlockWriting(StoreGuard);
  }
  if (full) {
    // The ranks behind it need the room as well: the bucket is not counted, and the creation
    // ends by its time-out rather than report a parity it does not hold.
    RefuseTransfer(dbNumber, "the store cannot grow");
    return false;
  }
  return true;
}

// The refusal of a transfer that the running creation does not await (WholeLock held); null
// when it awaits it.
const char* NotAwaitedLocked(int dbNumber, int run) {
  int position = PositionInGroup(dbNumber);
  if (!Whole.running || (run >= 0 && run != Whole.run)) return "no creation awaits it";
  if (GroupOf(dbNumber) != Whole.group || !Whole.asked[position]) return "this creation did not ask it";
  if (Whole.replied[position]) return "its contents are merged already";
  return nullptr;
}
}  // namespace

long MergeContents(const char* buffer, long length, int position, int dbNumber) {
  int64_t started = ClockMs();
  ContentsList list;
  long entries = ReadBucketContents(buffer, length, dbNumber, &list);
  bool merged = entries >= 0 && MergeEntries(buffer, list, position, dbNumber);
  FreeContents(&list);
  if (!merged) return -1;
  ProcTime += ClockMs() - started;
  return entries;
}

void ReceiveBucketContents(const BulkHeader& h, BulkConnection* c) {
  int64_t started = ClockMs();
  BulkWholeContentsHeader named = BulkFieldsOf<BulkWholeContentsHeader>(h);
  int dbNumber = named.bucket;
  long byteCount = named.bytes;
  int position = PositionInGroup(dbNumber);
  int run;
  {
    Lock lock(WholeLock);
    const char* why = NotAwaitedLocked(dbNumber, -1);
    if (why != nullptr) {
      RefuseTransfer(dbNumber, why);
      return;
    }
    Whole.headerSeen[position] = true;
    run = Whole.run;
  }
  long arrived = c->dataEnd - c->at;
  CommTime += ClockMs() - started;
  if (byteCount == 0 || arrived == 0) {
    ConsolePrintf("\nData Bucket Buffer From %d is Empty", dbNumber);
    return;
  }
  if (arrived < byteCount) {
    // A cut transfer would leave its ranks without the rest of the bucket: not merged, so the
    // creation ends by its time-out rather than report a parity it does not hold.
    ConsolePrintf("\nTransfer from Data Bucket %d refused, %ld of %ld bytes arrived", dbNumber, arrived, byteCount);
    return;
  }
  // The transfer is whole in memory already: it is read there, side by side with the other
  // positions' transfers, and merged from there; no working file is written for it.
  int64_t reading = ClockMs();
  const char* bytes = c->bytes + c->at;
  c->at += byteCount;
  ContentsList list;
  long entries = ReadBucketContents(bytes, byteCount, dbNumber, &list);
  ProcTime += ClockMs() - reading;
  if (entries >= 0) {
    // The merge runs under WholeLock: the end of the creation (its time-out clears the store)
    // waits for it, and no merge starts after that end or into another creation.
    Lock lock(WholeLock);
    const char* why = NotAwaitedLocked(dbNumber, run);
    if (why != nullptr) {
      RefuseTransfer(dbNumber, why);
    } else {
      int64_t merging = ClockMs();
      bool merged = MergeEntries(bytes, list, position, dbNumber);
      ProcTime += ClockMs() - merging;
      if (merged) CountReplyLocked(position);
    }
  }
  FreeContents(&list);
}

bool HandleMergeTransfer(const char* msg, const MsgMergeTransfer&) {
  // A transfer's file is merged and closed by its receiver as soon as it is in, so no file of a
  // position is ever left open for this message to merge.
  RefuseRequest(msg, "no transfer file of that position is open");
  return true;
}

bool WholeCreationAsked(int dbNumber) {
  Lock lock(WholeLock);
  return dbNumber >= 0 && GroupOf(dbNumber) == Whole.group && Whole.asked[PositionInGroup(dbNumber)];
}

void CreateParityWhole(int n, const char* entities, const char* addresses, int autoRecovery) {
  ConsolePrintf("\n\n\t* Query Phase");
  int64_t started = ClockMs();
  int g = GroupNumber.load();
  GroupMember dbs[kGroupSize];
  if (!AdmitCreation(g, n, entities, addresses, dbs, autoRecovery != 0)) return;
  SetDataBucketList(dbs);
  if (AllRepliedEvent == nullptr) AllRepliedEvent = EventCreate(false);
  {
    Lock lock(WholeLock);
    Whole = WholeCreation();
    Whole.run = ++WholeRuns;
    Whole.group = g;
    for (int i = 0; i < kGroupSize; ++i) {
      Whole.asked[i] = int64_t(kGroupSize) * g + i < n;
      Whole.askedCount += Whole.asked[i] ? 1 : 0;
    }
    CommTime = 0;
    ProcTime = 0;
    EventReset(AllRepliedEvent);
    Whole.running = true;
    SetDeltaTaker(KeepDeltaOfCreation);
  }
  char msg[kMessageSize];
  MsgSendWholeContents ask{.entity = EntityNumber.load(), .level = ParityLevel.load()};
  SetWord(ask.address, LocalIpAddress);
  Format(ask, msg);
  for (int i = 0; i < kGroupSize; ++i) {
    if (!Whole.asked[i]) continue;
    SendToEntity(msg, dbs[i].IPaddress, dbs[i].NumEntity);
    ConsolePrintf("\n Asking DB %d -[%d, %s] to Send its Contents", BucketAt(g, i), dbs[i].NumEntity, dbs[i].IPaddress);
  }
  CommTime += ClockMs() - started;
  ConsolePrintf("\n\n\t* Encoding Phase");
  WaitResult waited = EventWait(AllRepliedEvent, kWholeCreationWaitMs);
  bool complete;
  bool seen[kGroupSize];
  {
    Lock lock(WholeLock);
    complete = Whole.repliedCount == Whole.askedCount;
    memcpy(seen, Whole.headerSeen, sizeof seen);
    Whole.running = false;
    SetDeltaTaker(nullptr);
  }
  if (waited == kWaitStopped) {  // the server stops: nothing more to do
    ReleaseCreation();
    return;
  }
  if (!complete) {
    ConsolePrintf("\n Auto-Creation Failed");
    for (int i = 0; i < kGroupSize; ++i) {
      if (int64_t(kGroupSize) * g + i < n && !seen[i]) ConsolePrintf("\n Data Bucket %d didn't replied", BucketAt(g, i));
    }
    if (LockStore()) {
      ResetStore();
      UnlockWriting(StoreGuard);
    }
    ReleaseCreation();
    return;
  }
  EventReset(AllRepliedEvent);
  StoreParityRecreated();  // every record of the group is built anew from the data buckets
  if (autoRecovery == 0) SendParityCreated();
  MsgParityInPlaceWhole inPlace{.entity = EntityNumber.load(), .level = ParityLevel.load(), .autoRecovery = autoRecovery};
  SetWord(inPlace.address, LocalIpAddress);
  Format(inPlace, msg);
  // Every data bucket number from 1 up to the group's last tells the position it falls on:
  // positions of the group are told once or more, absent ones never.
  for (int64_t j = 1; j <= int64_t(kGroupSize) * g + kGroupSize - 1 && j < n; ++j) {
    const GroupMember& m = dbs[j % kGroupSize];
    if (m.NumEntity != -1) SendToEntity(msg, m.IPaddress, m.NumEntity);
  }
  PrintReport(started);
  ReleaseCreation();
}

void PrintAutoRecoveryHeading(const char* msg) {
  ConsolePrintf("\n\n Auto-Recovery is in Process...");
  ConsolePrintf("\n %s ", PrintableText(msg).s);
}

bool HandleAutoRecovery(const char*, const MsgAutoRecovery& m) {
  SetParityLevel(ParityLevel.load());
  CreateParityWhole(m.count, m.entities, m.addresses, 1);
  return true;
}
