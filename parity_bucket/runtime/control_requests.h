// The coordinator's control messages: servers moved (10, 40), the start message (22) and the
// two confirmations that end the blank state (13 for a new parity bucket, 81 for a spare).
#pragma once
#include "wire/fields.h"

bool HandleServerMoved(const char* msg, const MessageFields& f);         // 10
bool HandleServersMoved(const char* msg, const MessageFields& f);        // 40
bool HandleStart(const char* msg, const MessageFields& f);               // 22
bool HandleConfirmNewParity(const char* msg, const MessageFields& f);    // 13
bool HandleConfirmSpareParity(const char* msg, const MessageFields& f);  // 81
