// Timed runs: the key-to-rank look-up that every recovery starts with, and runs of recoveries
// whose records go to the client as usual, followed by message 59. Keys of a run are first,
// first + kGroupSize, ...: one position of the group, PositionInGroup(first). A run can be long (a
// message may ask for millions of keys): it ends early, reporting nothing, when the worker is
// being stopped, so that the server still stops at once.
#include "parity_bucket/base/server_state.h"
#include "parity_bucket/recovery/addresses.h"
#include "parity_bucket/recovery/record_recovery.h"
#include "parity_bucket/recovery/record_steps.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/net.h"
#include "platform/thread.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "wire/message.h"
#include "wire/transport.h"

void TimeSeqSearch(int first, int n) {
  int64_t start = ClockMs();
  int notFound = 0;
  int last = n;
  LocalRecord rec;
  for (int i = 0; i < n && !ThreadStopRequested(); ++i) {
    last = first + kGroupSize * i;
    if (!LookUpRecord(last, first, &rec)) ++notFound;
  }
  if (ThreadStopRequested()) return;
  double t = double(ClockMs() - start) * 0.001;
  ConsolePrintf("\nTime Seq Search = %f sec", t);
  ConsolePrintf("\nTime Seq Search/ Data record = %f sec", t / (double(n) + 1));
  ConsolePrintf("\nMax Key = %d,\tNot Found : %d", last, notFound);
}

namespace {
void EndTimedRun(const char* kind, int64_t start, int first, int n, int clientPort, const char* clientIp) {
  int64_t end = ClockMs();
  char done[kMessageSize];
  Format(MsgTimedRunEnd{.first = first, .count = n}, done);
  if (!SendDatagram(SocketEnvoi.load(), done, clientIp, ClientReplyPort(clientPort)))
    ConsolePrintf("\nError in Sending data on the socket - %d", OsLastError());
  double t = double(end - start) * 0.001;
  ConsolePrintf("%s", kind);
  ConsolePrintf("\n %d Records Recovered in  %f sec", n, t);
  ConsolePrintf("\n The Recovery Time/ Data record is %f sec", t / double(n));  // n = 0: not a number
  ConsolePrintf("\n");
}
}  // namespace

void TimedRecoverRS(int parityCount, int first, int n, const char* dbFlags, const char* pbFlags, int clientPort,
                    const char* clientIp) {
  int64_t start = ClockMs();
  for (int i = 0; i < n && !ThreadStopRequested(); ++i)
    RecoverRecordRS(first + kGroupSize * i, first, parityCount, dbFlags, pbFlags, clientPort, clientIp);
  if (ThreadStopRequested()) return;
  EndTimedRun("\n\n RS Decoding", start, first, n, clientPort, clientIp);
}

void TimedRecoverXor(int first, int n, const char* dbFlags, int clientPort, const char* clientIp) {
  int64_t start = ClockMs();
  for (int i = 0; i < n && !ThreadStopRequested(); ++i)
    RecoverRecordXor(first + kGroupSize * i, first, dbFlags, clientPort, clientIp);
  if (ThreadStopRequested()) return;
  EndTimedRun("\n\n XOR Decoding", start, first, n, clientPort, clientIp);
}
