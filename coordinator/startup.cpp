#include "coordinator/startup.h"

#include <atomic>
#include <cstring>

#include "coordinator/buckets.h"
#include "coordinator/dispatcher.h"
#include "coordinator/enrolment.h"
#include "coordinator/failures.h"
#include "coordinator/file_state.h"
#include "coordinator/send.h"
#include "coordinator/settings.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/net.h"
#include "platform/stdin.h"
#include "platform/signals.h"
#include "platform/thread.h"
#include "wire/delivery.h"
#include "wire/message.h"
#include "wire/server_table.h"
#include "wire/auth.h"
#include "wire/transport.h"

namespace {
constexpr char kFrame[] = "\n\t*-------------------------------------------------*";
constexpr int kReceiveWaitMs = 20;
constexpr int kTickMs = 20;

std::atomic<int> OperatorStop{0};

const ServerTableTexts kTableTexts = {"\nFile could not be opened \n", "File could not be opened(mapping)\n.",
                                      "File could not be opened(mapView.\n"};

void PrintBanner() {
  ConsolePrintf("%s", kFrame);
  ConsolePrintf("\n\t*                  Coordinator                    *");
  ConsolePrintf("%s", kFrame);
  ConsolePrintf("\n\t*               Vrelk Prototype                   *");
  ConsolePrintf("\n\t*        Scalable Distributed Data Structure      *");
  ConsolePrintf("%s", kFrame);
  ConsolePrintf("\n");
}

// Two characters typed stop the coordinator; the end of standard input is not an operator.
void OperatorThread(void*) {
  for (int typed = 0; typed < 2;) {
    int c = StdinReadChar();
    if (c == kStdinStopped) return;
    if (c == kStdinEof) return;
    typed++;
  }
  OperatorStop.store(1);
}

void MainLoop() {
  char msg[kMessageSize];
  int64_t lastTick = 0;
  while (!OperatorStop.load() && !StopSignalReceived()) {
    int n = ReceiveDatagram(SocketListen, msg, kReceiveWaitMs);
    if (n > 0) {
      if (n < kMessageSize) memset(msg + n, 0, (size_t)(kMessageSize - n));
      msg[kMessageSize - 1] = '\0';
      // Confirmations, and numbered reports seen before or ahead of their turn, stop here.
      if (!DeliveryScreen(msg)) {
        do {
          Dispatch(msg);
          DeliveryApplied(msg);
        } while (DeliveryNextInTurn(msg, msg));
      }
    } else if (n == -1) {
      ConsolePrintf("\nError in receiving data on the socket - %d", OsLastError());
    }
    int64_t now = ClockMs();
    if (now - lastTick < kTickMs) continue;
    lastTick = now;
    EnrolmentTick(now);
    CreationTimeouts(now);
    FailureTick(now);
    SplitTick(now);
    CheckReady();
    WriteStatusFile();
  }
}
}  // namespace

int CoordinatorMain(int argc, char** argv) {
  PrintBanner();
  if (!ReadSettings(argc, argv)) {
    ConsolePrintf("\n usage: coordinator [--buckets N] [--level L] [--creation-slice S] [--recovery-slice R]"
                  " [--probe-ms P] [--fail-ms F] [--check-ms C] [--recovery-ms M] [--parity-entities E]"
                  " [--thresholds a,b]\n");
    ConsoleFlush();
    return 2;
  }
  PrintSettings();
  if (!AuthStart()) {
    ConsoleFlush();
    return 1;
  }
  if (!StopSignalsInstall()) ConsolePrintf("\n The stop signals could not be installed - %d", OsLastError());
  if (!OpenCoordinatorSockets()) {
    ConsolePrintf("\nErreur d'initialisation du coordinateur...\n");
    ConsoleFlush();
    return 1;
  }
  if (!OpenServerTable(kServerTableBytesParity, kTableTexts)) ConsolePrintf("\n Serveurs.txt is not kept");
  RecordServer(0, LocalIpAddress);
  ConsolePrintf("\n\n Coordinator listening at %s, UDP port %d\n", LocalIpAddress, BasePort(kCoordinatorEntity));
  OsThread* op = ThreadStart(OperatorThread, nullptr);
  File.nextParityEntity = Config.firstParityEntity;
  File.dirty = true;
  MainLoop();
  ConsolePrintf("\nCoordinator OFF\n");
  if (op) ThreadStop(op);
  WriteStatusFile();
  CloseServerTable();
  CloseCoordinatorSockets();
  SocketLibraryEnd();
  ConsoleFlush();
  return 0;
}
