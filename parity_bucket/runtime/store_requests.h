// The store's messages as the dispatcher handles them: the runtime's own part (counters,
// console lines, StoreGuard around the writers, the acknowledgement 76) around the store's
// operations. A message naming a negative rank or data bucket number is refused.
#pragma once
#include "wire/fields.h"

bool HandlePrintStore(const char* msg, const MessageFields& f);           // 1
bool HandleResetStore(const char* msg, const MessageFields& f);           // 19
bool HandleParityInsert(const char* msg, const MessageFields& f);         // 23
bool HandleParityDelta(const char* msg, const MessageFields& f);          // 24
bool HandleParityDelete(const char* msg, const MessageFields& f);         // 26
bool HandleRebuiltParityRecord(const char* msg, const MessageFields& f);  // 35
bool HandlePrintDirectory(const char* msg, const MessageFields& f);       // 69
bool HandleSendRecordRange(const char* msg, const MessageFields& f);      // 73
