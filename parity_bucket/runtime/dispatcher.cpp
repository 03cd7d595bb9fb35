#include "parity_bucket/runtime/dispatcher.h"

#include "parity_bucket/base/request_text.h"
#include "parity_bucket/runtime/order_turns.h"
#include "parity_bucket/runtime/request_table.h"
#include "wire/message.h"

bool TraiterRequete(const char* msg) {
  int id;
  const RequestRoute* route = ReadMessageId(msg, &id) ? FindRequestRoute(id) : nullptr;
  if (route == nullptr || route->handler == nullptr) {
    PrintUnknownRequest(msg);
    return true;
  }
  if (route->turn != kNoTurn) {
    // A malformed order takes no place in the queue (but for one that prints its heading
    // first: it is read once its turn has come).
    RouteFields f;
    ParseStatus status;
    if (route->read != nullptr && route->heading == nullptr && !route->read(msg, &f, &status)) {
      DropMalformed(msg, status);
      return true;
    }
    return RunInTurn(msg, *route);
  }
  return RunRoute(msg, *route);
}
