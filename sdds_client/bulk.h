// Bulk insert under a sending credit: five send zones hold the messages that await an
// acknowledgement; the Scan Messages Thread re-sends a zone at 5 s and 10 s and then gives it
// up. ZoneLock guards the zones, the FreeZoneQueue, the NotSentList and the two counts.
#pragma once
#include <atomic>
#include <cstdint>

#include "wire/geometry.h"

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
// Returns the number of this filling, by which WaitZone tells it from the zone's next one.
uint32_t FillZone(const char* buffer, int zone, int bucket, int32_t key);
// Message 11: the acknowledgement line and the release of zone when it holds that key (bucket:
// the one that answered); message 77: the release only. A zone number outside 0 to 4 is
// ignored with one line.
void AckZone(int32_t key, int zone, int bucket);
void ReleaseZoneByMessage(int zone);
int32_t NotSentMessages();
int32_t ResentMessages();
// Zones released by an acknowledgement (11) since the run started.
int32_t AcknowledgedMessages();

// How a filling of a zone ended.
enum ZoneEnd { kZoneAwaited, kZoneAcknowledged, kZoneReleased, kZoneGivenUp };
// A zone given up was sent at its filling, then again at 5 s and 10 s.
constexpr int kZoneGiveUpMs = 10000;
// Waits at most ms for filling `fill` of zone to end (11, 77, or given up by the Scan Messages
// Thread); kZoneAwaited when it has not. *bucket: the answering bucket of an 11, else the
// bucket the zone was last sent to.
ZoneEnd WaitZone(int zone, uint32_t fill, int ms, int* bucket);
// Waits at most ms until no zone awaits an acknowledgement; false when some still do.
bool WaitZonesIdle(int ms);

// Menu option 2, with the menu's 400-byte buffer.
void BulkInsert(char* buffer);
// Data of a generated insert: the key's decimal text repeated while shorter than 95
// characters, cut to the 99 a data word holds.
void KeyRepeatedData(int32_t key, char out[kRecordSize]);
