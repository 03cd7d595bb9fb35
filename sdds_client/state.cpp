/*
 * Defines the variables that the client's threads share: plain numbers are atomics, while an
 * answer's text and bucket sit behind one lock, so a reader gets both from the same answer.
 */
#include "sdds_client/state.h"

#include <cstring>

#include "platform/clock.h"

std::atomic<uint16_t> ListenPort{(uint16_t)(6000 + 3 * kClientStartEntity)};
std::atomic<int> EntityNumber{0};
char CoordinatorIpAddress[16];
std::atomic<int> StopFlag{0};

Event* AckEvent = nullptr;
Event* RegistrationEvent = nullptr;
Event* SearchReplyEvent = nullptr;
Event* RecordRecoveredEvent = nullptr;
Event* TableEvent = nullptr;

std::atomic<int64_t> AwaitedSearchKey{kNoAwaitedKey};
std::atomic<int64_t> AwaitedRecoveryKey{kNoAwaitedKey};
std::atomic<int32_t> TablesReceived{0};
std::atomic<int32_t> LastTableCount{0};

namespace {
Mutex AnswerLock;
char gAnswerData[kRecordSize];
int gAnswerBucket = -1;
}  // namespace

void KeepAnswer(const char* data, int bucket) {
  // strncpy alone leaves a longer word unterminated; clearing first and copying one byte less
  // keeps the last byte zero.
  Lock l(AnswerLock);
  memset(gAnswerData, 0, sizeof gAnswerData);
  strncpy(gAnswerData, data, sizeof gAnswerData - 1);
  gAnswerBucket = bucket;
}

void TakeAnswer(char data[kRecordSize], int* bucket) {
  Lock l(AnswerLock);
  memcpy(data, gAnswerData, sizeof gAnswerData);
  *bucket = gAnswerBucket;
}
std::atomic<int32_t> RecoveredReplies{0};
std::atomic<int32_t> RecoveryStartTime{0};

int32_t NowMs() { return (int32_t)ClockMs(); }

// Cutting to 16 bits wraps silently: entity 19846 gives 65538, which becomes port 2, so
// EntityHasPorts must be asked first.
uint16_t EntityPort(int entity) { return (uint16_t)(6000u + 3u * (uint32_t)entity); }

bool EntityHasPorts(int entity) { return entity >= 0 && entity <= kMaxClientEntity; }
