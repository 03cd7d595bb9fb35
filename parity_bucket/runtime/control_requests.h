// The coordinator's control messages: servers moved (10, 40), the start message (22) and the
// two confirmations that end the blank state (13 for a new parity bucket, 81 for a spare).
#pragma once
#include "protocol/codec.h"

bool HandleServerMoved(const char* msg, const MsgServerMovedParity& m);         // 10
bool HandleServersMoved(const char* msg, const MsgServersMoved& m);        // 40
bool HandleStart(const char* msg);               // 22
bool HandleConfirmNewParity(const char* msg);    // 13
bool HandleConfirmSpareParity(const char* msg, const MsgConfirmSpareParity& m);  // 81
