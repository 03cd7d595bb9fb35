#include "parity_bucket/recovery/bucket_slices.h"

#include <cstdio>
#include <cstring>

#include "parity_bucket/base/bulk_receiver.h"
#include "parity_bucket/base/collection.h"
#include "parity_bucket/base/guard.h"
#include "parity_bucket/base/request_text.h"
#include "parity_bucket/base/server_state.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/recovery/bucket_recovery.h"
#include "parity_bucket/store/store.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/net.h"
#include "platform/thread.h"
#include "protocol/bulk.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "protocol/entry.h"
#include "wire/delivery.h"
#include "wire/message.h"
#include "wire/transport.h"

SliceRun gSliceRun;

namespace {

RebuildText gTexts[kGroupSize];

bool DataSourcesInLocked() {
  SliceRun& run = gSliceRun;
  for (int k = 0; k < run.sourceCount; ++k) {
    if (run.sources[k].Column < kGroupSize && CollectionAwaitsLocked(kRangeCollection, k)) return false;
  }
  return true;
}

// Once every data source has answered, the parity sources are asked (SliceRun).
void AskParitySourcesLocked() {
  SliceRun& run = gSliceRun;
  if (!DataSourcesInLocked()) return;
  for (int k = 0; k < run.sourceCount; ++k) {
    if (!run.parityWaits[k]) continue;
    run.parityWaits[k] = false;
    SendSlotQueryLocked(&run.queries, k, run.parityQuery[k], run.sourceIp[k], BasePort(run.sources[k].Entity));
  }
}

// The slice requests go out while the lock is held: no answer can be counted before every
// request of its slice has left.
void AskSourcesLocked(int first, int last) {
  SliceRun& run = gSliceRun;
  for (bool& w : run.parityWaits) w = false;
  int level = ParityLevel.load();
  for (int k = 0; k < run.sourceCount; ++k) {
    int c = run.sources[k].Column, e = run.sources[k].Entity;
    char msg[kMessageSize];
    if (c < kGroupSize) {
      if (e == -1 || PositionCount[k] <= first) {
        CollectionSkipLocked(k);
        continue;
      }
      Format(MsgRecordRangeOfData{.first = first, .last = last, .asker = c == 0 ? EntityNumber.load() : level, .slot = k},
             msg);
      ConsolePrintf("\n Asking DB %d -[%d, %s] to Send Records Ranked [%d, %d]", c, e, run.sourceIp[k], first, last);
    } else if (c == ParityColumn(level)) {
      CollectionSkipLocked(k);
      ReceivedBytes[k] = -1;
      continue;
    } else {
      MsgRecordRangeOfParity ask{.first = first, .last = last, .tag = k, .entity = EntityNumber.load()};
      SetWord(ask.address, LocalIpAddress);
      Format(ask, msg);
      ConsolePrintf("\n Asking PB %d -[%d, %s] to Send Records Ranked [%d, %d]", c - ParityColumn(0), e, run.sourceIp[k], first,
                    last);
      CollectionAskLocked(k);
      memcpy(run.parityQuery[k], msg, kMessageSize);
      run.parityWaits[k] = true;
      continue;
    }
    CollectionAskLocked(k);
    SendSlotQueryLocked(&run.queries, k, msg, run.sourceIp[k], BasePort(e));
  }
  AskParitySourcesLocked();
}

// The data sources asked may change their records again: the slice's parity is read.
void NoticeSliceRead(int first) {
  SliceRun& run = gSliceRun;
  char msg[kMessageSize];
  if (Format(MsgSliceRead{.first = first}, msg) == 0) return;
  for (int k = 0; k < run.sourceCount; ++k) {
    if (run.sources[k].Column >= kGroupSize || run.sources[k].Entity < 0) continue;
    // Twice: a lost notice costs that bucket's clients a second of waiting.
    for (int copy = 0; copy < 2; ++copy) {
      if (!SendDatagram(SocketEnvoi.load(), msg, run.sourceIp[k], BasePort(run.sources[k].Entity)))
        ConsolePrintf("\nError in Sending data on the socket - %d", OsLastError());
    }
  }
}

bool OwesAnswersLocked() {
  for (int k = 0; k < kGroupSize; ++k) {
    if (gSliceRun.queries.sent[k] > gSliceRun.arrivals[k]) return true;
  }
  return false;
}

// A source asked again for the slice just decoded may still send its other answer: it is
// awaited (and refused) before the next slice is asked, since nothing would tell it from the
// next slice's answer. An answer later than this is taken for lost.
void AwaitOwedAnswers() {
  SliceRun& run = gSliceRun;
  if (run.arrived == nullptr) return;
  int64_t end = ClockMs() + kOwedAnswerWaitMs;
  for (;;) {
    {
      Lock l(CollectionLock);
      if (!OwesAnswersLocked()) return;
      EventReset(run.arrived);
    }
    int64_t left = end - ClockMs();
    if (left <= 0 || EventWait(run.arrived, int(left)) != kWaitSignalled) return;
  }
}
}  // namespace

bool BeginSliceRun() {
  Lock l(CollectionLock);
  if (!CollectionBeginLocked(kRangeCollection)) return false;
  SliceRun& run = gSliceRun;
  if (run.arrived == nullptr) run.arrived = EventCreate(false);
  run.queries = SlotQueries();
  for (int& n : run.arrivals) n = 0;
  run.active = true;
  run.generation++;
  run.first = 0;
  run.last = -1;
  run.recoveredCount = 0;
  run.commTime = run.procTime = 0;
  for (int k = 0; k < kGroupSize; ++k) PositionCount[k] = RecordCount.load();
  return true;
}

void EndSliceRun() {
  for (RebuildText& text : gTexts) {
    if (text.pending != kNoSocket) SocketClose(text.pending);
    text.pending = kNoSocket;
  }
  Lock l(CollectionLock);
  gSliceRun.generation++;
  gSliceRun.active = false;
  CollectionEndLocked();
}

void AskRecoverySlice(int first, int sliceSize) {
  SliceRun& run = gSliceRun;
  int64_t last64 = int64_t(first) + sliceSize - 1;
  int last = last64 < run.maxRecoveryRank ? int(last64) : run.maxRecoveryRank;
  AwaitOwedAnswers();
  Lock l(CollectionLock);
  CollectionEndLocked();
  CollectionBeginLocked(kRangeCollection);
  run.queries = SlotQueries();
  for (int& n : run.arrivals) n = 0;
  run.first = first;
  run.last = last;
  run.generation++;
  run.fill = 1 - run.decodeSet;
  AskSourcesLocked(first, last);
}

void ReceiveRecoverySlice(const BulkHeader& h, BulkConnection* c) {
  BulkRecordRangeHeader named = BulkFieldsOf<BulkRecordRangeHeader>(h);
  int sender = named.sender, byteCount = named.bytes, fromParity = named.fromParity, slot = named.slot,
      count = named.records;
  SliceRun& run = gSliceRun;
  if (byteCount % kRecordSize != 0) {
    ConsolePrintf("\n Records of range from %d refused: %d bytes are not whole fields of %d bytes", sender, byteCount,
                  kRecordSize);
    return;
  }
  int generation;
  uint8_t* into = nullptr;
  {
    Lock l(CollectionLock);
    if (run.active && slot >= 0 && slot < kGroupSize) {
      run.arrivals[slot] += 1;
      if (run.arrived != nullptr) EventSet(run.arrived);
    }
    if (!run.active || !CollectionAwaitsLocked(kRangeCollection, slot) || run.receiving[slot]) {
      ConsolePrintf("\n Records of range from %d refused: no slice awaits slot %d", sender, slot);
      return;
    }
    if (byteCount / kRecordSize > run.last - run.first + 1) {
      ConsolePrintf("\n Records of range from %d refused: %d fields for a slice of %d ranks", sender,
                    byteCount / kRecordSize, run.last - run.first + 1);
      return;
    }
    generation = run.generation;
    run.receiving[slot] = true;
    // The slot's buffer grows to the largest answer and is written over from then on. Nothing
    // else reads or writes it meanwhile: the slice before is decoded from the other set.
    std::vector<uint8_t>& b = run.reception[run.fill][slot];
    if (b.size() < (size_t)byteCount) b.resize((size_t)byteCount);
    into = b.data();
  }
  // The data are copied with no lock held.
  long got = byteCount > 0 ? BulkReceiveAll(c, into, (size_t)byteCount) : 0;
  Lock l(CollectionLock);
  run.receiving[slot] = false;
  if (generation != run.generation || !CollectionAwaitsLocked(kRangeCollection, slot)) {
    ConsolePrintf("\n Records of range from %d refused: its slice ended while they came", sender);
    return;
  }
  PositionCount[slot] = count;
  if (got > 0) {
    ReceivedBytes[slot] = got - got % kRecordSize;  // a field begun and cut off is left out
  } else {
    ConsolePrintf("\nBuffer Search Replies vide");
  }
  if (fromParity == 1) {
    ConsolePrintf("\n %d Bytes Received from Parity Bucket (%d)", byteCount, sender);
  } else {
    ConsolePrintf("\n %d Bytes Received from  Data  Bucket (%d)", byteCount, sender);
  }
  CollectionAnswerLocked(kRangeCollection, slot);
  AskParitySourcesLocked();
}

// This parity bucket's own records of the slice, copied once every source has answered and
// before the sources are told that the slice's parity is read: a survivor changes its records
// again from then on, and its reports change these records, while the slice is decoded.
void CopyOwnRecords() {
  SliceRun& run = gSliceRun;
  int first = run.first, ranks = run.last - run.first + 1;
  if (ranks <= 0) return;
  std::vector<int32_t>& keys = run.keys[run.fill];
  if (keys.size() < size_t(ranks) * kGroupSize) keys.resize(size_t(ranks) * kGroupSize);
  int own = -1;
  for (int k = 0; k < run.sourceCount; ++k) {
    if (run.sources[k].Column == ParityColumn(ParityLevel.load())) own = k;
  }
  uint8_t* fields = nullptr;
  if (own >= 0) {
    std::vector<uint8_t>& b = run.reception[run.fill][own];
    if (b.size() < size_t(ranks) * kRecordSize) b.resize(size_t(ranks) * kRecordSize);
    fields = b.data();
  }
  if (LockForReading(StoreGuard, kInfinite) != kWaitSignalled) return;
  int bound = SlotBound();
  for (int j = 0; j < ranks; ++j) {
    int r = first + j;
    int32_t* to = &keys[size_t(j) * kGroupSize];
    if (r < bound) {
      memcpy(to, RecordAt(r)->KeyList, sizeof(int32_t) * kGroupSize);
      if (fields != nullptr) memcpy(fields + size_t(j) * kRecordSize, RecordAt(r)->ParityField, kRecordSize);
    } else {
      for (int i = 0; i < kGroupSize; ++i) to[i] = -1;
      if (fields != nullptr) memset(fields + size_t(j) * kRecordSize, 0, kRecordSize);
    }
  }
  UnlockReading(StoreGuard);
}

WaitResult WaitForSlice() {
  SliceRun& run = gSliceRun;
  char label[48];
  snprintf(label, sizeof label, " Ranks [%d, %d]", run.first, run.last);
  WaitResult w = AwaitAsking(kRangeCollection, &run.queries, kSlicePacing, run.receiving, label);
  if (w == kWaitSignalled) CopyOwnRecords();
  NoticeSliceRead(run.first);
  return w;
}

void TakeSliceBytes() {
  Lock l(CollectionLock);
  SliceRun& run = gSliceRun;
  for (int k = 0; k < kGroupSize; ++k) run.received[k] = ReceivedBytes[k];
  run.decodeSet = run.fill;
  run.decodeFirst = run.first;
  run.decodeLast = run.last;
}

void SliceKeysAt(int r, int32_t keys[kGroupSize]) {
  const SliceRun& run = gSliceRun;
  int j = r - run.decodeFirst;
  if (j >= 0 && r <= run.decodeLast) {
    memcpy(keys, &run.keys[run.decodeSet][size_t(j) * kGroupSize], sizeof(int32_t) * kGroupSize);
  } else {
    for (int i = 0; i < kGroupSize; ++i) keys[i] = -1;
  }
}

void KeysAt(int r, int32_t keys[kGroupSize]) {
  if (r >= 0 && r < SlotBound()) {
    memcpy(keys, RecordAt(r)->KeyList, sizeof(int32_t) * kGroupSize);
  } else {
    for (int i = 0; i < kGroupSize; ++i) keys[i] = -1;
  }
}

const uint8_t* SliceSourceFieldAt(int k, int r) {
  static const uint8_t kZeros[kRecordSize] = {};
  const SliceRun& run = gSliceRun;
  long n = run.received[k];
  long at = long(r - run.decodeFirst) * kRecordSize;
  if (r < run.decodeFirst || r > run.decodeLast) return kZeros;
  // Our own records were copied whole for the slice; an answer holds its first n bytes.
  if (n == -1 || (n > 0 && at + kRecordSize <= n)) return run.reception[run.decodeSet][k].data() + at;
  return kZeros;
}

namespace {
DecodePart gParts[kDecodeThreads];

void RunPart(void* arg) {
  DecodePart* part = static_cast<DecodePart*>(arg);
  part->decode(part);
}
}  // namespace

void DecodeInParts(int first, int last, int positions, void (*decode)(DecodePart* part), RebuildText* const texts[],
                   int records[], int* recovered) {
  int ranks = last - first + 1;
  if (ranks <= 0) return;
  static const int processors = ProcessorCount();
  int parts = processors < kDecodeThreads ? processors : kDecodeThreads;
  if (parts > ranks / kRanksPerPart) parts = ranks / kRanksPerPart;
  if (parts < 1) parts = 1;
  OsThread* threads[kDecodeThreads] = {};
  for (int i = 0; i < parts; ++i) {
    DecodePart& p = gParts[i];
    p.from = first + int(int64_t(ranks) * i / parts);
    p.to = first + int(int64_t(ranks) * (i + 1) / parts) - 1;
    p.positions = positions;
    p.recovered = 0;
    p.decode = decode;
    for (int j = 0; j < positions; ++j) {
      size_t size = size_t(p.to - p.from + 1) * kRebuildEntryRoom;
      RebuildText& t = p.texts[j];
      if (t.bytes.size() < size) t.bytes.resize(size);
      t.length = 0;
      t.ok = true;
      p.records[j] = 0;
    }
    // The first part runs here; a part whose thread cannot start runs here too, afterwards.
    if (i > 0) threads[i] = ThreadStart(RunPart, &p);
  }
  RunPart(&gParts[0]);
  for (int i = 1; i < parts; ++i) {
    if (threads[i] != nullptr) {
      ThreadStop(threads[i]);
    } else {
      RunPart(&gParts[i]);
    }
  }
  for (int i = 0; i < parts; ++i) {
    const DecodePart& p = gParts[i];
    for (int j = 0; j < positions; ++j) {
      RebuildText* t = texts[j];
      long n = p.texts[j].length;
      if (t->length + n > (long)t->bytes.size()) n = (long)t->bytes.size() - t->length;
      memcpy(t->bytes.data() + t->length, p.texts[j].bytes.data(), size_t(n));
      t->length += n;
      records[j] += p.records[j];
    }
    *recovered += p.recovered;
  }
}

RebuildText* OpenRebuildText(int index, int ranks) {
  RebuildText* t = &gTexts[index];
  size_t size = (size_t)(ranks > 0 ? ranks : 1) * kRebuildEntryRoom;
  // Grown once to the largest slice, then written over: no page is faulted in again.
  if (t->bytes.size() < size) t->bytes.resize(size);
  t->length = 0;
  t->ok = true;
  return t;
}

static_assert(kEntryWrittenRoom <= kRebuildEntryRoom, "a rebuilt entry fits the text kept for its rank");

void AppendRebuildEntry(RebuildText* t, int key, const uint8_t field[kRecordSize]) {
  if (!t->ok) return;
  // "key text |", as the spares have always read it.
  char entry[kEntryWrittenRoom];
  int n = int(WriteBulkEntry(entry, key, reinterpret_cast<const char*>(field), true));
  if (t->length + n > (long)t->bytes.size()) return;
  memcpy(t->bytes.data() + t->length, entry, size_t(n));
  t->length += n;
}

void SendRebuildText(RebuildText* t, int first, int bucket, int entity, const char* ip) {
  // The spare closes a transfer once it has applied it: the one before is awaited first, so
  // that no more than one slice per spare waits there (a spare that applies more slowly than
  // they are decoded would otherwise run out of connections and refuse slices).
  AwaitSpareTook(t);
  BulkRebuiltSliceHeader slice;
  slice.sender = EntityNumber.load(), slice.bytes = int32_t(t->length), slice.first = first;
  char header[kBulkHeaderText];
  FormatBulkHeader(slice, header);
  t->pending = SendTcpBufferKept(entity, ip, t->ok ? t->bytes.data() : "", header, (size_t)t->length);
  t->pendingEntity = entity;
  ConsolePrintf("\n Sending %d Bytes to Spare Data Bucket %d -[%d, %s]", int(t->length), bucket, entity, ip);
}

void AwaitSpareTook(RebuildText* t) {
  if (t->pending == kNoSocket) return;
  if (!AwaitTcpClose(t->pending, kTcpProgressMs))
    ConsolePrintf("\n Spare data bucket %d: a rebuilt slice not taken within %d ms without progress", t->pendingEntity,
                  kTcpProgressMs);
  t->pending = kNoSocket;
}

void SendRecoveryDone(int value, const int* records, int n) {
  MsgDataRecoveryDone done{.group = value};
  for (int j = 0; j < n && j < kGroupSize; ++j) done.records[done.recordsCount++] = records[j];
  char msg[kMessageSize];
  Format(done, msg);
  // Numbered: a lost report would leave the group recovering until the coordinator gives up.
  if (!DeliverySend(msg, CoordinatorIpAddress, BasePort(CoordinatorEntity.load()))) {
    ConsolePrintf("\nError in Sending data on the socket - %d", OsLastError());
  }
}

bool SliceSourcesReachable(const char* msg, const RecoveryPlan& plan, const GroupAddresses& ip) {
  SliceRun& run = gSliceRun;
  int own = ParityColumn(ParityLevel.load());
  run.sourceCount = plan.sourceCount;
  for (int k = 0; k < plan.sourceCount; ++k) {
    const RecoverySource& s = plan.sources[k];
    run.sources[k] = s;
    memset(run.sourceIp[k], 0, 16);
    if (s.Column == own || (s.Column < kGroupSize && s.Entity == -1)) continue;
    if (!EntityHasPorts(s.Entity)) {
      RefuseRequest(msg, "a source member has no entity with ports");
      return false;
    }
    memcpy(run.sourceIp[k], s.Column < kGroupSize ? ip.data[s.Column] : ip.parity[s.Column - ParityColumn(0)], 16);
  }
  return true;
}

SliceOutcome RunRecoverySlices(int sliceSize, void (*decode)(int first, int last), bool reportLoss) {
  SliceRun& run = gSliceRun;
  int64_t t = ClockMs();
  AskRecoverySlice(0, sliceSize);
  run.commTime += ClockMs() - t;
  for (int64_t first = 0; first <= run.maxRecoveryRank; first += sliceSize) {
    t = ClockMs();
    WaitResult w = WaitForSlice();
    run.commTime += ClockMs() - t;
    if (w == kWaitStopped) {
      EndSliceRun();
      return kSlicesStopped;
    }
    if (w != kWaitSignalled) {
      int shownLast = int(first + sliceSize - 1);
      ConsolePrintf("\n Time-out elapsed, Record(s) of ranks [%d, %d]  were not recovered", int(first), shownLast);
      if (reportLoss) ConsolePrintf("\n Records of Ranks [%d, %d] were not recovered", int(first), shownLast);
      int from = int(first), to = run.maxRecoveryRank;
      EndSliceRun();
      ConsolePrintf("\n Rebuild not reported: ranks [%d, %d] not rebuilt, a source did not answer", from, to);
      return kSlicesIncomplete;
    }
    TakeSliceBytes();
    // The next slice is asked before this one is decoded: the sources prepare and send it
    // meanwhile, into the other set of buffers.
    t = ClockMs();
    if (first + sliceSize <= run.maxRecoveryRank) AskRecoverySlice(int(first + sliceSize), sliceSize);
    run.commTime += ClockMs() - t;
    decode(run.decodeFirst, run.decodeLast);
  }
  // Reported only once every spare holds its slices.
  for (RebuildText& text : gTexts) AwaitSpareTook(&text);
  EndSliceRun();
  return kSlicesRebuilt;
}

void PrintSlicePerformance(int64_t start, const char* rule) {
  SliceRun& run = gSliceRun;
  ConsolePrintf("\n\n\t* Performance Results");
  ConsolePrintf("\n Total Time:         %d ms", int(ClockMs() - start));
  ConsolePrintf("\n Communication Time: %d ms", int(run.commTime));
  ConsolePrintf("\n Processing Time:    %d ms", int(run.procTime));
  ConsolePrintf("%s", rule);
}

int NextKeyedSlot(const int* positions, int count, int from, int bound) {
  int top = SlotBound();
  if (bound > top) bound = top;
  for (int s = from < 0 ? 0 : from; s < bound; ++s) {
    const ParityRecord* r = RecordAt(s);
    for (int j = 0; j < count; ++j) {
      // With positions {1}, a slot whose only key is at position 0 is passed over.
      if (r->KeyList[positions[j]] != -1) return s;
    }
  }
  return -1;
}
