/*
 * Runs one round of the interactive menu: show the options, read a number, carry it out, pause.
 * CarryOut hands the choice to a helper that asks its prompts, formats a message into the buffer
 * MenuCycle owns and sends it; many options return without waiting for the answer. The single
 * record operations instead go through the record calls, which return a result to print. When
 * input ends at a prompt, the helper returns without sending, and MenuCycle then raises StopFlag.
 * The helpers share the client's global state, such as ListenPort, the coordinator address and
 * AckEvent.
 */
#include "sdds_client/menu.h"

#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "sdds_client/bulk.h"
#include "sdds_client/image.h"
#include "sdds_client/input.h"
#include "sdds_client/messaging.h"
#include "sdds_client/records.h"
#include "sdds_client/state.h"
#include "wire/address.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
// CarryOut also accepts 15, 16, 20 and 22, which are not listed here; a new option needs a line
// here and a case there.
void PrintMainMenu() {
  ConsolePrintf("\n\n Please Choose one Option\n");
  ConsolePrintf("\n\t0.\tNew Client Registration");
  ConsolePrintf("\n\t1.\tSingle Record Access");
  ConsolePrintf("\n\t2.\tBulk Insert");
  ConsolePrintf("\n\t3.\tParity Bucket Append");
  ConsolePrintf("\n\t4.\tTiming Record Recovery");
  ConsolePrintf("\n\t5.\tBucket Recovery");
  ConsolePrintf("\n\t6.\tData Bucket Content");
  ConsolePrintf("\n\t7.\tParity Bucket Content");
  ConsolePrintf("\n\t8.\tInitialize Availability Level");
  ConsolePrintf("\n\t9.\tRefresh IP Addressing Table");
  ConsolePrintf("\n\t10.\tQuit");
  ConsolePrintf("\n\n\t\t\t");
}

// Reads the integers of one option's prompts; false when input ended.
bool Ask(const char* prompt, int* value) { return AskInt(prompt, value); }

void Registration(char* buffer) {
  memset(CoordinatorIpAddress, 0, sizeof CoordinatorIpAddress);
  char typed[16] = {};
  if (!AskWord("\n IP Address of the Coordinator?\t", "The address", typed, sizeof typed - 1)) return;
  // "localhost" is this host's address, where the coordinator listens; what is no address is
  // said here rather than by a send that fails.
  const char* why = "";
  // Writes the address to use into CoordinatorIpAddress, which the registration and the two store
  // calls below rely on.
  if (!PeerAddressUsable(typed, LocalIpAddress, CoordinatorIpAddress, &why)) {
    ConsolePrintf("\n The address %s is %s", typed, why);
    return;
  }
  ConsolePrintf("\n*---------------- Client Initialization ---------------------*");
  // Nothing is written to the table or the stored registration unless this succeeds, so a failed
  // attempt leaves the kept registration as it was.
  if (!RegisterWithCoordinator(kRegistrationWaitMs)) {
    ConsolePrintf("\nSubscription Message Lost (Possible false coordinator address)");
  } else {
    // A full table costs only the entry: the registration is still stored and shown.
    if (!AddCoordinatorEntry(CoordinatorIpAddress))
      ConsolePrintf("\n The addressing table is full: the coordinator's entry is not written");
    StoreRegistration(EntityNumber.load(), CoordinatorIpAddress);
    ConsolePrintf("\n Entity Number %d", EntityNumber.load());
    ConsolePrintf("\n Listening at UDP Port %d", (int)ListenPort.load());
  }
  ConsolePrintf("\n*------------------------------------------------------------*");
}

void TimingRecordRecovery(char* buffer) {
  int bucket = 0, records = 0;
  if (!Ask("\n Which Data Bucket?\t", &bucket) || !Ask("\n How Many Records?\t", &records)) return;
  // The counter and the clock are set before the request goes out, because replies may start to
  // arrive right after it.
  RecoveredReplies.store(0);
  RecoveryStartTime.store(NowMs());
  MsgTimingRecovery m{
      .group = GroupOf(bucket), .bucket = bucket, .records = records, .port = (int)ListenPort.load()};
  SetWord(m.address, LocalIpAddress);
  Format(m, buffer);
  // Goes to entry 0 whatever bucket was typed; the bucket and its group travel inside the message.
  SendToBucket(buffer, 0);
}

void DataBucketContent(char* buffer) {
  int bucket = 0;
  if (!Ask("\n Which Data Bucket?\t", &bucket)) return;
  // Buckets are numbered from 0, so with 4 known buckets 0 to 3 pass. The limit is this client's
  // image, which may lag behind the file.
  if (bucket < 0 || bucket >= KnownBuckets()) {
    ConsolePrintf("\n This bucket doesn't exist to my file image.");
    return;
  }
  Format(MsgPrintContents{}, buffer);
  // Bucket 0 at its own server once known (entry 0 is the coordinator, which passes it on).
  if (bucket == 0)
    SendRequest(buffer, 0);
  else
    SendToBucket(buffer, bucket);
}

void ParityBucketContent(char* buffer) {
  int entity = 0;
  char ip[16] = {};
  if (!Ask("\n Parity Bucket Entity Number?\t", &entity)) return;
  if (!AskWord("\n Parity Bucket IP Address?\t", "The address", ip, sizeof ip - 1)) return;
  Format(MsgPrintContents{}, buffer);
  // The user gives entity and address because the request bypasses the addressing table; the port
  // follows from the entity number.
  SendToAddress(buffer, ip, EntityPort(entity));
}

// The update tests' data: a blank, then key + 1, key + 2, ... while shorter than 95
// characters, cut to the 99 a data word holds.
void UpdateTestData(int32_t key, char out[kRecordSize]) {
  // For key 5 the text is a blank, 6 to 9, then 10 to 54: 1 + 4 + 90 = 95 characters, where the
  // loop stops.
  int len = 1;
  out[0] = ' ';
  for (uint32_t i = 1; len < 95; i++) {
    char text[16];
    // The sum is unsigned so that it wraps instead of overflowing: after key 2147483647 comes
    // -2147483648.
    int n = snprintf(text, sizeof text, "%d", (int32_t)((uint32_t)key + i));
    // The last number may be cut: at length 94 only 5 more characters fit. The NUL then lands at
    // index 99, so out must hold at least 100 bytes.
    int take = n < kDataWordSize - len ? n : kDataWordSize - len;
    memcpy(out + len, text, (size_t)take);
    len += take;
  }
  out[len] = '\0';
}

void UpdateTestWithAcks(char* buffer) {
  int bucket = 0, buckets = 0, queries = 0, wait = 0;
  if (!Ask("\n Which Data Bucket ?\t", &bucket) || !Ask("\n How Many Data Buckets Exist ? ", &buckets) ||
      !Ask("\n How Many Update Queries ?  ", &queries) || !Ask("\n Do I wait for Acks (No:0 | Yes:1) ?  ", &wait))
    return;
  // Clears an acknowledgement left from earlier, which would end the first wait at once.
  EventReset(AckEvent);
  int32_t start = NowMs();
  char data[kRecordSize];
  for (int i = 1; i <= queries; i++) {
    // Steps through keys that leave the same remainder: bucket 2 of 5 gives 7, 12, 17. The
    // unsigned arithmetic wraps for large counts. The message goes to the typed bucket without
    // asking ComputeAddress.
    int32_t key = (int32_t)((uint32_t)bucket + (uint32_t)i * (uint32_t)buckets);
    UpdateTestData(key, data);
    MsgClientUpdate m{.forwards = 0, .seen = -1, .addressed = bucket, .reserved = 20, .key = key, .ack = wait,
                      .zone = 0, .port = (int)ListenPort.load()};
    SetWord(m.data, data), SetWord(m.address, LocalIpAddress);
    Format(m, buffer);
    SendToBucket(buffer, bucket);
    if (wait != 0) {
      // The result is not looked at: after a timeout the test goes on with the next key, and the
      // time waited is part of the printed figure.
      EventWait(AckEvent, kUpdateAckWaitMs);
      // Cleared before the next send, or the next wait would end on the acknowledgement just seen.
      EventReset(AckEvent);
    }
  }
  ConsolePrintf("\nTime to update %d records from DB %d is %f sec", queries, bucket, (NowMs() - start) * 0.001);
}

void UpdateTestWithZones(char* buffer) {
  // The zone run must be started before the first TakeZone in the loop below.
  StartZoneRun();
  int bucket = 0, buckets = 0, queries = 0;
  if (!Ask("\n Which Data Bucket?\t", &bucket) || !Ask("\n How many Data Buckets exist? ", &buckets) ||
      !Ask("\n How Many Update Queries?  ", &queries))
    return;
  int32_t start = NowMs();
  char data[kRecordSize];
  for (int j = 1; j <= queries; j++) {
    int32_t key = (int32_t)((uint32_t)bucket + (uint32_t)j * (uint32_t)buckets);
    UpdateTestData(key, data);
    int zone = TakeZone();
    // ack is fixed at 1 here, unlike in the test above, since the zone depends on the
    // acknowledgement.
    MsgClientUpdate m{.forwards = 0, .seen = -1, .addressed = bucket, .reserved = 20, .key = key, .ack = 1,
                      .zone = zone, .port = (int)ListenPort.load()};
    SetWord(m.data, data), SetWord(m.address, LocalIpAddress);
    Format(m, buffer);
    // Filled before the send, so that an early acknowledgement finds the zone in place.
    FillZone(buffer, zone, bucket, key);
    SendToBucket(buffer, bucket);
  }
  // Taken right after the last send, without the drain that RunLoad has: the last zones may still
  // be open, so the time and the two counts below cover the run up to this point.
  ConsolePrintf("\nTime to update %d records from DB %d is %f sec", queries, bucket, (NowMs() - start) * 0.001);
  ConsolePrintf("\nNumber of not sent messages: %d", NotSentMessages());
  ConsolePrintf("\nNumber of re-sent messages: %d", ResentMessages());
}

// Messages 70 and 93: a group and a number of records per iteration, read at two prompts, to
// entry 0; message 70 also carries the reply port and address.
// 70 (with where its answer goes) or 93.
void GroupRequest(char* buffer, const char* groupPrompt, const char* perIterationPrompt, bool withReply) {
  int group = 0, perIteration = 0;
  if (!Ask(groupPrompt, &group) || !Ask(perIterationPrompt, &perIteration)) return;
  // Option 5 takes the first branch, option 22 the second.
  if (withReply) {
    MsgBucketRecovery m{.group = group, .records = perIteration, .port = (int)ListenPort.load()};
    SetWord(m.address, LocalIpAddress);
    Format(m, buffer);
  } else {
    Format(MsgGroupAndIteration{.group = group, .records = perIteration}, buffer);
  }
  SendToBucket(buffer, 0);
}

// A key at its prompt, asked again while it is one the client refuses.
bool AskKey(const char* prompt, int* key) {
  // Left with false only when input ends. A refused key has already been stored in *key, so
  // callers use it only after true.
  for (;;) {
    if (!AskInt(prompt, key)) return false;
    if (!KeyRefused(*key)) return true;
    ConsolePrintf("\n %s (type another key)", kRefusedKeyReason);
  }
}

void SayResult(RecordOperation op, int32_t key, const RecordResult& r) {
  char line[200];
  DescribeResult(op, key, r, line, sizeof line);
  ConsolePrintf("\n %s", line);
}

// The operations of option 1: the prompts, then one line that says how it went. A look-up's
// answer is printed by the reply handling; only its want of one needs a line here.
static_assert(kDataWordSize == 99, "the prompts name the data word size");

void InsertRecord() {
  int key = 0;
  // Room for the longest word AskWord accepts, kDataWordSize characters, plus the NUL.
  char data[kDataWordSize + 1] = " ";
  if (!AskKey("\n Key (int)?\t", &key) || !AskWord("\n Data (< 100 char)?\t", "The data", data, kDataWordSize)) return;
  SayResult(kInsertOp, key, InsertKey(key, data));
}

void UpdateRecord() {
  int key = 0;
  char data[kDataWordSize + 1] = " ";
  if (!AskKey("\n Key (int)?\t", &key) || !AskWord("\n Data (<100 char)?\t", "The data", data, kDataWordSize)) return;
  SayResult(kUpdateOp, key, UpdateKey(key, data));
}

void DeleteRecord() {
  int key = 0;
  if (!AskKey("\n Key?\t", &key)) return;
  SayResult(kDeleteOp, key, DeleteKey(key));
}

void LookUpRecord() {
  int key = 0;
  if (!AskKey("\n Key?\t", &key)) return;
  RecordResult r = LookUpKey(key, true);
  // Any other outcome is left to the reply handling; printing it here too would show it twice.
  if (r.outcome == kNoAnswer) SayResult(kLookUpOp, key, r);
}

// Option 1: true when the user chose "Back" (the main menu is shown again in this cycle).
bool SingleRecordAccess() {
  ConsolePrintf(
      "\nOperation?\n\t\t1.\tInsert \n\t\t2.\tLook-up & Recovery \n\t\t3.\tDelete\n\t\t4.\tUpdate \n\t\t5.\tBack: \n");
  int operation = -1;
  // Returning false is enough at the end of input: MenuCycle checks InputEnded itself.
  if (!AskInt("", &operation)) return false;
  switch (operation) {
    case 1:
      InsertRecord();
      break;
    case 2:
      LookUpRecord();
      break;
    case 3:
      DeleteRecord();
      break;
    case 4:
      UpdateRecord();
      break;
    case 5:
      return true;
    default:
      // A wrong number ends the cycle, so the main menu returns after the pause, whereas "Back"
      // shows it at once.
      ConsolePrintf("\n Operation %d is not one of 1 to 5: back to the menu", operation);
      break;
  }
  return false;
}

// Carries out one option; true when the main menu is to be shown again at once.
bool CarryOut(int option, char* buffer) {
  // Shared by the options that need a single number, 3 and 8.
  int value = 0;
  switch (option) {
    case 0:
      Registration(buffer);
      break;
    case 1:
      return SingleRecordAccess();
    case 2:
      BulkInsert(buffer);
      break;
    case 3:
      if (!Ask("\n Which Group?\t", &value)) break;
      Format(MsgParityAppend{.group = value}, buffer);
      SendToBucket(buffer, 0);
      break;
    case 4:
      TimingRecordRecovery(buffer);
      break;
    case 5:
      GroupRequest(buffer, "\n Which group?\t", "\n How many records per Iteration?\t", true);
      break;
    case 6:
      DataBucketContent(buffer);
      break;
    case 7:
      ParityBucketContent(buffer);
      break;
    case 8:
      if (!Ask("\n Availability Level?\t", &value)) break;
      Format(MsgAvailabilityLevel{.level = value}, buffer);
      SendToCoordinator(buffer);
      break;
    case 9:
      // Unlike the plain sends, this waits up to kTableWaitMs, so the menu stays blocked until the
      // table comes or the time is up.
      if (!FetchAddressingTable(kTableWaitMs)) ConsolePrintf("\n No addressing table came from the coordinator");
      break;
    case 10:
      // Only raises the flag: the cycle still goes through its pause and returns normally.
      StopFlag.store(1);
      break;
    // Accepted without doing anything, so it does not reach the "Unimplemented Option" line.
    case 15:
      break;
    case 16:
      UpdateTestWithAcks(buffer);
      break;
    case 20:
      UpdateTestWithZones(buffer);
      break;
    case 22:
      GroupRequest(buffer, "\n Which group: ", "\n How many records/ Iter:\t", false);
      break;
    default:
      ConsolePrintf("\nUnimplemented Option");
      break;
  }
  return false;
}
}  // namespace

void MenuCycle() {
  char buffer[kMessageSize];
  // Once per cycle is enough for an option to start from zeros: the loop repeats only after
  // "Back", which does not touch the buffer.
  memset(buffer, 0, sizeof buffer);
  for (;;) {
    PrintMainMenu();
    int option = -1;
    if (!AskInt("", &option)) break;
    // The second test stops the loop when "Back" was the last line of input, so the menu is not
    // printed again for nobody.
    if (!CarryOut(option, buffer) || InputEnded()) break;
  }
  // The end of input ends the client as option 10 does.
  if (InputEnded()) StopFlag.store(1);
  // Reached on every way out of the loop, quitting included; only "Back" avoids the pause.
  ThreadSleepMs(kMenuPauseMs);
}
