// The client's reply handler fed one datagram's text at a time, as a worker hands it over, with
// its files mapped and its send zones ready; its sends are captured.
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "platform/sync.h"
#include "protocol/server_table.h"
#include "sdds_client/bulk.h"
#include "sdds_client/image.h"
#include "sdds_client/messaging.h"
#include "sdds_client/replies.h"
#include "sdds_client/state.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  FuzzInDir in;
  AckEvent = EventCreate(false);
  RegistrationEvent = EventCreate(false);
  SearchReplyEvent = EventCreate(false);
  RecordRecoveredEvent = EventCreate(false);
  TableEvent = EventCreate(false);
  if (!CreateReceiveQueue() || !InitAckQueues() || !MapImageFile()) abort();
  const ServerTableTexts texts = {"\ntable open\n", "table mapping\n", "table view\n"};
  if (!OpenServerTable(kServerTableBytesClient, texts)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInDir in;
  // What the listener queues: the bytes up to the first NUL, at most 399, and zeros behind.
  char msg[400];
  FuzzMessage(data, size, msg);
  msg[399] = '\0';
  HandleReply(msg);
  return 0;
}
