#include "parity_bucket/creation/senders.h"

#include <cstring>

#include "parity_bucket/base/server_state.h"
#include "parity_bucket/coding/gf.h"
#include "platform/console.h"
#include "platform/net.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "wire/delivery.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
// The requests for contents (18, 25) and the end of a creation (45 to the coordinator, 48 to
// the data buckets) must arrive: a lost request fails the creation after its wait, a lost end
// leaves the parity bucket counted as lost, or a data bucket holding its reports back. They go
// numbered, sent again until confirmed (wire/delivery.h).
bool Send(const char* msg, const char* ip, int entity) {
  int id;
  if (ReadMessageId(msg, &id) && (id == kMsgParityCreated || id == kMsgParityInPlace ||
                                  id == kMsgSendWholeContents || id == kMsgSendSlice))
    return DeliverySend(msg, ip, BasePort(entity));
  return SendDatagram(SocketEnvoi.load(), msg, ip, BasePort(entity));
}
}  // namespace

bool SendToEntity(const char* msg, const char* ip, int entity) {
  if (Send(msg, ip, entity)) return true;
  ConsolePrintf("\nError in Sending data on the socket - %d", OsLastError());
  return false;
}

bool SendToEntityNamed(const char* msg, const char* ip, int entity) {
  if (Send(msg, ip, entity)) return true;
  int error = OsLastError();
  ConsolePrintf("\nError in Sending Message %s on the socket - %d", msg, error);
  return false;
}

void CoordinatorAddress(char out[16]) {
  // Written by an invitation while no creation runs; a copy bounded to its 15 characters.
  memset(out, 0, 16);
  // At most 15 characters are copied over the zero fill, so out[15] stays 0 and the text is
  // terminated.
  memcpy(out, CoordinatorIpAddress, strnlen(CoordinatorIpAddress, 15));
}

void PresenceReply() {
  char msg[kMessageSize];
  Format(MsgPresenceAnswer{.entity = EntityNumber.load(), .level = ParityLevel.load()}, msg);
  char coordinator[16];
  CoordinatorAddress(coordinator);
  SendToEntity(msg, coordinator, kCoordinatorEntity);
}
