// The clients: registration (83 answered by 84 with an entity number), the addressing table
// (91 answered by 92), the availability level for every group (85), one more parity bucket for
// one group (8), and the relay of logical bucket 0's requests (the client's entry 0 is the
// coordinator).
#pragma once
#include "protocol/codec.h"

void HandleRegistration(const char* msg, const MsgClientRegistration& m);
void HandleRefresh(const char* msg, const MsgRefreshTable& m);
void HandleAvailabilityLevel(const char* msg, const MsgAvailabilityLevel& m);  // the level checked: 1 to 4
void HandleParityAppend(const char* msg, const MsgParityAppend& m);            // its group checked
// Messages 1 to 5 that reach the coordinator as entry 0: passed on to bucket 0's server.
void RelayToBucketZero(const char* msg, int id);
