// The request worker's dispatcher: reads a message's id and the fields of its message (protocol/) and
// calls its handler under StoreLock; a message that does not parse, or whose id the data bucket
// does not handle, gets one line and changes nothing.
#pragma once

void DispatchMessage(const char* msg);
// The same, for a caller that already holds StoreLock.
void DispatchMessageLocked(const char* msg);
// A client's request (insert, update, search, delete): a short handler that waits for no peer.
bool IsClientRequest(const char* msg);
