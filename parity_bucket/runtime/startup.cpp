#include "parity_bucket/runtime/startup.h"

#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/matrix.h"
#include "parity_bucket/runtime/server_state.h"
#include "platform/console.h"
#include "platform/net.h"
#include "platform/stdin.h"
#include "platform/sync.h"
#include "wire/server_table.h"

namespace {
constexpr char kFrame[] = "\n\t*-------------------------------------------------*";

Event* ConfirmationEvent = nullptr;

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
  ConsolePrintf("\n\tRecord Size: %d Bytes\n", 100);
}

const ServerTableTexts kTableTexts = {"\nFile could not be opened \n", "File could not be opened(mapping)\n.",
                                      "File could not be opened(mapView.\n"};

bool OpenDataFiles() { return OpenServerTable(kServerTableBytesParity, kTableTexts); }

void CloseSocketReporting(int* s) {
  if (SocketClose(*s) != 0) ConsolePrintf("\nSocket close error - %d\n", OsLastError());
  *s = kNoSocket;
}

void Shutdown() {
  StopFlag.store(1);
  CloseSocketReporting(&SocketListen);
  CloseSocketReporting(&TCPlistenSocket);
  SocketLibraryEnd();
}

bool Run() {
  StdinReadChar();
  StdinReadChar();
  ConsolePrintf("\nServeur OFF");
  Shutdown();
  ConsolePrintf("\n\nPress Enter...\n");
  StdinReadChar();
  return true;
}

void Release() {
  CloseServerTable();
  EventDestroy(ConfirmationEvent);
}
}  // namespace

int ParityBucketMain() {
  PrintBanner();
  BuildGfTables();
  BuildParityMatrix();
  PrintParityMatrix();
  ConfirmationEvent = EventCreate(false);
  if (!OpenDataFiles()) ConsolePrintf("\n\n probleme d'ouverture de fichiers");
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
