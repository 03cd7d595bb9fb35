// Every datagram the coordinator receives goes through Dispatch: the id chooses the handler;
// an id it does not serve gets one line.
#pragma once

void Dispatch(const char* msg);
