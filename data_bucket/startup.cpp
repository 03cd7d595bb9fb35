#include "data_bucket/startup.h"

#include <cstdio>
#include <cstring>

#include "data_bucket/bulk.h"
#include "data_bucket/control.h"
#include "data_bucket/parity.h"
#include "data_bucket/pipeline.h"
#include "data_bucket/records.h"
#include "data_bucket/split.h"
#include "data_bucket/state.h"
#include "platform/console.h"
#include "platform/net.h"
#include "platform/signals.h"
#include "platform/stdin.h"
#include "platform/sync.h"
#include "wire/auth.h"
#include "wire/bulk_accept.h"
#include "wire/delivery.h"
#include "wire/fields.h"
#include "wire/server_table.h"
#include "wire/transport.h"

namespace {
constexpr char kFrame[] = "\n\t*-------------------------------------------------*";
constexpr char kUsage[] =
    "\nUsage: data_bucket --entity E [--coordinator ADDRESS] [--capacity N] [--bucket B --level J]\n";


struct Settings {
  int entity = -1;
  int capacity = 1000;
  int bucket = kNoBucket;
  int level = -1;
  char coordinator[16] = {};
};

bool Number(const char* s, int* out) { return ParseInt(s, (int)strlen(s), out); }

bool ParseArguments(int argc, char** argv, Settings* s) {
  for (int i = 1; i < argc; i += 2) {  // a name and its value
    const char* a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (v == nullptr) return false;
    bool ok;
    if (strcmp(a, "--entity") == 0) ok = Number(v, &s->entity) && s->entity >= 1 && EntityHasPorts(s->entity);
    else if (strcmp(a, "--capacity") == 0) ok = Number(v, &s->capacity) && s->capacity >= 1;
    else if (strcmp(a, "--bucket") == 0) ok = Number(v, &s->bucket) && s->bucket >= 0 && s->bucket < kMaxBuckets;
    else if (strcmp(a, "--level") == 0) ok = Number(v, &s->level) && s->level >= 0 && s->level <= kMaxLevel;
    else if (strcmp(a, "--coordinator") == 0) ok = strlen(v) <= kAddressRoom && IsDottedAddress(v) && strcpy(s->coordinator, v);
    else ok = false;
    if (!ok) return false;
  }
  if (s->entity < 0) return false;
  if ((s->bucket == kNoBucket) != (s->level < 0)) return false;  // both or neither
  if (s->bucket != kNoBucket && s->level < 31 && s->bucket >= (1 << s->level)) return false;
  return true;
}

void PrintBanner(const Settings& s) {
  ConsolePrintf("%s", kFrame);
  ConsolePrintf("\n\t*                  Data Bucket                    *");
  ConsolePrintf("%s", kFrame);
  ConsolePrintf("\n\t*               Vrelk Prototype                   *");
  ConsolePrintf("\n\t*        Scalable Distributed Data Structure      *");
  ConsolePrintf("%s", kFrame);
  ConsolePrintf("\n\n");
  ConsolePrintf("\n\tEntity Number: %d", s.entity);
  ConsolePrintf("\n\tPorts: UDP %d (receive), UDP %d (send), TCP %d (bulk)", BasePort(s.entity), SendPort(s.entity),
                BulkPort(s.entity));
  ConsolePrintf("\n\tCoordinator: %s, port %d", s.coordinator, BasePort(kCoordinatorEntity));
  ConsolePrintf("\n\tCapacity: %d Records", s.capacity);
  ConsolePrintf("\n\tRecord Size: %d Bytes\n", kDataRoom);
  if (s.bucket == kNoBucket)
    ConsolePrintf("\n\tSpare Data Bucket: waiting for an assignment\n");
  else
    ConsolePrintf("\n\tData Bucket %d, Level %d\n", s.bucket, s.level);
}

const ServerTableTexts kTableTexts = {"\nFile could not be opened \n", "File could not be opened(mapping)\n.",
                                      "File could not be opened(mapView.\n"};

bool OpenSockets(int entity) {
  int udp = UdpSocket();
  if (udp < 0 || !SocketBind(udp, LocalIpAddress, BasePort(entity))) {
    ConsolePrintf("\nError in bindind socket - %d", OsLastError());
    return false;
  }
  SocketListen.store(udp);
  int send = UdpSocket();
  if (send < 0 || !SocketBind(send, LocalIpAddress, SendPort(entity))) {
    ConsolePrintf("\nError in binding the socket - %d", OsLastError());
    return false;
  }
  SocketEnvoi.store(send);
  DeliveryStart(&SocketEnvoi);
  DeliverySetReturn(LocalIpAddress, BasePort(entity));
  DeliveryOnConfirm(SendConfirmedReplies);
  int tcp = TcpSocket();
  if (tcp < 0 || !SocketBind(tcp, LocalIpAddress, BulkPort(entity)) || !TcpListen(tcp, kBulkListenBacklog)) {
    ConsolePrintf("\nError in TCP listen socket - %d", OsLastError());
    return false;
  }
  TcpListenSocket.store(tcp);
  return true;
}

void CloseSockets() {
  for (std::atomic<int>* s : {&SocketListen, &SocketEnvoi, &TcpListenSocket}) {
    int fd = s->exchange(kNoSocket);
    if (fd != kNoSocket && SocketClose(fd) != 0) ConsolePrintf("\nSocket close error - %d\n", OsLastError());
  }
}

// Two characters typed stop the server, and so does a stop signal; the end of standard input is
// no operator: the server then runs until a stop signal.
void WaitForOperator() {
  for (int typed = 0; typed < 2;) {
    int c = StdinReadChar();
    if (c == kStdinStopped) return;
    if (c == kStdinEof) {
      ConsolePrintf("\n Console closed: the server runs until it is stopped");
      StopSignalWait();
      return;
    }
    typed++;
  }
}

void Shutdown() {
  StopFlag.store(1);
  StopRequestThreads();
  StopBulkThreads();
  DeliveryStop();
  CloseSockets();
  CloseServerTable();
}
}  // namespace

int DataBucketMain(int argc, char** argv) {
  Settings s;
  if (!ParseArguments(argc, argv, &s)) {
    ConsolePrintf("%s", kUsage);
    ConsoleFlush();
    return 2;
  }
  char ip[16] = {};
  if (!GetLocalHostAddress(ip)) {
    ConsoleFlush();
    return 1;
  }
  memcpy(LocalIpAddress, ip, sizeof ip);
  if (s.coordinator[0] == '\0') memcpy(s.coordinator, ip, sizeof ip);
  memcpy(CoordinatorIp, s.coordinator, sizeof CoordinatorIp);
  EntityNumber.store(s.entity);
  Capacity.store(s.capacity);
  PrintBanner(s);
  if (!AuthStart()) {
    ConsoleFlush();
    return 1;
  }
  if (!StopSignalsInstall()) ConsolePrintf("\n Stop signals cannot be caught: SIGINT and SIGTERM end the server at once");

  if (OpenServerTable(kServerTableBytesParity, kTableTexts)) {
    ServerAddress* mine = ServerEntry(s.entity);
    if (mine != nullptr) *mine = LocalEntityAddress(s.entity);
  }
  RecordsReset();
  if (s.bucket != kNoBucket) ServeBucket(s.bucket, s.level);
  if (!OpenSockets(s.entity) || !StartRequestThreads() ||
      !StartBulkThreads(TcpListenSocket.load())) {
    ConsolePrintf("\nErreur d'initialisation du serveur...");
    Shutdown();
    ConsoleFlush();
    return 1;
  }
  SendHello();
  ConsolePrintf("\n Data bucket ready\n");
  WaitForOperator();
  ConsolePrintf("\nServeur OFF");
  Shutdown();
  ConsolePrintf("\n");
  ConsoleFlush();
  return 0;
}
