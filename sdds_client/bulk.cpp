#include "sdds_client/bulk.h"

#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "sdds_client/image.h"
#include "sdds_client/input.h"
#include "sdds_client/messaging.h"
#include "sdds_client/state.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "wire/message.h"
#include "wire/transport.h"

// Goes down when a zone is filled and up when one is released, so between TakeZone and FillZone it
// stands one above gFreeCount.
std::atomic<int32_t> SendingCredit{kZoneCount};

namespace {
constexpr char kAwaited = 'n';
constexpr char kFreed = 'y';

struct SendZone {
  char message[kMessageSize];
  int32_t key;
  int32_t bucket;
  int32_t sendTime;
  int32_t resendCount;
  char state;      // 'n' awaits an acknowledgement; 'y' or 0 free
  uint32_t fills;  // counts the fillings: a re-sending taken from one filling never updates the next
  ZoneEnd end;     // how the last filling ended
  int32_t answeredBy;
};

struct NotSentRecord {
  char message[kMessageSize];
  int32_t bucket;
  int32_t sendTime;
};

Mutex ZoneLock;
SendZone Zones[kZoneCount];
// FreeZoneQueue: first in, first out; a zone is in it at most once, and only while free.
int FreeZoneQueue[kZoneCount];
int gFreeHead = 0;
int gFreeCount = 0;
Event* ExisteZoneLibreEvent = nullptr;
// Raised under ZoneLock each time a zone is released: WaitZone and WaitZonesIdle wait for it.
Event* ZoneEndEvent = nullptr;
int32_t AcknowledgedCount = 0;
NotSentRecord NotSentList[kNotSentRoom];
// Keeps counting past kNotSentRoom; only the stored records stop there.
int32_t NotSentCount = 0;
int32_t ResentCount = 0;
OsThread* gScanThread = nullptr;

void PushFreeZone(int zone) {
  FreeZoneQueue[(gFreeHead + gFreeCount) % kZoneCount] = zone;
  gFreeCount++;
}

// Under ZoneLock.
void ReleaseZoneLocked(int zone, ZoneEnd end) {
  SendZone& z = Zones[zone];
  if (z.state != kAwaited) return;  // a repeated acknowledgement does nothing
  z.state = kFreed;
  z.end = end;
  if (end == kZoneAcknowledged) AcknowledgedCount++;
  PushFreeZone(zone);
  EventSet(ExisteZoneLibreEvent);
  EventSet(ZoneEndEvent);
  SendingCredit.fetch_add(1);
}

// Under ZoneLock.
void GiveUpLocked(int zone) {
  SendZone& z = Zones[zone];
  if (NotSentCount < kNotSentRoom) {
    NotSentRecord& r = NotSentList[NotSentCount];
    memcpy(r.message, z.message, kMessageSize);
    r.bucket = z.bucket;
    r.sendTime = z.sendTime;
  }
  NotSentCount++;
  ReleaseZoneLocked(zone, kZoneGivenUp);
}

bool ZoneInRange(int zone) {
  if (zone >= 0 && zone < kZoneCount) return true;
  ConsolePrintf("\n Zone %d is not a send zone (0 to %d): ignored", zone, kZoneCount - 1);
  return false;
}

void ScanMessagesThread(void*) {
  char copy[kMessageSize];
  while (!StopFlag.load() && !ThreadStopRequested()) {
    for (int zone = 0; zone < kZoneCount; zone++) {
      int32_t key;
      uint32_t fills;
      {
        Lock l(ZoneLock);
        SendZone& z = Zones[zone];
        if (z.state != kAwaited) continue;
        if (z.resendCount >= 2) {
          GiveUpLocked(zone);
          continue;
        }
        if ((int64_t)NowMs() - z.sendTime < 5000LL * (z.resendCount + 1)) continue;
        memcpy(copy, z.message, kMessageSize);
        key = z.key;
        fills = z.fills;
      }
      int a = ComputeAddress(kFileName, key);
      SendRequest(copy, a);
      Lock l(ZoneLock);
      ResentCount++;
      SendZone& z = Zones[zone];
      // Acknowledged and filled again meanwhile: the new message keeps its own schedule.
      if (z.fills == fills && z.state == kAwaited) {
        z.resendCount++;
        z.bucket = a;
        z.answeredBy = a;
      }
      ConsolePrintf("\nRe-sending insert key %d to %d", key, a);
    }
    ThreadSleepMs(100);
  }
}
}  // namespace

bool InitAckQueues() {
  Lock l(ZoneLock);
  gFreeHead = 0;
  gFreeCount = 0;
  for (int zone = 0; zone < kZoneCount; zone++) PushFreeZone(zone);
  ExisteZoneLibreEvent = EventCreate(false);
  ZoneEndEvent = EventCreate(false);
  if (!ExisteZoneLibreEvent || !ZoneEndEvent) {
    ConsolePrintf("\nCreate Event Error : ExisteZoneLibreEvent");
    return false;
  }
  return true;
}

bool StartScanMessagesThread() {
  gScanThread = ThreadStart(ScanMessagesThread, nullptr);
  if (!gScanThread) {
    ConsolePrintf("\nError creating thread. (Scan Messages Thread)");
    return false;
  }
  return true;
}

void StopScanMessagesThread() {
  ThreadStop(gScanThread);
  gScanThread = nullptr;
}

void StartZoneRun() {
  Lock l(ZoneLock);
  NotSentCount = 0;
  ResentCount = 0;
  AcknowledgedCount = 0;
  SendingCredit.store(gFreeCount);
  if (gFreeCount > 0) EventSet(ExisteZoneLibreEvent);
}

int TakeZone() {
  for (;;) {
    {
      // A free zone is taken at once, also outside a run (a single insert or update).
      Lock l(ZoneLock);
      if (gFreeCount > 0) {
        int zone = FreeZoneQueue[gFreeHead];
        gFreeHead = (gFreeHead + 1) % kZoneCount;
        gFreeCount--;
        return zone;
      }
      // Every zone awaits an acknowledgement: wait for one to be put back (a release sets the
      // event under this lock, so none is missed).
      EventReset(ExisteZoneLibreEvent);
    }
    EventWait(ExisteZoneLibreEvent, kInfinite);
  }
}

uint32_t FillZone(const char* buffer, int zone, int bucket, int32_t key) {
  Lock l(ZoneLock);
  SendZone& z = Zones[zone];
  memcpy(z.message, buffer, kMessageSize);
  z.key = key;
  z.bucket = bucket;
  z.resendCount = 0;
  z.sendTime = NowMs();
  z.state = kAwaited;
  z.end = kZoneAwaited;
  z.answeredBy = bucket;
  z.fills++;
  if (SendingCredit.fetch_sub(1) - 1 <= 0) EventReset(ExisteZoneLibreEvent);
  return z.fills;
}

void AckZone(int32_t key, int zone, int bucket) {
  Lock l(ZoneLock);
  ConsolePrintf("\nAck key %d (->free pos %d)", key, zone);
  // The acknowledgement echoes the key: a late or repeated one for a zone that already holds
  // the next message (or a single operation's, which names zone 0) leaves that message awaited.
  if (ZoneInRange(zone) && Zones[zone].key == key && Zones[zone].state == kAwaited) {
    Zones[zone].answeredBy = bucket;
    ReleaseZoneLocked(zone, kZoneAcknowledged);
  }
}

void ReleaseZoneByMessage(int zone) {
  Lock l(ZoneLock);
  if (ZoneInRange(zone)) ReleaseZoneLocked(zone, kZoneReleased);
}

int32_t AcknowledgedMessages() {
  Lock l(ZoneLock);
  return AcknowledgedCount;
}

ZoneEnd WaitZone(int zone, uint32_t fill, int ms, int* bucket) {
  int64_t deadline = (int64_t)NowMs() + ms;
  for (;;) {
    {
      Lock l(ZoneLock);
      const SendZone& z = Zones[zone];
      *bucket = z.answeredBy;
      // Filled again: this filling ended before (only the waiting thread fills zones).
      if (z.fills != fill) return z.end == kZoneAwaited ? kZoneReleased : z.end;
      if (z.state != kAwaited) return z.end;
      // Reset under the lock that every release sets it under: no release is missed.
      EventReset(ZoneEndEvent);
    }
    int64_t left = deadline - NowMs();
    if (left <= 0) return kZoneAwaited;
    EventWait(ZoneEndEvent, (int)left);
  }
}

bool WaitZonesIdle(int ms) {
  int64_t deadline = (int64_t)NowMs() + ms;
  for (;;) {
    {
      Lock l(ZoneLock);
      bool awaited = false;
      for (const SendZone& z : Zones) awaited = awaited || z.state == kAwaited;
      if (!awaited) return true;
      EventReset(ZoneEndEvent);
    }
    int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    EventWait(ZoneEndEvent, (int)left);
  }
}

int32_t NotSentMessages() {
  Lock l(ZoneLock);
  return NotSentCount;
}

int32_t ResentMessages() {
  Lock l(ZoneLock);
  return ResentCount;
}

void KeyRepeatedData(int32_t key, char out[kRecordSize]) {
  char text[16];
  int n = snprintf(text, sizeof text, "%d", key);
  int len = 0;
  while (len < 95) {
    int take = n < kDataWordSize - len ? n : kDataWordSize - len;
    memcpy(out + len, text, (size_t)take);
    len += take;
    if (take < n) break;
  }
  out[len] = '\0';
}

void BulkInsert(char* buffer) {
  int count = 0, first = 0, step = 0;
  if (!AskInt("\n Number of Insertions?\t", &count) || !AskInt("\n First Key?\t", &first) ||
      !AskInt("\n Step between Keys?\t", &step))
    return;

  int32_t start = NowMs();
  StartZoneRun();
  char data[kRecordSize];
  for (int i = 0; i < count; i++) {
    int32_t key = (int32_t)((uint32_t)i * (uint32_t)step + (uint32_t)first);
    KeyRepeatedData(key, data);
    int a = ComputeAddress(kFileName, key);
    int zone = TakeZone();
    MsgClientInsert m{.forwards = 0, .seen = -1, .addressed = a, .reserved = 20, .key = key, .zone = zone,
                      .port = (int)ListenPort.load()};
    SetWord(m.data, data), SetWord(m.flag, kFlagWord), SetWord(m.address, LocalIpAddress);
    Format(m, buffer);
    FillZone(buffer, zone, a, key);
    SendRequest(buffer, a);
    ConsolePrintf("\nSending insert key %d to %d", key, a);
  }
  double seconds = (NowMs() - start) * 0.001;
  ThreadSleepMs(50);
  ConsolePrintf("\n\n Messaging Time between Client and Data Buckets %f seconds", seconds);
  ConsolePrintf("\n %d Not Sent Messages", NotSentMessages());
  ConsolePrintf("\n %d Re-sent Messages", ResentMessages());
}
