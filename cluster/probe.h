// The launcher's own view of the records: it asks data buckets directly (search 4 answered by
// 12) from the ports of entity 19 (the demo) or of another entity (verify), as a client would.
#pragma once
#include <map>
#include <string>

#include "protocol/codec.h"

constexpr int kProbeEntity = 19;

// Binds the probe's UDP ports (receive at 6000 + 3e, send from 6000 + 3e + 1) as entity.
bool OpenProbe(int entity = kProbeEntity);
void CloseProbe();
// Searches every key of `want` at the data bucket (logical number bucket, entity, ip), a
// window of searches at a time; returns the records found (key -> data; "NotFound" absent).
std::map<int, std::string> SearchAll(const std::string& ip, int entity, int bucket, const std::map<int, std::string>& want);
// Alerts the coordinator (6) that bucket's key cannot be read, as a client at the probe's ports,
// and waits for the rebuilt record (52): its data, or "" after ms.
std::string AlertAndAwaitRecord(int bucket, int key, int ms);
// Sends one whole message from the probe's sending port to ip:port; false when it could not.
bool ProbeSendDatagram(const char msg[kMessageSize], const std::string& ip, int port);
// Formats m (protocol/codec.h) and sends it so; false when it does not fit or could not be sent.
template <class M>
bool ProbeSend(const M& m, const std::string& ip, int port) {
  char msg[kMessageSize];
  return Format(m, msg) > 0 && ProbeSendDatagram(msg, ip, port);
}
