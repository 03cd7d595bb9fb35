// The request worker's dispatcher: reads a message's id and fields with the layout of its id and
// calls its handler under StoreLock; a message that does not parse, or whose id the data bucket
// does not handle, gets one line and changes nothing.
#pragma once

void DispatchMessage(const char* msg);
