// The single record operations that both the menu and the scriptable commands carry out: each
// sends its request to the bucket that the image gives and waits for what it needs to say how
// it went. Inserts and updates travel in a send zone, so that the Scan Messages Thread re-sends
// them at 5 s and 10 s and then gives them up; a look-up waits 2 s for its answer and then
// alerts the coordinator, which has the record recovered from the parity buckets. A request
// that gets no answer after its time-outs alerts the coordinator too. A bucket that the
// coordinator's table marks lost gets no search: the look-up alerts at once, saying so.
#pragma once
#include <cstddef>
#include <cstdint>

#include "wire/geometry.h"

constexpr int kSearchWaitMs = 2000;
constexpr int kRecoveryWaitMs = 4000;

enum RecordOperation { kInsertOp, kUpdateOp, kDeleteOp, kLookUpOp };
enum Outcome { kDone, kFound, kNotFound, kRefused, kNoAnswer };

struct RecordResult {
  Outcome outcome = kNoAnswer;
  int bucket = 0;          // the bucket that answered, or the one that did not
  int waitedMs = 0;        // no answer: the time-outs waited through
  bool recovered = false;  // a look-up's record rebuilt from the parity buckets after an alert
  bool knownLost = false;  // the table marks the bucket lost: no search was sent to it
  char data[kDataWordSize + 1] = "";
};

// The process's exit status for an outcome: 0 done or found, 1 not found, 2 refused, 3 no answer.
int ExitStatus(Outcome outcome);
// Key -1 marks an empty rank at the buckets, which refuse it without an answer: the client
// refuses it itself.
inline bool KeyRefused(int32_t key) { return key == -1; }
constexpr char kRefusedKeyReason[] = "key -1 is refused: it marks an empty rank";

// data: one word of 1 to 99 characters without blanks.
RecordResult InsertKey(int32_t key, const char* data);
// Asks for the acknowledgement, which tells an update (11) from a missing key (77).
RecordResult UpdateKey(int32_t key, const char* data);
// A delete gets no answer: a look-up before it tells a missing key (nothing is then sent), a
// look-up after it confirms that the key is gone (kRefused when it is still found).
RecordResult DeleteKey(int32_t key);
// recover: after the alert, wait for the recovered record (message 52), or for the answer (12)
// of the bucket that the coordinator passed the search on to. Without recover, a bucket marked
// lost is not asked: kNoAnswer with knownLost.
RecordResult LookUpKey(int32_t key, bool recover);

// The one line that says how an operation went (without a line end), e.g. "key 12 inserted at
// bucket 4" or "no answer from bucket 4 after 2 s: the coordinator was alerted".
void DescribeResult(RecordOperation op, int32_t key, const RecordResult& r, char* out, size_t room);
