// Data bucket recovery slice by slice, the part that the Reed-Solomon and the XOR forms share:
// the slice requests to the sources (message 73), the sources' answers over TCP (header 103),
// the rebuilt texts and their transfers to the spare data buckets (header 101). The answers and
// the texts stay in memory, in buffers kept from slice to slice: a slice writes no file (a
// working file created, faulted in and truncated for every slice cost more than the decoding).
//
// A slice recovery owns the reply collection from its first request to its end: each slice is
// one collection, the next one begun under the same hold of CollectionLock that ends the last,
// so that no other collection slips in between and no answer of an ended slice is counted for
// the next. Everything in SliceRun below that an answer touches is guarded by CollectionLock.
//
// A slice request or its transfer may be lost or late: the sources that did not answer are
// asked again (reask.h). An answer (header 103) does not say which slice it is of, so a source
// asked twice for a slice and answered once may still owe an answer: before the next slice is
// asked of anybody, such answers are awaited a while (and refused), so that none of them can
// be taken for the next slice.
#pragma once
#include <cstdint>
#include <vector>

#include "parity_bucket/recovery/bucket_plan.h"
#include "parity_bucket/recovery/reask.h"
#include "platform/sync.h"
#include "wire/message.h"

constexpr int kRecoverySliceWaitMs = 10000;  // answers of one slice, its asks again included
// The first ask waits long enough for a transfer whose connection was retried once.
constexpr AskPacing kSlicePacing = {4, 1500, 4000, kRecoverySliceWaitMs};
constexpr int kOwedAnswerWaitMs = 2500;  // answers still owed by a slice, before the next
constexpr int kRebuildEntryRoom = 124;  // bytes of rebuild text per rank

struct SliceRun {
  bool active = false;  // a slice recovery owns the collection (not a rank-by-rank one)
  int sourceCount = 0;
  RecoverySource sources[kGroupSize];
  char sourceIp[kGroupSize][16] = {};  // where the slice requests of each source go
  int maxRecoveryRank = -1;
  int sliceSize = 0;
  int first = 0, last = -1;  // the slice asked last
  int generation = 0;        // raised by every request of a slice
  bool receiving[kGroupSize] = {};    // an answer of the slot is being received
  SlotQueries queries;       // the slice requests of the slice asked last
  // The requests of the parity sources wait until every data source has answered: a data
  // bucket answers once its reports are confirmed by every parity bucket and holds its
  // changes until the slice's parity is read (124), so the parity read after it is the parity
  // of exactly the records it sent.
  bool parityWaits[kGroupSize] = {};
  char parityQuery[kGroupSize][kMessageSize] = {};
  int asks[kGroupSize] = {};          // slice requests sent to each slot, over the run
  int arrivals[kGroupSize] = {};      // answers (taken or refused) of each slot, over the run
  Event* arrived = nullptr;  // set by every answer while the run is active
  // The fields each slot answered, in two sets: the answers of the slice asked last fill one
  // (fill) while the slice before is decoded from the other. The capacity stays from slice to
  // slice.
  std::vector<uint8_t> reception[2][kGroupSize];
  int fill = 0;
  // The slice being decoded: its set, its ranks and ReceivedBytes of its answers, copied when
  // its answers were complete.
  int decodeSet = 0;
  int decodeFirst = 0, decodeLast = -1;
  long received[kGroupSize] = {};
  // The keys of every rank of a slice, kGroupSize per rank, and this parity bucket's own parity
  // fields (in its slot's buffer), copied from the store as the slice's answers were complete.
  std::vector<int32_t> keys[2];
  int recoveredCount = 0;
  int64_t commTime = 0, procTime = 0;
};
extern SliceRun gSliceRun;

// Starts the run's collection (PositionCount of every slot = RecordCount): false when another
// collection runs.
bool BeginSliceRun();
// Ends the run's collection and closes what it left open.
void EndSliceRun();

// Takes the plan's sources into the run with the addresses they are asked at (ip[0] by
// position, ip[1] by level). False, with the request refused in one line, when a source that
// must be asked has no entity with ports.
bool SliceSourcesReachable(const char* msg, const RecoveryPlan& plan, const GroupAddresses& ip);

// Sends the requests of the slice [first, min(first + sliceSize - 1, maxRecoveryRank)]; its
// answers go to the other set of buffers than the slice before.
void AskRecoverySlice(int first, int sliceSize);

// Waits for the current slice's answers (at once when none is pending), asking again the
// sources that did not answer: kWaitTimeout when they did not all come, kWaitStopped when the
// thread is being stopped (the recovery then ends at once, with nothing more sent).
WaitResult WaitForSlice();
// The slice asked last becomes the one decoded: a snapshot of its ReceivedBytes, its buffers
// and its ranks (its answers are complete).
void TakeSliceBytes();

// Keys of the store's record at rank r of the slice being decoded, as they were copied then.
void SliceKeysAt(int r, int32_t keys[kGroupSize]);
// Keys of the store's record at slot r (-1 for every position when the store has none).
void KeysAt(int r, int32_t keys[kGroupSize]);

// A rebuilt text being written: it grows entry by entry in a buffer that a recovery keeps
// from slice to slice.
struct RebuildText {
  std::vector<char> bytes;  // room for the slice's entries; only the first length are text
  long length = 0;
  bool ok = false;
  int pending = -1;  // the connection of the last slice sent, until the spare closes it
  int pendingEntity = -1;
};
// The rebuilt text of lost position index (0 to kGroupSize - 1), emptied, with room for ranks
// entries.
RebuildText* OpenRebuildText(int index, int ranks);
// Appends the entry "key text |" of one rank.
void AppendRebuildEntry(RebuildText* t, int key, const uint8_t field[kRecordSize]);
// Header 101 and the text to the spare data bucket (entity at ip), with the sending line, once
// the spare has taken the slice sent before from this text (AwaitSpareTook).
void SendRebuildText(RebuildText* t, int first, int bucket, int entity, const char* ip);
// Waits until the spare has closed the connection of the last slice sent from t (at most
// kTcpProgressMs without a byte, then with one line).
void AwaitSpareTook(RebuildText* t);

// A slice is decoded in parts, side by side on up to kDecodeThreads threads where the process
// has that many processors (no part under kRanksPerPart ranks): each part decodes its ranks into
// texts of its own, which are then joined in rank order.
constexpr int kDecodeThreads = 4;
constexpr int kRanksPerPart = 2500;
struct alignas(64) DecodePart {
  int from = 0, to = -1;  // its ranks
  int positions = 0;      // lost positions it writes texts for
  RebuildText texts[kGroupSize];
  int records[kGroupSize] = {};  // records (ranks with a key) of each position's text
  int recovered = 0;             // entries written
  void (*decode)(DecodePart* part) = nullptr;
};
// Decodes [first, last] by decode(part) for each part, then appends each part's text j to
// *texts[j] (opened for the whole slice) and adds its counts to records[j] and *recovered.
void DecodeInParts(int first, int last, int positions, void (*decode)(DecodePart* part), RebuildText* const texts[],
                   int records[], int* recovered);
// The 100-byte field of source k at rank r of the slice being decoded (any thread): in slot k's
// answer, this parity bucket's own record as it was copied when the slice's answers were
// complete, or zeros (past the answer's end, or for a slot that was not asked).
const uint8_t* SliceSourceFieldAt(int k, int r);

// Message 98 to the coordinator: the group (or tag), then the records (ranks with a key) each
// spare was sent, in the order of the spares, so that a spare serves only once it holds them.
void SendRecoveryDone(int value, const int* records, int n);

enum SliceOutcome {
  kSlicesRebuilt,     // every slice was decoded and sent
  kSlicesIncomplete,  // a slice's answers did not come: the recovery ended there, with its line
  kSlicesStopped,     // the server stops: nothing more was sent
};
// Asks, waits for and decodes every slice from rank 0 to maxRecoveryRank, decode(first, last)
// for each. The slices go by a pipeline of two: once a slice's answers are in (and its parity
// read, 124), the next one is asked, and the sources prepare and send it while this one is
// decoded and sent to its spares. A slice whose answers
// did not all come after its asks again is reported ("Time-out elapsed", and also as not
// recovered when reportLoss), then "Rebuild not reported" in one line, and nothing more is
// asked: a rebuild short of a slice must not be reported done. Ends the run.
SliceOutcome RunRecoverySlices(int sliceSize, void (*decode)(int first, int last), bool reportLoss);
// The closing lines of a slice recovery: its times since start, then the rule.
void PrintSlicePerformance(int64_t start, const char* rule);

// The first slot from `from` to bound - 1 where one of the positions holds a key; -1 when none
// does. The rank-by-rank forms end after the last record of the positions they rebuild,
// so that a rank emptied by a delete does not end them early.
int NextKeyedSlot(const int* positions, int count, int from, int bound);
