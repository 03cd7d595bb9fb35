#include "sdds_client/startup.h"

#include "platform/console.h"
#include "platform/net.h"
#include "platform/stdin.h"
#include "platform/sync.h"
#include "protocol/server_table.h"
#include "sdds_client/bulk.h"
#include "sdds_client/command.h"
#include "sdds_client/image.h"
#include "sdds_client/menu.h"
#include "sdds_client/messaging.h"
#include "sdds_client/state.h"
#include "wire/auth.h"

namespace {
constexpr char kFrame[] = "\n\t*-------------------------------------------------*";

const ServerTableTexts kClientTableTexts = {"\nFile could not be opened. \n", "File could not be opened(mapping).\n",
                                            "File could not be opened(mapView).\n"};

void PrintBanner() {
  ConsolePrintf("%s", kFrame);
  ConsolePrintf("\n\t*                    Client                       *");
  ConsolePrintf("%s", kFrame);
  ConsolePrintf("\n\t*               Vrelk Prototype                   *");
  ConsolePrintf("\n\t*        Scalable Distributed Data Structure      *");
  ConsolePrintf("%s", kFrame);
  ConsolePrintf("\n\n\n");
}

// param.txt, then Serveurs.txt; a failure ends the mapping (the run goes on into the menu,
// the image then living in memory).
void MapFiles() {
  if (!MapImageFile()) return;
  MapServerTable();
}

void Run() {
  MapFiles();
  // A client started again in its directory has its image but no addresses: it asks for the
  // table before its first request, which would otherwise go to an empty entry.
  if (ImageNamesFile(kFileName) && KnownBuckets() == 0) FetchAddressingTable(kTableWaitMs);
  while (!StopFlag.load()) MenuCycle();
  ReleaseClient();
}

bool Fail(const char* line) {
  ConsolePrintf("%s", line);
  return false;
}

bool InitialiseClient() {
  if (!StartSockets() || !StartThreads()) return false;
  Run();
  ConsolePrintf("\nCLIENT OFF");
  return true;
}
}  // namespace

bool StartSockets() {
  if (!InitialiserSocketListen(ListenPort.load())) return Fail("\nError InitialiserSocketListen");
  if (!InitialiserSocketEnvoi(ListenPort.load() + 1)) return Fail("\nError InitialiserSocketEnvoi");
  return true;
}

void CloseSockets() {
  CloseClientSocket(&SocketEnvoi);
  CloseClientSocket(&SocketListen);
  SocketLibraryEnd();
}

bool StartThreads() {
  // The look-up's events exist before any thread that raises them runs.
  SearchReplyEvent = EventCreate(false);
  RecordRecoveredEvent = EventCreate(false);
  TableEvent = EventCreate(false);
  if (!CreateReceiveQueue() || !SearchReplyEvent || !RecordRecoveredEvent || !TableEvent)
    ConsolePrintf("\nCreateEvent error");
  if (!StartListenThread()) return Fail("\nError creating listening thread.");
  if (!StartWorkers()) return Fail("\nError creating worker thread.");
  ConsolePrintf("\n Client Sending Credit is %d", SendingCredit.load());
  if (!StartScanMessagesThread()) return Fail("\nErreur cr\xE9" "ation du StartScanMessagesThread");
  if (!InitAckQueues()) return Fail("\nError in InitAckQueues");
  return true;
}

bool MapServerTable() { return OpenServerTable(kServerTableBytesClient, kClientTableTexts); }

void ReleaseClient() {
  StopFlag.store(1);
  // The threads that touch the views and the sockets end before these are released.
  StopScanMessagesThread();
  StopMessagingThreads();
  UnmapImageFile();
  CloseServerTable();
  CloseSockets();
}

int ClientMain(int argc, const char* const* argv) {
  if (argc <= 1) PrintBanner();
  AckEvent = EventCreate(false);
  RegistrationEvent = EventCreate(false);
  if (argc > 1) return CommandMain(argc, argv);
  // Run in the file's directory, the client finds its key file there.
  if (!AuthStart(kKeyFileName, true)) {
    ConsoleFlush();
    return 1;
  }
  bool ok = InitialiseClient();
  if (!ok) {
    ConsolePrintf("\nErreur d'initialisation du client");
    // Threads already started would outlive what they use: they end here, silently.
    StopFlag.store(1);
    StopScanMessagesThread();
    StopMessagingThreads();
  }
  ConsolePrintf("\n\n****** Stop - SDDS Client  ******");
  ConsoleFlush();
  StdinReadChar();
  ConsoleFlush();
  return ok ? 0 : 1;
}
