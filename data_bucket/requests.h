// The client's requests: insert (2), update (3), search (4), delete (5), print contents (1).
// A request for a key the bucket does not hold goes on to the right bucket; the bucket that
// serves it answers, with the image adjustment when it was forwarded. Under StoreLock.
#pragma once
#include "wire/fields.h"

void HandleClientRequest(const char* msg, const MessageFields& f);  // 2 to 5
void HandlePrintContents();                                         // 1
// 116 when the records pass the capacity, once per level.
void CheckOverflow();
