// Messages between the data bucket and the coordinator: the hello at start (110), the
// assignment of a bucket to a spare (111), the group's parity buckets (112), where another
// bucket is served (113), and the status probe (117 answered by 118). Under StoreLock.
#pragma once
#include "protocol/codec.h"

bool SendHello();
void HandleAssign(const char* msg, const MsgDbAssign& m);             // 111
void HandleParityList(const char* msg, const MsgDbParityList& m);     // 112
void HandleBucketEntry(const char* msg, const MsgDbBucketEntry& m);   // 113
void HandleStatusQuery(const char* msg, const MsgDbStatusQuery& m);   // 117
// A bucket starts serving b at level j (command line or 111).
void ServeBucket(int b, int j);
