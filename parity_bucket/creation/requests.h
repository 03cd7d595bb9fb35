// The messages that parity creation handles: the presence probe (28), the group lists (97),
// the re-creation order (96), the merge of a transfer already received (89) and the two small
// replies that count in a collection (21 and 37); the receivers of headers 104 and 105; and
// the two creation steps of message 13.
#pragma once
#include "parity_bucket/base/bulk_receiver.h"
#include "protocol/codec.h"

bool HandlePresenceQuery(const char* msg, const MsgPresenceQuery& m);  // 28
bool HandleGroupLists(const char* msg, const MsgGroupLists& m);     // 97
