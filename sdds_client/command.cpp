#include "sdds_client/command.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/sync.h"
#include "sdds_client/answer.h"
#include "sdds_client/command_line.h"
#include "sdds_client/image.h"
#include "sdds_client/load.h"
#include "sdds_client/menu.h"
#include "sdds_client/messaging.h"
#include "sdds_client/records.h"
#include "sdds_client/startup.h"
#include "sdds_client/state.h"
#include "wire/address.h"
#include "wire/auth.h"
#include "wire/catalogue.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
constexpr int kUsageStatus = 2;
constexpr int kNoAnswerStatus = 3;

// A refusal or a failure of the client itself, as the command's one line.
int Say(const CommandLine& cl, int status, const char* outcome, const std::string& text) {
  if (cl.json)
    AnswerPrintf("{\"command\":\"%s\",\"outcome\":\"%s\",\"reason\":%s}\n", CommandName(cl.kind), outcome,
                 JsonText(text.c_str()).c_str());
  else
    AnswerPrintf("%s\n", text.c_str());
  return status;
}

const char* OutcomeName(Outcome o) {
  static const char* const kNames[] = {"done", "found", "not found", "refused", "no answer"};
  return kNames[o];
}

int SayRecord(const CommandLine& cl, RecordOperation op, const RecordResult& r) {
  if (cl.json) {
    std::string extra;
    if (r.outcome == kFound) extra += ",\"data\":" + JsonText(r.data);
    if (r.recovered) extra += ",\"recovered\":true";
    if (r.knownLost) extra += ",\"lost\":true";
    // Only a look-up alerts about a bucket already known lost.
    bool alerted = !r.knownLost || op == kLookUpOp;
    if (r.outcome == kNoAnswer)
      extra += ",\"waited_ms\":" + std::to_string(r.waitedMs) + ",\"alerted\":" + (alerted ? "true" : "false");
    AnswerPrintf("{\"command\":\"%s\",\"key\":%d,\"outcome\":\"%s\",\"bucket\":%d%s}\n", CommandName(cl.kind), cl.key,
                 OutcomeName(r.outcome), r.bucket, extra.c_str());
  } else if (r.outcome == kFound) {
    // "KEY DATA": a found record is a line that load takes back.
    AnswerPrintf("%d %s\n", cl.key, r.data);
  } else {
    char line[200];
    DescribeResult(op, cl.key, r, line, sizeof line);
    AnswerPrintf("%s\n", line);
  }
  return ExitStatus(r.outcome);
}

int SayTable(const CommandLine& cl) {
  ImageSnapshot im;
  SnapshotImage(&im);
  std::string entries;
  for (int b = 0; b < im.known && b < kMaxFileBuckets; b++) {
    const AddressEntry& e = im.entries[b];
    char item[80];
    if (cl.json)
      snprintf(item, sizeof item, "%s{\"bucket\":%d,\"entity\":%d,\"ip\":%s%s}", b ? "," : "", b, e.entity,
               JsonText(e.ip).c_str(), e.lost ? ",\"lost\":true" : "");
    else
      snprintf(item, sizeof item, " %d=%d@%s%s", b, e.entity, e.ip[0] ? e.ip : "-", e.lost ? "(lost)" : "");
    entries += item;
  }
  if (cl.json)
    AnswerPrintf("{\"command\":\"table\",\"outcome\":\"done\",\"level\":%d,\"split\":%d,\"buckets\":[%s]}\n", im.level,
                 im.split, entries.c_str());
  else
    AnswerPrintf("level %d, split pointer %d, %d buckets:%s\n", im.level, im.split, im.known, entries.c_str());
  return 0;
}

// 83 to the coordinator and the wait for its 84; the grant is kept in param.txt for the next run.
bool Register(const char* coordinator) {
  if (!RegisterWithCoordinator(kRegistrationWaitMs)) return false;
  StoreRegistration(EntityNumber.load(), coordinator);
  return true;
}

int Carry(const CommandLine& cl) {
  switch (cl.kind) {
    case kPut:
      return SayRecord(cl, kInsertOp, InsertKey(cl.key, cl.data));
    case kUpdate:
      return SayRecord(cl, kUpdateOp, UpdateKey(cl.key, cl.data));
    case kDelete:
      return SayRecord(cl, kDeleteOp, DeleteKey(cl.key));
    case kGet:
      return SayRecord(cl, kLookUpOp, LookUpKey(cl.key, true));
    case kLoad:
      return RunLoad(cl);
    default:
      return SayTable(cl);
  }
}

int Run(const CommandLine& cl) {
  // The file secret: the key file SDDS_KEY_FILE names, or the file's key in this directory.
  if (!AuthStart(kKeyFileName))
    return Say(cl, kUsageStatus, "refused", "the key file (SDDS_KEY_FILE, or file.key here) holds no usable key");
  if (!MapImageFile())
    return Say(cl, kUsageStatus, "refused", "param.txt cannot be opened: is another client running in this directory?");
  if (!MapServerTable()) {
    UnmapImageFile();
    return Say(cl, kUsageStatus, "refused", "Serveurs.txt cannot be opened: is another client running in this directory?");
  }
  char local[16] = {}, coordinator[16] = {};
  const char* why = "";
  if (!GetLocalHostAddress(local)) {
    ReleaseClient();
    return Say(cl, kUsageStatus, "refused", "the host's own address cannot be found");
  }
  if (!PeerAddressUsable(cl.coordinator, local, coordinator, &why)) {
    ReleaseClient();
    return Say(cl, kUsageStatus, "refused", std::string("--coordinator ") + cl.coordinator + " is " + why);
  }
  memcpy(CoordinatorIpAddress, coordinator, sizeof CoordinatorIpAddress);
  // The registration of an earlier run with the same coordinator is reused: its ports, its entity.
  int entity = 0;
  char stored[16];
  bool reuse = StoredRegistration(&entity, stored) && strcmp(stored, coordinator) == 0;
  if (reuse) {
    EntityNumber.store(entity);
    ListenPort.store(EntityPort(entity));
  }
  bool socketsUp = StartSockets();
  if (!socketsUp && reuse) {
    // Its ports are taken (the coordinator may have given the number again): a new registration.
    CloseSockets();
    reuse = false;
    ListenPort.store(EntityPort(kClientStartEntity));
    socketsUp = StartSockets();
  }
  if (!socketsUp) {
    ReleaseClient();
    return Say(cl, kUsageStatus, "refused",
               "UDP ports " + std::to_string(ListenPort.load()) + " and " + std::to_string(ListenPort.load() + 1) +
                   " cannot be bound (another client without a registration runs on this host?)");
  }
  if (!StartThreads()) {
    ReleaseClient();
    return Say(cl, kUsageStatus, "refused", "the client's threads cannot be started");
  }
  if (!reuse && !Register(coordinator)) {
    ReleaseClient();
    return Say(cl, kNoAnswerStatus, "no answer",
               std::string("no answer from the coordinator at ") + coordinator + " after 2 s: not registered");
  }
  // The table is in memory only: every run learns it again (entry 0 is the coordinator).
  bool table = FetchAddressingTable(kTableWaitMs);
  int status;
  if (!table && cl.kind == kTable)
    status = Say(cl, kNoAnswerStatus, "no answer",
                 std::string("no answer from the coordinator at ") + coordinator + " after 2 s: no table");
  else
    status = Carry(cl);  // without a table, requests go to the coordinator, which passes them on
  ReleaseClient();
  return status;
}
}  // namespace

int CommandMain(int argc, const char* const* argv) {
  ConsoleTraceOff();
  CommandLine cl;
  int status;
  if (!ParseCommandLine(argc, argv, &cl)) {
    status = cl.help ? 0 : kUsageStatus;
    if (cl.help)
      AnswerPrintf("%s\n%s", kUsage, kUsageMore);
    else if (cl.json)
      AnswerPrintf("{\"outcome\":\"refused\",\"reason\":%s,\"usage\":%s}\n", JsonText(cl.why).c_str(),
                   JsonText(kUsage).c_str());
    else
      ConsoleError((std::string("sdds_client: ") + cl.why + "; " + kUsage + "\n").c_str());
  } else {
    status = Run(cl);
  }
  ConsoleFlush();
  return status;
}
