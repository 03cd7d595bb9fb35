// Messages between the data bucket and the coordinator: the hello at start (110), the
// assignment of a bucket to a spare (111), the group's parity buckets (112), where another
// bucket is served (113), and the status probe (117 answered by 118). Under StoreLock.
#pragma once
#include "protocol/codec.h"

bool SendHello();
void HandleAssign(const char* msg, const MsgDbAssign& m);             // 111
void HandleParityList(const char* msg, const MsgDbParityList& m);     // 112
void HandleBucketEntry(const char* msg, const MsgDbBucketEntry& m);   // 113
void HandleStatusQuery(const char* msg, const MsgDbStatusQuery& m);   // 117
// While a rebuild's slice holds this bucket's changes (its worker waits, under StoreLock, for
// the slice's parity to be read), the bucket still answers the coordinator's status probe: on
// the receive thread, from the counts taken when the hold began (the store does not change
// meanwhile). A probe unanswered for a few seconds would have it counted lost and rebuilt while
// it still serves. Begin and End under StoreLock, Answer on the receive thread: true when msg
// was a probe answered so.
// The coordinator gave this bucket to another member (a 113 naming this bucket and another
// entity: this process was found silent, taken for lost and rebuilt, and still runs). Noted on
// the receive thread, so that the requests queued meanwhile (behind a slice's hold, say) are
// not served: the next message the worker takes ends the service first, with one line (under
// StoreLock). Note returns false: the 113 itself is then handled as any.
bool NoteReplacement(const char* msg);
void StopServingIfReplaced();
void BeginStatusHold();
void EndStatusHold();
bool AnswerStatusDuringHold(const char* msg);
// A bucket starts serving b at level j (command line or 111).
void ServeBucket(int b, int j);
