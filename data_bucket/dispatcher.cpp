#include "data_bucket/dispatcher.h"

#include "data_bucket/control.h"
#include "data_bucket/records.h"
#include "data_bucket/requests.h"
#include "data_bucket/split.h"
#include "data_bucket/transfers.h"
#include "platform/console.h"
#include "wire/catalogue.h"
#include "wire/fields.h"
#include "wire/message.h"

namespace {
typedef void (*Handler)(const char* msg, const MessageFields& f);

struct Route {
  int id;
  const char* layout;  // nullptr: the handler reads the message itself
  Handler handler;
};

void Client(const char* msg, const MessageFields& f) { HandleClientRequest(msg, f); }

const Route kRoutes[] = {
    {kMsgPrintContents, nullptr, [](const char*, const MessageFields&) { HandlePrintContents(); }},
    {kMsgClientInsert, kLayoutClientInsert, Client},
    {kMsgClientUpdate, kLayoutClientUpdate, Client},
    {kMsgClientSearch, kLayoutClientSearch, Client},
    {kMsgClientDelete, kLayoutClientDelete, Client},
    {kMsgAskRecord, kLayoutAskRecordDB, [](const char*, const MessageFields& f) { HandleAskRecord(f); }},
    {kMsgSendWholeContents, kLayoutSendWholeContents,
     [](const char*, const MessageFields& f) { HandleSendWholeContents(f); }},
    {kMsgSendSlice, kLayoutSendSliceDB, [](const char*, const MessageFields& f) { HandleSendSlice(f); }},
    {kMsgSendRecordRange, kLayoutRecordRangeDB, [](const char*, const MessageFields& f) { HandleSendRecordRange(f); }},
    {kMsgParityInPlace, nullptr, [](const char* msg, const MessageFields&) { HandleParityInPlace(msg); }},
    {kMsgRebuiltDataRecord, kLayoutRebuiltDataRecord, [](const char*, const MessageFields& f) { HandleRebuiltRecord(f); }},
    {kMsgDbAssign, kLayoutDbAssign, [](const char*, const MessageFields& f) { HandleAssign(f); }},
    {kMsgDbParityList, kLayoutDbParityList, [](const char*, const MessageFields& f) { HandleParityList(f); }},
    {kMsgDbBucketEntry, kLayoutDbBucketEntry, [](const char*, const MessageFields& f) { HandleBucketEntry(f); }},
    {kMsgDbSplit, kLayoutDbSplit, [](const char*, const MessageFields& f) { HandleSplit(f); }},
    {kMsgDbStatusQuery, kLayoutDbStatusQuery, [](const char*, const MessageFields& f) { HandleStatusQuery(f); }},
};
}  // namespace

namespace {
void Dispatch(const char* msg, bool locked) {
  int id;
  if (!ReadMessageId(msg, &id)) {
    ConsolePrintf("\n Message refused: its id is not a number");
    return;
  }
  for (const Route& r : kRoutes) {
    if (r.id != id) continue;
    MessageFields f;
    f.id = id;
    if (r.layout != nullptr && !ReadFields(msg, r.layout, &f)) {
      ConsolePrintf("\n Message %d refused: %s", id, f.why);
      return;
    }
    if (locked) {
      r.handler(msg, f);
    } else {
      Lock l(StoreLock);
      r.handler(msg, f);
    }
    return;
  }
  ConsolePrintf("\n Message %d refused: not a data bucket message", id);
}
}  // namespace

void DispatchMessage(const char* msg) { Dispatch(msg, false); }
void DispatchMessageLocked(const char* msg) { Dispatch(msg, true); }

bool IsClientRequest(const char* msg) {
  int id;
  if (!ReadMessageId(msg, &id)) return false;
  return id == kMsgClientInsert || id == kMsgClientUpdate || id == kMsgClientSearch || id == kMsgClientDelete;
}
