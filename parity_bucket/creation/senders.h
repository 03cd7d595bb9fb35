// The datagrams that parity creation sends: to the data buckets of the group (18, 44, 48) and
// to the coordinator (33, 45). A failed send prints its line and the caller goes on.
#pragma once

// Message 33 to the coordinator: this parity bucket's entity number and level, then "p".
void PresenceReply();
// Sends a built 400-byte message to ip at entity's base port; on failure prints
// "\nError in Sending data on the socket - %d". False when the send failed.
bool SendToEntity(const char* msg, const char* ip, int entity);
// The same, printing "\nError in Sending Message %s on the socket - %d" on failure.
bool SendToEntityNamed(const char* msg, const char* ip, int entity);
// The coordinator's address as the invitation gave it.
void CoordinatorAddress(char out[16]);
