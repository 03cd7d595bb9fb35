#include "coordinator/startup.h"

#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "coordinator/buckets.h"
#include "coordinator/dispatcher.h"
#include "coordinator/enrolment.h"
#include "coordinator/file_state.h"
#include "coordinator/rebuild_orders.h"
#include "coordinator/saved_state.h"
#include "coordinator/send.h"
#include "coordinator/settings.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/net.h"
#include "platform/signals.h"
#include "platform/stdin.h"
#include "platform/thread.h"
#include "protocol/server_table.h"
#include "wire/auth.h"
#include "wire/delivery.h"
#include "wire/message.h"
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
    // Returning without setting OperatorStop lets a coordinator with closed standard input run on
    // until a signal.
    if (c == kStdinEof) return;
    typed++;
  }
  OperatorStop.store(1);
}

// What a handler or a tick changed is on the disk before the messages that follow from it leave.
void Commit() {
  SaveState();
  WriteStatusFile();
  SendRelease();
}

void MainLoop() {
  char msg[kMessageSize];
  int64_t lastTick = 0;
  // Numbered reports handled: confirmed once what they changed is on the disk, so that a report
  // confirmed is never one a restart would not know.
  std::vector<std::array<char, kMessageSize>> handled;
  while (!OperatorStop.load() && !StopSignalReceived()) {
    int n = ReceiveDatagram(SocketListen, msg, kReceiveWaitMs);
    SendHold();
    handled.clear();
    if (n > 0) {
      if (n < kMessageSize) memset(msg + n, 0, (size_t)(kMessageSize - n));
      msg[kMessageSize - 1] = '\0';
      // Confirmations, and numbered reports seen before or ahead of their turn, stop here.
      if (!DeliveryScreen(msg)) {
        do {
          Dispatch(msg);
          handled.emplace_back();
          memcpy(handled.back().data(), msg, kMessageSize);
        } while (DeliveryNextInTurn(msg, msg));
      }
    } else if (n == -1) {
      ConsolePrintf("\nError in receiving data on the socket - %d", OsLastError());
    }
    int64_t now = ClockMs();
    if (now - lastTick >= kTickMs) {
      lastTick = now;
      EnrolmentTick(now);
      CreationTimeouts(now);
      FailureTick(now);
      SplitTick(now);
      CheckReady();
      ResumeTick();
    }
    Commit();
    for (const auto& m : handled) DeliveryApplied(m.data());
  }
}
}  // namespace

int CoordinatorMain(int argc, char** argv) {
  int endStatus = 0;
  if (!ReadSettings(argc, argv, &endStatus)) return endStatus;
  PrintBanner();
  PrintSettings();
  if (!AuthStart()) {
    ConsoleFlush();
    return 1;
  }
  // A state that does not read is the file's only record of its members: it is kept for the
  // operator, and no empty file is started over it.
  StateLoad state = LoadState();
  if (state == kStateRefused) {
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
  SendHold();
  if (state == kStateTaken)
    ResumeFile(ClockMs());
  else
    File.nextParityEntity = Config.firstParityEntity;
  File.dirty = true;
  Commit();
  MainLoop();
  ConsolePrintf("\nCoordinator OFF\n");
  if (op) ThreadStop(op);
  Commit();
  CloseServerTable();
  CloseCoordinatorSockets();
  SocketLibraryEnd();
  ConsoleFlush();
  return 0;
}
