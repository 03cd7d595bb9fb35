// The client's requests: insert (2), update (3), search (4), delete (5), print contents (1).
// A request for a key the bucket does not hold goes on to the right bucket; the bucket that
// serves it answers, with the image adjustment when it was forwarded. Under StoreLock.
#pragma once
#include "protocol/codec.h"

void HandleClientInsert(const char* msg, const MsgClientInsert& m);  // 2
void HandleClientUpdate(const char* msg, const MsgClientUpdate& m);  // 3
void HandleClientSearch(const char* msg, const MsgClientSearch& m);  // 4
void HandleClientDelete(const char* msg, const MsgClientDelete& m);  // 5
void HandlePrintContents();                                          // 1
// 116 when the records pass the capacity, once per level.
void CheckOverflow();
