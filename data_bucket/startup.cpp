/*
 * Brings a data bucket process up from its command line, keeps it running until a stop is asked
 * for, and takes it down again. DataBucketMain reads the options into a Settings, then copies them
 * into the process-wide state that the other threads read. Identity, record store and any initial
 * bucket are set before the first socket opens, so the request threads start on complete state.
 * Once opening the sockets has been tried, a failed start and a normal end both leave through
 * Shutdown; earlier failures return directly with a status.
 */
#include "data_bucket/startup.h"

#include <cstdio>
#include <cstring>
#include <string>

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
#include "protocol/server_table.h"
#include "wire/auth.h"
#include "wire/bulk_accept.h"
#include "wire/delivery.h"
#include "wire/fields.h"
#include "wire/options.h"
#include "wire/transport.h"

namespace {
constexpr char kFrame[] = "\n\t*-------------------------------------------------*";
// Values before the options are read. An entity still at -1 afterwards means that the option was
// not given, which ReadArguments refuses; bucket and level either both keep these defaults (a
// spare) or are both given.
struct Settings {
  int entity = -1;
  int capacity = 1000;
  int bucket = kNoBucket;
  int level = -1;
  int quiet = 0;
  std::string coordinator;  // "" for the host's own address
};

constexpr char kSynopsis[] = "data_bucket --entity E [--coordinator ADDRESS] [--capacity N] [--bucket B --level J] [--quiet]";
constexpr char kNotes[] =
    "Without --bucket and --level the data bucket starts as a spare, waiting for an assignment.\n"
    "Two characters typed on its console, SIGINT or SIGTERM stop it.\n";

// True to run; false with the status to end with, once what was wrong or the usage is said.
bool ReadArguments(int argc, char** argv, Settings* s, int* endStatus) {
  Option options[] = {
      NumberOption("entity", "E", "its entity number: its ports are 6000 + 3E to 6002 + 3E", &s->entity, 1,
                   kMaxPortedEntity),
      AddressOption("coordinator", "the coordinator's address", &s->coordinator),
      NumberOption("capacity", "N", "records past which the coordinator is told to split it", &s->capacity, 1,
                   1000000000),
      NumberOption("bucket", "B", "the logical bucket it serves from the start (with --level)", &s->bucket, 0,
                   kMaxBuckets - 1),
      NumberOption("level", "J", "the level of that bucket: it holds the keys c with c mod 2^J = B", &s->level, 0,
                   kMaxLevel),
      SwitchOption("quiet", "leaves out the lines printed for each request", &s->quiet),
  };
  const int count = (int)(sizeof options / sizeof options[0]);
  // These indices follow the order of the array above: 3 is bucket and 4 is level, here and in the
  // test of seen below. An option inserted before them shifts both uses.
  options[0].byDefault = "";
  options[3].byDefault = options[4].byDefault = "none: a spare";
  CommandWords line;
  OptionsOutcome outcome = ReadOptions(argc, argv, 1, options, count, &line);
  // The bounds in the table cover one option at a time; rules between options are checked here,
  // and the first one broken gives the reason. At level 2 the limit is 1 << 2 = 4, so bucket 3 is
  // accepted and bucket 4 refused. From level 31 on the shift is skipped because 2^31 does not fit
  // an int, and bucket numbers end at 65535 anyway.
  if (outcome == kOptionsRead) {
    if (!line.words.empty())
      line.why = std::string("takes no words: ") + line.words[0], outcome = kOptionsRefused;
    else if (s->entity < 0)
      line.why = "--entity is required", outcome = kOptionsRefused;
    else if (options[3].seen != options[4].seen)
      line.why = "--bucket and --level go together", outcome = kOptionsRefused;
    else if (s->bucket != kNoBucket && s->level < 31 && s->bucket >= (1 << s->level))
      line.why = "--bucket wants a number below 2^level (" + std::to_string(1 << s->level) + " at level " +
                 std::to_string(s->level) + "): " + std::to_string(s->bucket),
      outcome = kOptionsRefused;
  }
  if (outcome == kOptionsRead) return true;
  *endStatus = EndWithUsage("data_bucket", outcome, line, UsageText(kSynopsis, options, count, kNotes));
  return false;
}

// Expects the coordinator's address already resolved: the caller replaces the option's text with
// CoordinatorIp first, so the banner shows the address in use even when the option was left out.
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
  ConsolePrintf("\n\tCoordinator: %s, port %d", s.coordinator.c_str(), BasePort(kCoordinatorEntity));
  ConsolePrintf("\n\tCapacity: %d Records", s.capacity);
  ConsolePrintf("\n\tRecord Size: %d Bytes\n", kRecordSize);
  if (s.bucket == kNoBucket)
    ConsolePrintf("\n\tSpare Data Bucket: waiting for an assignment\n");
  else
    ConsolePrintf("\n\tData Bucket %d, Level %d\n", s.bucket, s.level);
}

const ServerTableTexts kTableTexts = {"\nFile could not be opened \n", "File could not be opened(mapping)\n.",
                                      "File could not be opened(mapView.\n"};

// Each socket is published in its atomic only once it is bound, and the TCP one once it listens.
// After a failure the sockets already published stay open for the caller's Shutdown. Entity 5, for
// example, receives on UDP 6015, sends from UDP 6016 and takes bulk transfers on TCP 6017.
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
  // Datagrams leave from the send port but are read on the base port, so the return address has to
  // name the base port.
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
    // The exchange hands each descriptor out once: a second call finds kNoSocket and cannot close
    // a number the system has since given to something else.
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
    // The count is dropped here: one character followed by the end of input does not stop the
    // server.
    if (c == kStdinEof) {
      ConsolePrintf("\n Console closed: the server runs until it is stopped");
      StopSignalWait();
      return;
    }
    typed++;
  }
}

// The flag goes up first so that loops testing it end. Threads and delivery stop before the
// sockets close, otherwise one could still use a closed or reused descriptor. This also runs after
// a partial start, when some of these parts were never started.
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
  int endStatus = 0;
  if (!ReadArguments(argc, argv, &s, &endStatus)) return endStatus;
  if (s.quiet) ConsoleRequestTraceOff();
  char ip[16] = {};
  if (!GetLocalHostAddress(ip)) {
    ConsoleFlush();
    return 1;
  }
  // The sockets bind to this address, so it must be set before OpenSockets. Sixteen bytes hold the
  // longest dotted IPv4 text, 15 characters, and its terminator.
  memcpy(LocalIpAddress, ip, sizeof ip);
  const char* why = "";
  if (!PeerAddressUsable(s.coordinator.c_str(), ip, CoordinatorIp, &why)) {
    ConsoleError(("data_bucket: --coordinator " + s.coordinator + " is " + why + "\n").c_str());
    return 2;
  }
  s.coordinator = CoordinatorIp;
  EntityNumber.store(s.entity);
  Capacity.store(s.capacity);
  PrintBanner(s);
  // No socket is open yet, so a failure here only has the console to flush.
  if (!AuthStart()) {
    ConsoleFlush();
    return 1;
  }
  if (!StopSignalsInstall()) ConsolePrintf("\n Stop signals cannot be caught: SIGINT and SIGTERM end the server at once");

  // A table that cannot be opened does not end the start; this entity's own entry is then simply
  // not written.
  if (OpenServerTable(kServerTableBytesParity, kTableTexts)) {
    ServerAddress* mine = ServerEntry(s.entity);
    if (mine != nullptr) *mine = LocalEntityAddress(s.entity);
  }
  RecordsReset();
  if (s.bucket != kNoBucket) ServeBucket(s.bucket, s.level);
  // The order matters: the bulk threads need the listening socket that OpenSockets stores, and the
  // first failure skips the remaining steps.
  if (!OpenSockets(s.entity) || !StartRequestThreads() ||
      !StartBulkThreads(TcpListenSocket.load())) {
    ConsolePrintf("\nErreur d'initialisation du serveur...");
    Shutdown();
    ConsoleFlush();
    return 1;
  }
  // Sent only now because the hello is repeated until confirmed, and the confirmation arrives on
  // the socket that the request threads read.
  SendHello();
  ConsolePrintf("\n Data bucket ready\n");
  WaitForOperator();
  ConsolePrintf("\nServeur OFF");
  Shutdown();
  ConsolePrintf("\n");
  ConsoleFlush();
  return 0;
}
