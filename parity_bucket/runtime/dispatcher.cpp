#include "parity_bucket/runtime/dispatcher.h"

#include <cstring>

#include "parity_bucket/runtime/order_turns.h"
#include "parity_bucket/runtime/request_table.h"
#include "platform/console.h"
#include "wire/message.h"

RequestText PrintableText(const char* msg) {
  RequestText t;
  int n = MessageTextLength(msg);
  memcpy(t.s, msg, (size_t)n);
  t.s[n] = '\0';
  return t;
}

void DropMalformed(const char* msg, const ParseStatus& status) {
  ConsolePrintf("\nMessage dropped, %s: %s", status.why, PrintableText(msg).s);
}

void PrintUnknownRequest(const char* msg) {
  ConsolePrintf("\nI don't Known Such Msge Identifier!!!");
  ConsolePrintf("\nRequete: %s", PrintableText(msg).s);
}

void RefuseRequest(const char* msg, const char* why) {
  ConsolePrintf("\nMessage refused, %s: %s", why, PrintableText(msg).s);
}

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
    RequestFields f;
    ParseStatus status;
    if (route->read != nullptr && route->heading == nullptr && !route->read(msg, &f, &status)) {
      DropMalformed(msg, status);
      return true;
    }
    return RunInTurn(msg, *route);
  }
  return RunRoute(msg, *route);
}
