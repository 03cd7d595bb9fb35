// Process-wide state of the client: its ports and entity number, the coordinator's address,
// the stop flag, the events that the menu thread waits for, and the recovery counters.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/sync.h"
#include "wire/geometry.h"

constexpr int kClientStartEntity = 20;  // ports 6060 and 6061 until registration
constexpr char kFileName[] = "fournis"; // the one distributed file
constexpr char kFlagWord[] = "T";

// UDP port of SocketListen; SocketEnvoi uses the next one. 16 bits, as the ports are.
extern std::atomic<uint16_t> ListenPort;
extern std::atomic<int> EntityNumber;
// Typed at registration; written and read by the menu thread only.
extern char CoordinatorIpAddress[16];
// Set once by the menu thread (option 10 or the end of input); every loop polls it.
extern std::atomic<int> StopFlag;

// Manual-reset events, created non-signalled.
extern Event* AckEvent;             // message 11; awaited by the update test (option 16)
extern Event* RegistrationEvent;    // message 84; awaited by registration (option 0)
extern Event* SearchReplyEvent;     // message 12; awaited by a look-up
extern Event* RecordRecoveredEvent; // message 52; awaited by a look-up after its alert
extern Event* TableEvent;           // message 92; awaited by the fetch of the table

// The key whose answer (12) a look-up awaits, and the key whose recovered record (52) it awaits
// after its alert; kNoAwaitedKey when none. A late answer for another key raises nothing.
constexpr int64_t kNoAwaitedKey = INT64_MIN;
extern std::atomic<int64_t> AwaitedSearchKey;
extern std::atomic<int64_t> AwaitedRecoveryKey;

// The awaited answer's data word ("NotFound" when the record does not exist) and the bucket
// that gave it (-1 for a recovered record), kept by the worker before it raises the event.
void KeepAnswer(const char* data, int bucket);
void TakeAnswer(char data[kRecordSize], int* bucket);

// Messages 92 received, and the entry count of the last one (a full datagram may have a next).
extern std::atomic<int32_t> TablesReceived;
extern std::atomic<int32_t> LastTableCount;

// Messages 52 since option 4 last asked, and the time of that request (or of a look-up's alert).
extern std::atomic<int32_t> RecoveredReplies;
extern std::atomic<int32_t> RecoveryStartTime;

// Milliseconds of the process clock, as the 32-bit times the client keeps.
int32_t NowMs();
// 6000 + 3 * entity in 16 bits, as every port of an entity is computed.
uint16_t EntityPort(int entity);
// True when both ports of the entity (6000 + 3e and the next) are real ports: 0 <= e <= 19844.
constexpr int kMaxClientEntity = (65535 - 6001) / 3;
bool EntityHasPorts(int entity);
