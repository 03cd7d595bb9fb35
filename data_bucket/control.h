// Messages between the data bucket and the coordinator: the hello at start (110), the
// assignment of a bucket to a spare (111), the group's parity buckets (112), where another
// bucket is served (113), and the status probe (117 answered by 118). Under StoreLock.
#pragma once
#include "wire/fields.h"

bool SendHello();
void HandleAssign(const MessageFields& f);       // 111
void HandleParityList(const MessageFields& f);   // 112
void HandleBucketEntry(const MessageFields& f);  // 113
void HandleStatusQuery(const MessageFields& f);  // 117
// A bucket starts serving b at level j (command line or 111).
void ServeBucket(int b, int j);
