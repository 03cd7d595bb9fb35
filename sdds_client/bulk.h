// Bulk insert under a sending credit: five send zones hold the messages that await an
// acknowledgement; the Scan Messages Thread re-sends a zone at 5 s and 10 s and then gives it
// up. ZoneLock guards the zones, the FreeZoneQueue, the NotSentList and the two counts.
#pragma once
#include <atomic>
#include <cstdint>

constexpr int kZoneCount = 5;
constexpr int kNotSentRoom = 5000;

extern std::atomic<int32_t> SendingCredit;

bool InitAckQueues();
bool StartScanMessagesThread();
void StopScanMessagesThread();

// Start of a run (bulk insert, update test): both counts to 0, the credit to the zones that
// are free (5 when none still awaits an acknowledgement), and the free-zone event raised.
void StartZoneRun();
// A free zone; waits for one to be put back when none is free.
int TakeZone();
void FillZone(const char* buffer, int zone, int bucket, int32_t key);
// Message 11: the acknowledgement line and the release of zone when it holds that key;
// message 77: the release only. A zone number outside 0 to 4 is ignored with one line.
void AckZone(int32_t key, int zone);
void ReleaseZoneByMessage(int zone);
int32_t NotSentMessages();
int32_t ResentMessages();

// Menu option 2, with the menu's 400-byte buffer.
void BulkInsert(char* buffer);
// Data of a generated insert: the key's decimal text repeated while shorter than 95
// characters, cut to the 99 a data word holds.
void KeyRepeatedData(int32_t key, char out[100]);
