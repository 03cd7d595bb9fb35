#include "parity_bucket/runtime/startup.h"

#include <string>

#include "parity_bucket/base/collection.h"
#include "parity_bucket/base/guard.h"
#include "parity_bucket/base/queue.h"
#include "parity_bucket/base/server_state.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/matrix.h"
#include "parity_bucket/recovery/report_tails.h"
#include "parity_bucket/runtime/enrolment.h"
#include "parity_bucket/runtime/pipeline.h"
#include "parity_bucket/runtime/tcp_listener.h"
#include "parity_bucket/store/store.h"
#include "platform/console.h"
#include "platform/net.h"
#include "platform/signals.h"
#include "platform/stdin.h"
#include "platform/sync.h"
#include "protocol/server_table.h"
#include "wire/auth.h"
#include "wire/delivery.h"
#include "wire/options.h"

namespace {
constexpr char kFrame[] = "\n\t*-------------------------------------------------*";

void PrintBanner() {
  ConsolePrintf("%s", kFrame);
  ConsolePrintf("\n\t*                Parity Bucket                    *");
  ConsolePrintf("%s", kFrame);
  ConsolePrintf("\n\t*               Vrelk Prototype                   *");
  ConsolePrintf("\n\t*        Scalable Distributed Data Structure      *");
  ConsolePrintf("%s", kFrame);
  ConsolePrintf("\n\n");
  ConsolePrintf("\n\tGalois Field: GF[2^%d]\t", 16);
  ConsolePrintf("\n\tLog Pre-calculus: ENABLED\n");
  ConsolePrintf("\n\tBucket Size: %d Records", 100);
  ConsolePrintf("\n\tRecord Size: %d Bytes\n", kRecordSize);
}

const ServerTableTexts kTableTexts = {"\nFile could not be opened \n", "File could not be opened(mapping)\n.",
                                      "File could not be opened(mapView.\n"};

// The guards and events that live as long as the process. Creation and recovery add theirs here.
void CreateSyncObjects() {
  GuardOpen(&StoreGuard);
  GuardOpen(&WorkerGuard);
  ConfirmationEvent = EventCreate(false);
  CollectionSetup();
  // The reports applied go with the store's contents when a creation or a spare clears it.
  SetStoreClearedHook(ResetTails);
}

// Serveurs.txt, then the store files (which a failure of the table leaves unopened).
bool OpenDataFiles() { return OpenServerTable(kServerTableBytesParity, kTableTexts) && OpenStore(); }

void Shutdown() {
  StopFlag.store(1);
  // The multicast threads go first, silently: an acceptance in progress then starts nothing
  // after the listeners are stopped.
  StopMulticastThreads();
  if (StopUdpListener()) ConsolePrintf("\nThread d'Ecoute Off ...");
  if (StopTcpListener()) ConsolePrintf("\nThread d'Ecoute Off ...");
  DeliveryStop();
  CloseSocket(&SocketListen);
  CloseSocket(&TCPlistenSocket);
  SocketLibraryEnd();
  // The workers end by themselves once they see StopFlag; waking their queue wait lets them see
  // it now rather than at its next time-out.
  WakeReceiveQueue();
}

// The operator's two characters, or SIGINT or SIGTERM; true when a signal ended the wait.
// Standard input at its end is no operator: the server then runs until a signal.
bool WaitForStop() {
  for (int typed = 0; typed < 2; typed++) {
    int c = StdinReadChar();
    if (c == kStdinStopped) return true;
    if (c == kStdinEof) {
      StopSignalWait();
      return true;
    }
  }
  return false;
}

bool Run() {
  if (!StartMulticastListenThread()) {
    ConsolePrintf("\nError in initialising Multicast ListenThread");
    return false;
  }
  if (!StartMulticastWorkingThread()) {
    ConsolePrintf("\nError in initialising Multicast WorkingThread");
    return false;
  }
  bool signalled = WaitForStop();
  ConsolePrintf("\nServeur OFF");
  Shutdown();
  // A service stopped by a signal has nobody to press a key.
  if (!signalled) {
    ConsolePrintf("\n\nPress Enter...\n");
    StdinReadChar();
  }
  return true;
}

// True to run; false with the status to end with, once what was wrong or the usage is said.
bool ReadArguments(int argc, char** argv, int* endStatus) {
  int quiet = 0;
  Option options[] = {SwitchOption("quiet", "leaves out the lines printed for each update and request", &quiet)};
  CommandWords line;
  OptionsOutcome outcome = ReadOptions(argc, argv, 1, options, 1, &line);
  if (outcome == kOptionsRead && !line.words.empty())
    line.why = std::string("takes no words: ") + line.words[0], outcome = kOptionsRefused;
  if (outcome == kOptionsRead) {
    if (quiet) ConsoleRequestTraceOff();
    return true;
  }
  *endStatus = EndWithUsage(
      "parity_bucket", outcome, line,
      UsageText("parity_bucket [--quiet]", options, 1,
                "It keeps its store (Serveurs.txt and its parity files) in the current directory, waits as a blank\n"
                "parity bucket for the coordinator's invitation (multicast 233.1.1.2, port 10001) and serves\n"
                "the group it is given. Two characters typed on its console, SIGINT or SIGTERM stop it.\n"));
  return false;
}

void Release() {
  // Nothing that uses the guards or the queue may still run.
  JoinWorkers();
  GuardClose(&StoreGuard);
  GuardClose(&WorkerGuard);
  CloseServerTable();
  CloseStore();
  DestroyReceiveQueue();
  EventDestroy(ConfirmationEvent);
  ConfirmationEvent = nullptr;
}
}  // namespace

int ParityBucketMain(int argc, char** argv) {
  int endStatus = 0;
  if (!ReadArguments(argc, argv, &endStatus)) return endStatus;
  PrintBanner();
  BuildGfTables();
  BuildParityMatrix();
  PrintParityMatrix();
  CreateSyncObjects();
  ResetPositionValues();
  if (!AuthStart()) {
    ConsoleFlush();
    return 1;
  }
  // Installed before any thread starts, so that every thread inherits the same mask.
  if (!StopSignalsInstall()) ConsolePrintf("\n Stop signals cannot be caught: SIGINT and SIGTERM end the server at once");
  if (!OpenDataFiles()) {
    ConsolePrintf("\n\n probleme d'ouverture de fichiers");
    // A member that keeps no parity would be counted by the coordinator all the same.
    ConsolePrintf("\n No store: this parity bucket will not join the blank parity buckets");
    ConsoleFlush();
    return 1;
  }
  if (!Run()) {
    ConsolePrintf("\nErreur d'initialisation du serveur...");
    StdinReadChar();
    ConsoleFlush();
    return 1;
  }
  Release();
  ConsoleFlush();
  return 0;
}
