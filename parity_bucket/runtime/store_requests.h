// The store's messages as the dispatcher handles them: the runtime's own part (counters,
// console lines, StoreGuard around the writers, the acknowledgement 76) around the store's
// operations. A message naming a negative rank or data bucket number is refused.
#pragma once
#include "protocol/codec.h"

bool HandlePrintStore(const char* msg);           // 1
bool HandleResetStore(const char* msg);           // 19
bool HandleParityInsert(const char* msg, const MsgParityInsert& m);         // 23
bool HandleParityDelta(const char* msg, const MsgParityDelta& m);          // 24
bool HandleParityDelete(const char* msg, const MsgParityDelete& m);         // 26
bool HandleRebuiltParityRecord(const char* msg, const MsgRebuiltParityRecord& m);  // 35
bool HandlePrintDirectory(const char* msg);       // 69
bool HandleContentsMark(const char* msg, const MsgContentsMark& m);  // 125
bool HandleSendRecordRange(const char* msg, const MsgRecordRangeOfParity& m);      // 73
