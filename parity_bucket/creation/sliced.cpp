/*
 * Builds parity slice by slice: a worker thread asks the group's data buckets for a range of
 * ranks, waits, encodes what came and moves to the next range. CreateParitySliced drives the loop
 * and AskSlice opens a collection for each slice. ReceiveSlice, on the receiver's thread, checks
 * each transfer and parks it as a mapped file in Sliced. Once the collection is complete and
 * ended, EncodeSlice reads those files in step and appends one parity record per rank.
 * CollectionLock guards the shared state, and StoreGuard is taken only around each append. The two
 * handlers at the end feed the same collection state for recoveries too.
 */
#include "parity_bucket/creation/sliced.h"

#include <algorithm>
#include <cstring>

#include "parity_bucket/base/collection.h"
#include "parity_bucket/base/group_lists.h"
#include "parity_bucket/base/guard.h"
#include "parity_bucket/base/request_text.h"
#include "parity_bucket/base/server_state.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/creation/contents.h"
#include "parity_bucket/creation/senders.h"
#include "parity_bucket/creation/transfer_files.h"
#include "parity_bucket/creation/whole.h"
#include "parity_bucket/store/store.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/thread.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
// Sliced creation state, under CollectionLock (the slice files are read without it by
// EncodeSlice, once every answer of the slice is in and no other is taken).
struct SlicedCreation {
  int group = 0;
  int sliceStart = 0;
  int sliceSize = 0;
  // Fixed for the whole creation: the position's bucket number is not below n. active is worked
  // out again for each slice.
  bool absent[kGroupSize] = {};
  bool active[kGroupSize] = {};
  // The largest record count of an accepted header 105 since the creation started: the slice
  // loop's bound. The runtime's MaxPositionCount takes every header 105, taken or refused.
  int maxCount = 0;
  // Each slot owns its mapping from the moment ReceiveSlice accepts it until CloseSliceFiles, so
  // overwriting an open slot would leak it.
  MappedFile files[kGroupSize];
};
SlicedCreation Sliced;
// The group's members by position, copied at the start of a creation because AskSlice has no
// access to the creation's local list.
GroupMember SliceMembers[kGroupSize];

// Only prints: a refused transfer leaves its position unanswered, so the slice keeps waiting for
// it until the time-out.
void RefuseSlice(int dbNumber, const char* why) {
  ConsolePrintf("\nSlice from Data Bucket %d refused, %s", dbNumber, why);
}

bool LockStore() { return LockForWriting(StoreGuard, kInfinite) == kWaitSignalled; }

// The caller holds CollectionLock, since ReceiveSlice replaces these slots on another thread.
void CloseSliceFilesLocked() {
  for (MappedFile& f : Sliced.files) CloseTransferFile(&f);
}

// Messages 45 and 48 go to entities on this host.
void SendToLocalEntity(const char* msg, int entity) {
  ServerAddress a = LocalEntityAddress(entity);
  SendToEntityNamed(msg, a.IPaddress, entity);
}
}  // namespace

bool AskSlice(int start, int size) {
  // Held across all the sends, so a quick answer waits in ReceiveSlice until every position is
  // marked asked or skipped.
  Lock lock(CollectionLock);
  if (!CollectionBeginLocked(kSliceCollection)) return false;
  Sliced.sliceStart = start;
  Sliced.sliceSize = size;
  char msg[kMessageSize];
  for (int i = 0; i < kGroupSize; ++i) {
    // A count at or below start means the bucket has no record in this slice: with 250 records it
    // is asked at start 200 but not at 300.
    if (Sliced.absent[i] || PositionCount[i] <= start) {
      Sliced.active[i] = false;
      // Completion is judged by RepliesDone reaching kGroupSize, so a position that is not asked
      // has to be settled here.
      CollectionSkipLocked(i);
      continue;
    }
    Sliced.active[i] = true;
    const GroupMember& m = SliceMembers[i];
    int number = m.NumEntity == 0 ? EntityNumber.load() : ParityLevel.load();
    // The last rank is inclusive: start 100 and size 50 ask for ranks 100 to 149.
    Format(MsgSendSliceOfData{.first = start, .last = start + size - 1, .number = number, .index = i}, msg);
    SendToEntity(msg, m.IPaddress, m.NumEntity);
    CollectionAskLocked(i);
  }
  return true;
}

void ReceiveSlice(const BulkHeader& h, BulkConnection* c) {
  BulkSliceContentsHeader named = BulkFieldsOf<BulkSliceContentsHeader>(h);
  int dbNumber = named.bucket;
  long byteCount = named.bytes;
  int count = named.records;
  int position = PositionInGroup(dbNumber);
  Lock lock(CollectionLock);
  // The group is compared as well because buckets of different groups share positions: with four
  // per group, buckets 2 and 6 both fall on position 2.
  if (!CollectionAwaitsLocked(kSliceCollection, position) || GroupOf(dbNumber) != Sliced.group) {
    RefuseSlice(dbNumber, "no slice awaits it");
    return;
  }
  if (count < 0 || count > kMaxSlots) {
    RefuseSlice(dbNumber, "its record count is outside the record file");
    return;
  }
  if (byteCount > kSliceEntryRoom * Sliced.sliceSize) {
    RefuseSlice(dbNumber, "more bytes than the entries of a slice hold");
    return;
  }
  long arrived = c->dataEnd - c->at;
  if (arrived < byteCount) {
    ConsolePrintf("\nSlice from Data Bucket %d refused, %ld of %ld bytes arrived", dbNumber, arrived, byteCount);
    return;
  }
  // Held locally until every check has passed, so a refusal leaves the counts, the slot and the
  // collection as they were.
  MappedFile file;
  if (byteCount == 0) {
    ConsolePrintf("\nDB buffer from %d is empty", dbNumber);
  } else {
    if (!OpenTransferFile(position, byteCount, &file)) {
      ConsolePrintf("\nError in creating mmf: DB %d.dat", position);
      return;
    }
    BulkReceiveAll(c, file.view.base, (size_t)byteCount);
    long trailing = 0;
    int bad = 0;
    const char* why = nullptr;
    if (CheckContents(file.view.base, byteCount, &trailing, &bad, &why) < 0) {
      // CheckContents counts ranks from the start of the transfer: entry 3 of a slice starting at
      // 200 is reported as rank 203.
      ConsolePrintf("\nSlice from Data Bucket %d refused, rank %d: %s", dbNumber, Sliced.sliceStart + bad, why);
      CloseTransferFile(&file);
      return;
    }
    // Bytes after the last '|' may only be blank or NUL padding; anything else is an entry that
    // was cut short.
    for (long i = byteCount - trailing; i < byteCount; ++i) {
      if (file.view.base[i] != ' ' && file.view.base[i] != '\0') {
        RefuseSlice(dbNumber, "its last entry has no '|'");
        CloseTransferFile(&file);
        return;
      }
    }
  }
  // The reported count replaces the seeded one and decides whether AskSlice asks this position for
  // later slices.
  PositionCount[position] = count;
  if (count > Sliced.maxCount) Sliced.maxCount = count;
  CloseTransferFile(&Sliced.files[position]);
  // Ownership of the mapping passes to the slot, so the local copy is not closed. After an empty
  // answer the slot stays unopened and EncodeSlice passes over it.
  Sliced.files[position] = file;
  ReceivedBytes[position] = byteCount;
  CollectionAnswerLocked(kSliceCollection, position);
}

bool EncodeSlice(int start, int size) {
  long m = size;
  // Cuts the last slice at the largest count: start 200, size 100 and maxCount 250 leave 50 ranks.
  if (int64_t(start) + size > Sliced.maxCount) m = int64_t(Sliced.maxCount) - start;
  ContentsCursor cursor[kGroupSize];
  for (int p = 0; p < kGroupSize; ++p) {
    if (!Sliced.active[p] || !TransferFileOpen(Sliced.files[p])) continue;
    cursor[p].bytes = Sliced.files[p].view.base;
    cursor[p].length = ReceivedBytes[p];
  }
  for (long r = 0; r < m; ++r) {
    int rank = int(start + r);
    int keys[kGroupSize];
    for (int& key : keys) key = -1;
    uint8_t parity[kRecordSize] = {};
    for (int p = 0; p < kGroupSize; ++p) {
      if (cursor[p].bytes == nullptr) continue;  // sits out, or sent nothing: no contribution
      uint8_t data[kRecordSize];
      const char* why = nullptr;
      // Entries carry no rank of their own, so each cursor must advance exactly once per rank to
      // keep the positions aligned.
      if (NextEntry(&cursor[p], &keys[p], data, &why) != kEntryRead) {
        keys[p] = -1;  // ran out: this rank holds nothing of the position
        continue;
      }
      GfMulAddField(parity, data, p);
    }
    uint16_t symbols[kFieldSymbols];
    // Pairs bytes into 16-bit symbols, low byte first: 0x34, 0x12 becomes 0x1234.
    for (int k = 0; k < kFieldSymbols; ++k) symbols[k] = uint16_t(parity[2 * k] | parity[2 * k + 1] << 8);
    // Taken anew for each rank, so other users of the store can get in between two appends.
    if (!LockStore()) return false;
    bool appended = AppendParityRecord(rank, keys, symbols);
    // A later recovery bounds its scan of each position by MaxRank.
    for (int p = 0; appended && p < kGroupSize; ++p) {
      if (keys[p] != -1 && MaxRank[p] < rank) MaxRank[p] = rank;
    }
    UnlockWriting(StoreGuard);
    if (!appended) return false;  // refused with its line: the ranks behind it would be too
  }
  return true;
}

void CloseSliceFiles() {
  Lock lock(CollectionLock);
  CloseSliceFilesLocked();
}

void CreateParitySliced(int n, const char* entities, const char* addresses, int sliceSize) {
  int64_t started = ClockMs();
  ConsolePrintf("\nInfo1 %s", entities);
  ConsolePrintf("\nInfo2 %s", addresses);
  int g = GroupNumber.load();
  GroupMember dbs[kGroupSize];
  // Tested before AdmitCreation, while there is no claim to give back; past that call the function
  // must reach ReleaseCreation.
  if (sliceSize < 0) {
    ConsolePrintf("\n Auto-Creation refused, a negative slice size");
    return;
  }
  if (!AdmitCreation(g, n, entities, addresses, dbs, false)) return;
  for (int i = 0; i < kGroupSize; ++i) {
    if (dbs[i].NumEntity == -1) continue;
    ConsolePrintf("\nMyDBsList[%d].NumEntity = %d", BucketAt(g, i), dbs[i].NumEntity);
    ConsolePrintf("\nMyDBsList[%d].IPaddress = %s", BucketAt(g, i), dbs[i].IPaddress);
  }
  SetDataBucketList(dbs);
  CommTime = 0;
  int64_t processing = 0;
  MaxPositionCount = 0;
  {
    Lock lock(CollectionLock);
    // Must precede the reset below, which would otherwise drop the handles of files still open.
    CloseSliceFilesLocked();
    Sliced = SlicedCreation();
    Sliced.group = g;
    for (int i = 0; i < kGroupSize; ++i) {
      SliceMembers[i] = dbs[i];
      // With four per group, g = 1 and n = 6, buckets 4 and 5 are present while 6 and 7 are
      // absent.
      Sliced.absent[i] = !(int64_t(kGroupSize) * g + i < n);
      // No count is known yet, so the slice size stands in to get a present position asked at
      // start 0.
      PositionCount[i] = Sliced.absent[i] ? 0 : sliceSize;
    }
  }
  bool whole = true;  // every slice stored
  int64_t bound = 0;  // the largest record count reported so far
  // The bound is known only after the first answers, so the first slice does not depend on it.
  // With size 100 and a largest count of 250 the starts are 0, 100 and 200.
  for (int64_t start = 0; start == 0 || start < bound; start += sliceSize) {
    int64_t asked = ClockMs();
    // A recovery's collection may run: the slice waits for it within its own time.
    bool began = AskSlice(int(start), sliceSize);
    while (!began && ClockMs() - asked < kSliceWaitMs && ThreadSleepMs(10)) began = AskSlice(int(start), sliceSize);
    // The wait gets what the retries left of the slice's time: 5000 ms spent leaves 15000.
    WaitResult waited = began ? CollectionWait(int(std::max<int64_t>(0, kSliceWaitMs - (ClockMs() - asked)))) : kWaitTimeout;
    if (waited == kWaitStopped || ThreadStopRequested()) break;
    bool complete = false;
    {
      Lock lock(CollectionLock);
      // If AskSlice never began, the collection state belongs to someone else and must be neither
      // read nor ended.
      if (began) {
        complete = RepliesDone >= kGroupSize;
        // From here ReceiveSlice refuses late transfers, which is what lets EncodeSlice read the
        // files without the lock.
        CollectionEndLocked();
      }
    }
    if (!complete) {
      ConsolePrintf("\nTime out Elapsed!");
      whole = false;
    } else {
      CommTime += ClockMs() - asked;
      int64_t encoding = ClockMs();
      // EncodeSlice stands first so that it still runs after an earlier slice has failed.
      whole = EncodeSlice(int(start), sliceSize) && whole;
      processing += ClockMs() - encoding;
    }
    // Takes CollectionLock itself, so it comes before the hold below.
    CloseSliceFiles();
    Lock lock(CollectionLock);
    bound = Sliced.maxCount;
  }
  if (whole) StoreParityRecreated();
  char msg[kMessageSize];
  MsgParityCreated created{.entity = EntityNumber.load(), .group = g, .level = ParityLevel.load()};
  SetWord(created.address, LocalIpAddress);
  Format(created, msg);
  SendToLocalEntity(msg, kCoordinatorEntity);
  // Walks bucket numbers from 0, not just this group's, so a position can be told repeatedly: g =
  // 1 and n = 6 tell positions 0 and 1 twice, with indexes 0 and 4, and pass over absent 2 and 3.
  for (int64_t j = 0; j <= int64_t(kGroupSize) * g + kGroupSize - 1 && j < n; ++j) {
    const GroupMember& m = dbs[j % kGroupSize];
    if (m.NumEntity == -1) continue;
    Format(MsgParityInPlaceSliced{.entity = ConfirmedEntityNumber.load(), .index = int(j)}, msg);
    SendToLocalEntity(msg, m.NumEntity);
  }
  ConsolePrintf("\nTotal Niv Worker Thread %d ms", (int)(ClockMs() - started));
  ConsolePrintf("\nProcess Time %d ms", (int)processing);
  ConsolePrintf("\nCom   Time %d ms", (int)CommTime.load());
  ConsolePrintf("\nXOR Encoding ?  %d", XorOnly.load() ? 1 : 0);
  ReleaseCreation();
}

bool HandleCreationValue(const char* msg, const MsgCreationValue& m) {
  ConsolePrintf("\n%s", PrintableText(msg).s);
  int dbNumber = m.bucket, value = m.value;
  int slot = PositionInGroup(dbNumber);
  Lock lock(CollectionLock);
  // Bucket recovery reads MaxReported as its bound while it runs, whichever slot reports it.
  if (CollectionOwnerNow == kBucketCollection && value > MaxReported) MaxReported = value;
  bool awaited = (CollectionOwnerNow == kSliceCollection || CollectionOwnerNow == kBucketCollection) &&
                 CollectionAwaitsLocked(CollectionOwnerNow, slot);
  if (!awaited) {
    // During a bucket recovery an unawaited answer passes without a line, as its value has already
    // been taken into MaxReported.
    if (CollectionOwnerNow != kBucketCollection) RefuseRequest(msg, "no collection awaits this answer");
    return true;
  }
  if (value > MaxReported) MaxReported = value;
  CollectionAnswerLocked(CollectionOwnerNow, slot);
  return true;
}

bool HandleCreationRecord(const char* msg, const MsgCreationRecord& m) {
  int dbNumber = m.bucket;
  int slot = PositionInGroup(dbNumber);
  Lock lock(CollectionLock);
  // Slices rebuilt over TCP take their fields from headers 103 only.
  if (CollectionOwnerNow == kRangeCollection || !CollectionAwaitsLocked(CollectionOwnerNow, slot)) {
    RefuseRequest(msg, "no collection awaits this answer");
    return true;
  }
  // The buffers belong to a recovery; a creation slice has no use for the record.
  if (CollectionOwnerNow == kRecordCollection || CollectionOwnerNow == kBucketCollection) {
    // Cleared first so a shorter record leaves no bytes of the previous one; strnlen bounds the
    // copy when the text has no terminator.
    memset(PositionBuffers[slot], 0, kPositionBufferSize);
    memcpy(PositionBuffers[slot], m.data, strnlen(m.data, kDataWordSize));
  }
  CollectionAnswerLocked(CollectionOwnerNow, slot);
  return true;
}
