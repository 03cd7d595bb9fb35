// The table against the formats and layouts the programs wrote by hand before it: every message
// formatted from its structure is byte for byte the text the old format wrote, parses back to
// the same structure, and its fields are the old layout's.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "protocol/codec.h"
#include "wire/catalogue.h"
#include "wire/fields.h"

namespace {
// A layout in the old notation ("d w15 d"), from the table's row.
std::string LayoutOf(const FieldSpec* f) {
  std::string s;
  for (; f->kind != kFieldEnd; ++f) {
    if (!s.empty()) s += ' ';
    if (f->kind == kFieldWord || f->kind == kFieldText) s += "w" + std::to_string(f->room);
    else if (f->kind == kFieldList) s += "d*";
    else s += 'd';
  }
  return s;
}

std::string Normal(const char* layout) {
  std::string s;
  for (const char* p = layout; *p; ++p)
    if (*p != ' ' || (!s.empty() && s.back() != ' ')) s += *p;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

struct Case {
  const char* name;
  const char* oldLayout;  // what its receiver read; nullptr when none was written down
  std::function<void(char*)> oldFormat;
  std::function<int(char*)> format;        // formats the row's sample
  std::function<bool(const char*)> again;  // parses, formats again, compares
  const FieldSpec* fields;
};

template <class M>
Case Make(const char* oldLayout, std::function<void(M*)> fill, std::function<void(char*)> oldFormat, int id = M::kId,
          const char* prefix = kPrefix) {
  Case c;
  c.name = M::kName;
  c.oldLayout = oldLayout;
  c.oldFormat = oldFormat;
  c.fields = M::kFields;
  c.format = [fill, id, prefix](char* out) {
    M m;
    fill(&m);
    return Format(m, out, id, prefix);
  };
  c.again = [id, prefix](const char* bytes) {
    M m;
    ParseStatus st;
    if (!Parse(bytes, &m, &st)) return false;
    char out[kMessageSize];
    return Format(m, out, id, prefix) > 0 && memcmp(out, bytes, kMessageSize) == 0;
  };
  return c;
}

#define W(field, text) SetWord(m->field, sizeof m->field - 1, text)
const uint8_t* Delta() {
  static uint8_t d[kRecordSize];
  for (int i = 0; i < kRecordSize; ++i) d[i] = uint8_t(i * 7 + 1);
  return d;
}

std::vector<Case> Cases() {
  const char* cp = "CLT";  // the client's prefix goes through the first %s
  std::vector<Case> v;
  v.push_back(Make<MsgPrintContents>(nullptr, [](MsgPrintContents*) {},
                                     [=](char* o) { FormatMessage(o, kFmtPrintContents, cp, kMsgPrintContents); },
                                     kMsgPrintContents, cp));
  v.push_back(Make<MsgClientInsert>(
      kLayoutClientInsert,
      [](MsgClientInsert* m) {
        m->forwards = 0, m->seen = -1, m->addressed = 5, m->reserved = 20, m->key = 1234;
        W(data, "some-data"), W(flag, "Tflag"), m->zone = 3, m->port = 6003, W(address, "127.0.0.1");
      },
      [=](char* o) {
        FormatMessage(o, kFmtClientInsert, cp, kMsgClientInsert, 0, -1, 5, 20, 1234, "some-data", "Tflag", 3, 6003,
                      "127.0.0.1");
      },
      kMsgClientInsert, cp));
  v.push_back(Make<MsgClientUpdate>(
      kLayoutClientUpdate,
      [](MsgClientUpdate* m) {
        m->forwards = 1, m->seen = 2, m->addressed = 5, m->reserved = 20, m->key = -7;
        W(data, "d"), m->ack = 1, m->zone = 9, m->port = 6003, W(address, "10.0.0.2");
      },
      [=](char* o) {
        FormatMessage(o, kFmtClientUpdate, cp, kMsgClientUpdate, 1, 2, 5, 20, -7, "d", 1, 9, 6003, "10.0.0.2");
      },
      kMsgClientUpdate, cp));
  v.push_back(Make<MsgClientSearch>(
      kLayoutClientSearch,
      [](MsgClientSearch* m) {
        m->forwards = 0, m->seen = -1, m->addressed = 3, m->reserved = 20, m->key = 8, m->port = 7, W(address, "1.2.3.4");
      },
      [=](char* o) { FormatMessage(o, kFmtClientSearch, cp, kMsgClientSearch, 0, -1, 3, 20, 8, 7, "1.2.3.4"); },
      kMsgClientSearch, cp));
  v.push_back(Make<MsgClientDelete>(
      kLayoutClientDelete,
      [](MsgClientDelete* m) {
        m->forwards = 0, m->seen = -1, m->addressed = 3, m->reserved = 20, m->key = 8, W(flag, "F"), m->port = 7;
        W(address, "1.2.3.4");
      },
      [=](char* o) { FormatMessage(o, kFmtClientDelete, cp, kMsgClientDelete, 0, -1, 3, 20, 8, "F", 7, "1.2.3.4"); },
      kMsgClientDelete, cp));
  v.push_back(Make<MsgPossibleFailure>(
      "d d d d w15",
      [](MsgPossibleFailure* m) { m->group = 1, m->bucket = 5, m->key = 99, m->port = 6006, W(address, "1.1.1.1"); },
      [=](char* o) { FormatMessage(o, kFmtPossibleFailure, cp, kMsgPossibleFailure, 1, 5, 99, 6006, "1.1.1.1"); },
      kMsgPossibleFailure, cp));
  v.push_back(Make<MsgKnownLossAlert>(
      "d d d d w15 w1",
      [](MsgKnownLossAlert* m) {
        m->group = 1, m->bucket = 5, m->key = 99, m->port = 6006, W(address, "1.1.1.1"), W(mark, kLostMark);
      },
      [=](char* o) {
        FormatMessage(o, kFmtKnownLossAlert, cp, kMsgPossibleFailure, 1, 5, 99, 6006, "1.1.1.1", kLostMark);
      },
      kMsgPossibleFailure, cp));
  v.push_back(Make<MsgParityAppend>("d", [](MsgParityAppend* m) { m->group = 2; },
                                    [=](char* o) { FormatMessage(o, kFmtParityAppend, cp, kMsgParityAppend, 2); },
                                    kMsgParityAppend, cp));
  v.push_back(Make<MsgTimingRecovery>(
      "d d d d w15",
      [](MsgTimingRecovery* m) { m->group = 0, m->bucket = 2, m->records = 50, m->port = 6009, W(address, "9.9.9.9"); },
      [=](char* o) { FormatMessage(o, kFmtTimingRecovery, cp, kMsgTimingRecovery, 0, 2, 50, 6009, "9.9.9.9"); },
      kMsgTimingRecovery, cp));
  v.push_back(Make<MsgBucketRecovery>(
      "d d d w15", [](MsgBucketRecovery* m) { m->group = 1, m->records = 20, m->port = 6009, W(address, "9.9.9.9"); },
      [=](char* o) { FormatMessage(o, kFmtBucketRecovery, cp, kMsgBucketRecovery, 1, 20, 6009, "9.9.9.9"); },
      kMsgBucketRecovery, cp));
  v.push_back(Make<MsgGroupAndIteration>(
      "d d", [](MsgGroupAndIteration* m) { m->group = 1, m->records = 20; },
      [=](char* o) { FormatMessage(o, kFmtGroupAndIteration, cp, kMsgGroupAndIteration, 1, 20); },
      kMsgGroupAndIteration, cp));
  v.push_back(Make<MsgClientRegistration>(
      "d w15", [](MsgClientRegistration* m) { m->port = 6010, W(address, "127.0.0.1"); },
      [=](char* o) { FormatMessage(o, kFmtClientRegistration, cp, kMsgClientRegistration, 6010, "127.0.0.1"); },
      kMsgClientRegistration, cp));
  v.push_back(Make<MsgAvailabilityLevel>(
      "d", [](MsgAvailabilityLevel* m) { m->level = 3; },
      [=](char* o) { FormatMessage(o, kFmtAvailabilityLevel, cp, kMsgAvailabilityLevel, 3); }, kMsgAvailabilityLevel,
      cp));
  v.push_back(Make<MsgRefreshTable>(
      "d w15", [](MsgRefreshTable* m) { m->port = 6010, W(address, "127.0.0.1"); },
      [=](char* o) { FormatMessage(o, kFmtRefreshTable, cp, kMsgRefreshTable, 6010, "127.0.0.1"); }, kMsgRefreshTable,
      cp));
  v.push_back(Make<MsgServerMovedClient>(kLayoutServerMovedClient,
                                         [](MsgServerMovedClient* m) { m->lost = 3, m->spare = 17; },
                                         [](char* o) { FormatMessage(o, "VEK %d %d %d", kMsgServerMoved, 3, 17); }));
  v.push_back(Make<MsgAckAdjust>(
      kLayoutAckAdjust,
      [](MsgAckAdjust* m) {
        m->forwards = 1, m->seen = 2, m->key = 3, m->addressed = 4, m->zone = 5, m->bucket = 6, m->entity = 7;
        W(address, "127.0.0.1");
      },
      [](char* o) { FormatMessage(o, kFmtAckAdjust, kMsgAckWithAdjustment, 1, 2, 3, 4, 5, 6, 7, "127.0.0.1"); }));
  v.push_back(Make<MsgSearchReply>(
      kLayoutSearchReply,
      [](MsgSearchReply* m) {
        W(data, "NotFound"), m->level = 2, m->key = 3, m->bucket = 4, m->entity = 5, m->forwards = 0, W(address, "1.2.3.4");
      },
      [](char* o) { FormatMessage(o, kFmtSearchReply, kMsgSearchReply, "NotFound", 2, 3, 4, 5, 0, "1.2.3.4"); }));
  v.push_back(Make<MsgReleaseZone>(kLayoutReleaseZone, [](MsgReleaseZone* m) { m->key = 3, m->zone = 4; },
                                   [](char* o) { FormatMessage(o, kFmtReleaseZone, kMsgReleaseZone, 3, 4); }));
  v.push_back(Make<MsgRegistrationDone>(kLayoutRegistrationDone, [](MsgRegistrationDone* m) { m->entity = 30; },
                                        [](char* o) { FormatMessage(o, "VEK %d %d", kMsgRegistrationDone, 30); }));
  v.push_back(Make<MsgAddressingTable>(kLayoutAddressingTable,
                                       [](MsgAddressingTable* m) { m->count = 8, m->first = 0; },
                                       [](char* o) { FormatMessage(o, "VEK %d %d %d", kMsgAddressingTable, 8, 0); }));
  v.push_back(Make<MsgAvailability>(
      kLayoutAvailability, [](MsgAvailability* m) { m->group = 1, m->data = 4, m->parity = 2, m->level = 2; },
      [](char* o) { FormatMessage(o, "VEK %d %d %d %d %d", kMsgSendSlice, 1, 4, 2, 2); }));
  v.push_back(Make<MsgRecoveredRecord>(
      kLayoutRecoveredRecord, [](MsgRecoveredRecord* m) { m->key = 5, W(data, "NotFound"); },
      [](char* o) { FormatMessage(o, kFmtRecoveredRecord, kMsgRecoveredRecord, 5, "NotFound"); }));
  v.push_back(Make<MsgTimedRunEnd>(kLayoutTimedRunEnd, [](MsgTimedRunEnd* m) { m->first = 5, m->count = 6; },
                                   [](char* o) { FormatMessage(o, kFmtTimedRunEnd, kMsgTimedRunEnd, 5, 6); }));
  v.push_back(Make<MsgParityInsert>(
      kLayoutParityInsert, [](MsgParityInsert* m) { m->bucket = 2, m->rank = 17, m->key = 99, W(data, "abc"); },
      [](char* o) { FormatMessage(o, kFmtParityInsert, kMsgParityInsert, 2, 17, 99, "abc", 0, 0); }));
  v.push_back(Make<MsgParityDelta>(
      kLayoutParityDelta,
      [](MsgParityDelta* m) {
        m->rank = 17, m->key = 99, m->bucket = 2, m->ack = 0, m->entity = 40, W(address, "127.0.0.1");
        memcpy(m->delta, Delta(), kRecordSize);
      },
      [](char* o) {
        FormatMessage(o, kFmtParityDelta, kMsgParityDelta, 17, 99, 2, 0, 40, "127.0.0.1");
        AttachPayload(o, Delta());
      }));
  v.push_back(Make<MsgParityDelete>(
      kLayoutParityDelete,
      [](MsgParityDelete* m) { m->rank = 17, m->key = 99, m->bucket = 2, W(data, "abc"), m->highestRank = 16; },
      [](char* o) { FormatMessage(o, kFmtParityDelete, kMsgParityDelete, 17, 99, 2, "abc", 16); }));
  v.push_back(Make<MsgRecordAnswer>(
      kLayoutRecordAnswer, [](MsgRecordAnswer* m) { m->bucket = 2, m->slot = 1, m->key = 9, W(data, "xyz"); },
      [](char* o) { FormatMessage(o, kFmtRecordAnswer, kMsgRecordAnswer, 2, 1, 9, "xyz"); }));
  v.push_back(Make<MsgCreationValue>(kLayoutCreationValue, [](MsgCreationValue* m) { m->bucket = 2, m->value = 7; },
                                     [](char* o) { FormatMessage(o, "VEK %d %d %d", kMsgCreationValue, 2, 7); }));
  v.push_back(Make<MsgCreationRecord>(
      kLayoutCreationRecord, [](MsgCreationRecord* m) { m->bucket = 2, W(data, "r"), m->key = 3, m->rank = 4; },
      [](char* o) { FormatMessage(o, "VEK %d %d %s %d %d", kMsgCreationRecord, 2, "r", 3, 4); }));
  v.push_back(Make<MsgAskRecordOfData>(
      kLayoutAskRecordDB, [](MsgAskRecordOfData* m) { m->asker = 1, m->slot = 2, m->key = 3; },
      [](char* o) { FormatMessage(o, kFmtAskRecordDB, kMsgAskRecord, 1, 2, 3); }));
  v.push_back(Make<MsgSendWholeContents>(
      kLayoutSendWholeContents, [](MsgSendWholeContents* m) { m->entity = 40, m->level = 1, W(address, "1.2.3.4"); },
      [](char* o) { FormatMessage(o, kFmtSendWholeContents, kMsgSendWholeContents, 40, 1, "1.2.3.4"); }));
  v.push_back(Make<MsgSendSliceOfData>(
      kLayoutSendSliceDB, [](MsgSendSliceOfData* m) { m->first = 0, m->last = 99, m->number = 4, m->index = 1; },
      [](char* o) { FormatMessage(o, kFmtSendSlice, kMsgSendSlice, 0, 99, 4, 1); }));
  v.push_back(Make<MsgParityInPlaceWhole>(
      kLayoutParityInPlaceWhole,
      [](MsgParityInPlaceWhole* m) { m->entity = 40, W(address, "1.2.3.4"), m->level = 1, m->autoRecovery = 0; },
      [](char* o) { FormatMessage(o, kFmtParityInPlaceWhole, kMsgParityInPlace, 40, "1.2.3.4", 1, 0); }));
  v.push_back(Make<MsgParityInPlaceSliced>(
      kLayoutParityInPlaceSliced, [](MsgParityInPlaceSliced* m) { m->entity = 40, m->index = 2; },
      [](char* o) { FormatMessage(o, kFmtParityInPlaceSliced, kMsgParityInPlace, 40, 2); }));
  v.push_back(Make<MsgRebuiltDataRecord>(
      kLayoutRebuiltDataRecord,
      [](MsgRebuiltDataRecord* m) {
        W(origin, "fournis"), m->spare = 12, m->entity = 40, m->key = 5, W(data, "rec"), W(mark, "T"), m->slice = 0;
        m->reported = 7;
      },
      [](char* o) { FormatMessage(o, kFmtRebuiltDataRecord, kMsgRebuiltDataRecord, 12, 40, 5, "rec", 0, 7); }));
  v.push_back(Make<MsgRecordRangeOfData>(
      kLayoutRecordRangeDB, [](MsgRecordRangeOfData* m) { m->first = 0, m->last = 9, m->asker = 40, m->slot = 1; },
      [](char* o) { FormatMessage(o, kFmtRecordRangeDB, kMsgSendRecordRange, 0, 9, 40, 1); }));
  v.push_back(Make<MsgAckUpdate>(kLayoutAckUpdate, [](MsgAckUpdate* m) { m->key = -3; },
                                 [](char* o) { FormatMessage(o, kFmtAckUpdate, kMsgAckUpdateParityRecord, -3); }));
  v.push_back(Make<MsgServerMovedParity>(
      kLayoutServerMovedPB, [](MsgServerMovedParity* m) { W(origin, "x"), m->first = 1, m->second = 2, m->from = 3, m->to = 4; },
      [](char* o) { FormatMessage(o, "VEK %d %s %d %d %d %d", kMsgServerMoved, "x", 1, 2, 3, 4); }));
  v.push_back(Make<MsgConfirmNewParity>(
      kLayoutConfirmNew,
      [](MsgConfirmNewParity* m) {
        W(origin, "PB"), m->entity = 40, m->group = 1, m->level = 2, m->buckets = 8, m->sliceSize = 0;
        W(entities, "4|5|6|7|"), W(addresses, "a|b|c|d|");
      },
      [](char* o) {
        FormatMessage(o, "VEK %d %s %d %d %d %d %d %d %s %s", kMsgConfirmNewParity, "PB", 0, 40, 1, 2, 8, 0, "4|5|6|7|",
                      "a|b|c|d|");
      }));
  v.push_back(Make<MsgConfirmNewParityBare>(
      "w3 d d d d d d w15",
      [](MsgConfirmNewParityBare* m) {
        W(origin, "PB"), m->entity = 40, m->group = 1, m->level = 2, m->buckets = 8, m->sliceSize = 0, W(entities, "NULL");
      },
      [](char* o) { FormatMessage(o, "VEK %d %s %d %d %d %d %d %d %s", kMsgConfirmNewParity, "PB", 0, 40, 1, 2, 8, 0, "NULL"); }));
  v.push_back(Make<MsgAskParitySymbols>(
      kLayoutAskParity, [](MsgAskParitySymbols* m) { m->entity = 40, m->slot = 5, m->rank = 6, W(address, "1.2.3.4"); },
      [](char* o) { FormatMessage(o, kFmtAskParityPB, kMsgAskRecord, 40, 5, 6, "1.2.3.4"); }));
  v.push_back(Make<MsgStart>(
      kLayoutStart, [](MsgStart* m) { m->reserved = 0, m->entity = 1, m->group = 2, m->level = 3, m->extra = 4; },
      [](char* o) { FormatMessage(o, "VEK %d %d %d %d %d %d", kMsgStart, 0, 1, 2, 3, 4); }));
  v.push_back(Make<MsgRecoverXorRanks>(
      kLayoutRecoverXorRanks,
      [](MsgRecoverXorRanks* m) { m->tag = 0, W(dbEntities, "010011---013"), W(dbFlags, "1101"), m->spareEntity = 20; },
      [](char* o) { FormatMessage(o, "VEK %d %d %s %s %d", kMsgRecoverBucketXorRanks, 0, "010011---013", "1101", 20); }));
  v.push_back(Make<MsgPresenceQuery>(
      kLayoutPresenceQuery, [](MsgPresenceQuery* m) { m->tag = 0, W(asker, "coordinator"); },
      [](char* o) { FormatMessage(o, "VEK %d %d %s", kMsgPresenceQuery, 0, "coordinator"); }));
  v.push_back(Make<MsgRecoverRecordRS>(
      kLayoutRecoverRS,
      [](MsgRecoverRecordRS* m) {
        m->tag = 0, m->parityCount = 2, W(dbEntities, "x"), W(dbFlags, "1011"), W(pbEntities, "x"), W(pbFlags, "11");
        m->bucket = 1, m->key = 9, m->port = 6009, W(address, "1.2.3.4");
      },
      [](char* o) {
        FormatMessage(o, "VEK %d %d %d %s %s %s %s %d %d %d %s", kMsgRecoverRecordRS, 0, 2, "x", "1011", "x", "11", 1, 9,
                      6009, "1.2.3.4");
      }));
  v.push_back(Make<MsgTimedRecoverRS>(
      kLayoutRecoverRS,
      [](MsgTimedRecoverRS* m) {
        m->tag = 0, m->parityCount = 2, W(dbEntities, "x"), W(dbFlags, "1011"), W(pbEntities, "x"), W(pbFlags, "11");
        m->first = 1, m->count = 9, m->port = 6009, W(address, "1.2.3.4");
      },
      [](char* o) {
        FormatMessage(o, "VEK %d %d %d %s %s %s %s %d %d %d %s", kMsgTimedRecoverRS, 0, 2, "x", "1011", "x", "11", 1, 9,
                      6009, "1.2.3.4");
      }));
  v.push_back(Make<MsgRecoverParityBuckets>(
      kLayoutRecoverParity,
      [](MsgRecoverParityBuckets* m) {
        W(origin, "c"), m->first = 1, m->second = 2, W(via, "UDP"), m->tag = 3, m->parityCount = 2;
        W(dbEntities, "010011012013"), W(dbFlags, "1111"), W(pbEntities, "040041"), W(pbFlags, "10");
        W(spareData, "---"), W(spareParity, "050");
      },
      [](char* o) {
        FormatMessage(o, "VEK %d %s %d %d %s %d %d %s %s %s %s %s %s", kMsgRecoverParityBuckets, "c", 1, 2, "UDP", 3, 2,
                      "010011012013", "1111", "040041", "10", "---", "050");
      }));
  v.push_back(Make<MsgRebuiltParityRecord>(
      kLayoutRebuiltParity,
      [](MsgRebuiltParityRecord* m) {
        W(origin, "fournis"), m->entity = 40, m->spare = 50, W(via, "UDP"), m->rank = 3, W(parity, "00001000020");
        W(keys, "1|2|");
      },
      [](char* o) {
        FormatMessage(o, kFmtRebuiltParityRecord, kMsgRebuiltParityRecord, 40, 50, 3, "00001000020", "1|2|");
      }));
  v.push_back(Make<MsgRebuiltParityRecordWithData>(
      kLayoutRebuiltParity,
      [](MsgRebuiltParityRecordWithData* m) {
        W(origin, "fournis"), m->entity = 40, m->spare = 50, W(via, "UDP"), m->rank = 3, W(parity, "00001000020");
        W(keys, "1|2|");
      },
      [](char* o) {
        FormatMessage(o, kFmtRebuiltParityRecordWithData, kMsgRebuiltParityRecord, 40, 50, 3, "00001000020", "1|2|");
      }));
  v.push_back(Make<MsgServersMoved>(
      kLayoutServersMoved, [](MsgServersMoved* m) { m->count = 1, W(from, "003"), W(to, "017"); },
      [](char* o) { FormatMessage(o, "VEK %d %d %s %s", kMsgServersMoved, 1, "003", "017"); }));
  v.push_back(Make<MsgTimedSearch>(kLayoutTimedSearch, [](MsgTimedSearch* m) { m->first = 1, m->count = 2; },
                                   [](char* o) { FormatMessage(o, "VEK %d %d %d", kMsgTimedSearch, 1, 2); }));
  v.push_back(Make<MsgParityFieldAnswer>(
      kLayoutParityFieldAnswer,
      [](MsgParityFieldAnswer* m) {
        m->entity = 40, m->slot = 5, m->rank = 600;
        memcpy(m->data, Delta(), kRecordSize);
      },
      [](char* o) {
        FormatMessage(o, kFmtParityFieldAnswer, kMsgParityFieldAnswer, 40, 5, 600);
        AttachPayload(o, Delta());
      }));
  v.push_back(Make<MsgRecoverRecordXor>(
      kLayoutRecoverXor,
      [](MsgRecoverRecordXor* m) {
        m->tag = 0, W(dbEntities, "x"), W(dbFlags, "1011"), m->bucket = 1, m->key = 9, m->port = 6009;
        W(address, "1.2.3.4");
      },
      [](char* o) {
        FormatMessage(o, "VEK %d %d %s %s %d %d %d %s", kMsgRecoverRecordXor, 0, "x", "1011", 1, 9, 6009, "1.2.3.4");
      }));
  v.push_back(Make<MsgTimedRecoverXor>(
      kLayoutRecoverXor,
      [](MsgTimedRecoverXor* m) {
        m->tag = 0, W(dbEntities, "x"), W(dbFlags, "1011"), m->first = 1, m->count = 9, m->port = 6009;
        W(address, "1.2.3.4");
      },
      [](char* o) {
        FormatMessage(o, "VEK %d %d %s %s %d %d %d %s", kMsgTimedRecoverXor, 0, "x", "1011", 1, 9, 6009, "1.2.3.4");
      }));
  v.push_back(Make<MsgPrepareKeyBuffer>(
      kLayoutPrepareKeyBuffer,
      [](MsgPrepareKeyBuffer* m) { W(origin, "fournis"), m->requester = 40, m->reserved = 0, m->bucket = 2; },
      [](char* o) { FormatMessage(o, "VEK %d %s %d %d %d", kMsgPrepareKeyBuffer, "fournis", 40, 0, 2); }));
  v.push_back(Make<MsgRecoverBucketXor>(
      kLayoutRecoverBucketXor,
      [](MsgRecoverBucketXor* m) {
        m->group = 1, W(spareEntities, "020"), W(dbFlags, "1011"), m->position = 1, m->sliceSize = 64;
        W(spareAddresses, "127.0.0.1|");
      },
      [](char* o) {
        FormatMessage(o, "VEK %d %d %s %s %d %d %s", kMsgRecoverBucketXor, 1, "020", "1011", 1, 64, "127.0.0.1|");
      }));
  v.push_back(Make<MsgRecoverBucketsTranche>(
      kLayoutRecoverTranche,
      [](MsgRecoverBucketsTranche* m) {
        m->tag = 0, m->group = 1, m->parityCount = 2, W(dbEntities, "x"), W(dbFlags, "0011"), W(pbEntities, "x");
        W(pbFlags, "11"), W(spareEntities, "020021"), m->lostCount = 2, m->sliceSize = 64;
        W(spareAddresses, "a|b|");
      },
      [](char* o) {
        FormatMessage(o, "VEK %d %d %d %d %s %s %s %s %s %d %d %s", kMsgRecoverBucketsTranche, 0, 1, 2, "x", "0011", "x",
                      "11", "020021", 2, 64, "a|b|");
      }));
  v.push_back(Make<MsgRecordRangeOfParity>(
      kLayoutRecordRangePB,
      [](MsgRecordRangeOfParity* m) { m->first = 0, m->last = 9, m->tag = 3, m->entity = 40, W(address, "1.2.3.4"); },
      [](char* o) { FormatMessage(o, kFmtRecordRangePB, kMsgSendRecordRange, 0, 9, 3, 40, "1.2.3.4"); }));
  v.push_back(Make<MsgConfirmSpareParity>(
      kLayoutConfirmSpare, [](MsgConfirmSpareParity* m) { m->entity = 40, m->level = 1, m->group = 2; },
      [](char* o) { FormatMessage(o, "VEK %d %d %d %d", kMsgConfirmSpareParity, 40, 1, 2); }));
  v.push_back(Make<MsgMergeTransfer>(kLayoutMergeTransfer, [](MsgMergeTransfer* m) { m->bucket = 1, m->count = 2; },
                                     [](char* o) { FormatMessage(o, "VEK %d %d %d", kMsgMergeTransfer, 1, 2); }));
  v.push_back(Make<MsgReplayUpdateBuffer>(
      kLayoutReplayBuffer, [](MsgReplayUpdateBuffer* m) { m->position = 1, m->count = 2; },
      [](char* o) { FormatMessage(o, kFmtReplayUpdateBuffer, kMsgReplayUpdateBuffer, 1, 2); }));
  v.push_back(Make<MsgAutoRecovery>(
      kLayoutAutoRecovery, [](MsgAutoRecovery* m) { m->count = 4, W(entities, "1|2|"), W(addresses, "a|b|"); },
      [](char* o) { FormatMessage(o, "VEK %d %d %s %s", kMsgAutoRecovery, 4, "1|2|", "a|b|"); }));
  v.push_back(Make<MsgGroupLists>(
      kLayoutGroupLists,
      [](MsgGroupLists* m) {
        m->tag = 0, m->buckets = 8, m->parityCount = 2, W(dbEntities, "1|2|"), W(dbAddresses, "a|b|");
        W(pbEntities, "3|"), W(pbAddresses, "c|");
      },
      [](char* o) { FormatMessage(o, "VEK %d %d %d %d %s %s %s %s", kMsgGroupLists, 0, 8, 2, "1|2|", "a|b|", "3|", "c|"); }));
  for (int id : {int(kMsgInvitationNew), int(kMsgInvitationNew2), int(kMsgInvitationSpare)}) {
    v.push_back(Make<MsgInvitation>(
        kLayoutInvitation,
        [](MsgInvitation* m) { m->coordinator = 0, W(coordinatorAddress, "127.0.0.1"), m->offered = 44, m->group = 1; },
        [id](char* o) { FormatMessage(o, "VEK %d %d %s %d %d", id, 0, "127.0.0.1", 44, 1); }, id));
  }
  for (int id : {int(kMsgAcceptNew), int(kMsgAcceptNew2), int(kMsgAcceptSpare)}) {
    v.push_back(Make<MsgAcceptance>(
        "w15 d d", [](MsgAcceptance* m) { W(address, "127.0.0.1"), m->offered = 44, m->group = 1; },
        [id](char* o) { FormatMessage(o, kFmtAcceptance, id, "127.0.0.1", 44, 1); }, id));
  }
  v.push_back(Make<MsgStartAnswerFirst>(
      nullptr, [](MsgStartAnswerFirst* m) { m->entity = 40, m->asker = 3; },
      [](char* o) { FormatMessage(o, kFmtStartAnswerFirst, kMsgStartAnswer, 40, 3); }));
  v.push_back(Make<MsgStartAnswerLater>(
      nullptr, [](MsgStartAnswerLater* m) { W(origin, "fournis"), m->entity = 40; },
      [](char* o) { FormatMessage(o, kFmtStartAnswerLater, kMsgStartAnswer, 40, 0); }));
  v.push_back(Make<MsgPresenceAnswer>(
      "d d w1", [](MsgPresenceAnswer* m) { m->entity = 40, m->level = 1, W(mark, "p"); },
      [](char* o) { FormatMessage(o, kFmtPresenceAnswer, kMsgPresenceAnswer, 40, 1); }));
  v.push_back(Make<MsgParityCreated>(
      "w3 d d d w15",
      [](MsgParityCreated* m) { W(via, "TCP"), m->entity = 40, m->group = 1, m->level = 2, W(address, "1.2.3.4"); },
      [](char* o) { FormatMessage(o, kFmtParityCreated, kMsgParityCreated, 40, 1, 2, "1.2.3.4"); }));
  v.push_back(Make<MsgDataRecoveryDone>(
      nullptr,
      [](MsgDataRecoveryDone* m) {
        m->group = 3, m->records[0] = 10, m->records[1] = 0, m->recordsCount = 2;
      },
      [](char* o) { FormatMessage(o, "VEK %d %d %d %d", kMsgDataRecoveryDone, 3, 10, 0); }));
  v.push_back(Make<MsgParityRecoveryDone>(
      nullptr,
      [](MsgParityRecoveryDone* m) {
        m->tag = 1, W(dbEntities, "a"), W(dbFlags, "1111"), W(pbEntities, "b"), W(pbFlags, "10"), W(spareData, "---");
        W(spareParity, "050");
      },
      [](char* o) {
        FormatMessage(o, kFmtParityRecoveryDone, kMsgParityRecoveryDone, 1, "a", "1111", "b", "10", "---", "050");
      }));
  v.push_back(Make<MsgKeyBufferPrepared>(
      nullptr, [](MsgKeyBufferPrepared* m) { W(origin, "fournis"), m->count = 5, m->parts = 1, m->length = 300; },
      [](char* o) { FormatMessage(o, kFmtKeyBufferPrepared, kMsgKeyBufferPrepared, 5, 1, 300); }));
  v.push_back(Make<MsgOrderRefused>(
      kLayoutOrderRefused,
      [](MsgOrderRefused* m) {
        m->entity = 40, m->order = 31, m->group = 1, m->bucket = 5, m->key = 9, m->port = 6009, W(address, "1.2.3.4");
      },
      [](char* o) { FormatMessage(o, kFmtOrderRefused, kMsgOrderRefused, 40, 31, 1, 5, 9, 6009, "1.2.3.4"); }));
  v.push_back(Make<MsgContentsMark>(
      kLayoutContentsMark, [](MsgContentsMark* m) { m->bucket = 5, W(incarnation, "1767225600123"), m->number = 41; },
      [](char* o) { FormatMessage(o, kFmtContentsMark, kMsgContentsMark, 5, 1767225600123ull, 41); }));
  v.push_back(Make<MsgTailQuery>(
      kLayoutTailQuery, [](MsgTailQuery* m) { m->bucket = 3, m->entity = 40, W(address, "1.2.3.4"); },
      [](char* o) { FormatMessage(o, kFmtTailQuery, kMsgTailQuery, 3, 40, "1.2.3.4"); }));
  v.push_back(Make<MsgTailState>(
      kLayoutTailState,
      [](MsgTailState* m) { m->bucket = 3, W(incarnation, "18446744073709551615"), m->applied = 7, m->oldest = 2, m->entity = 40; },
      [](char* o) { FormatMessage(o, kFmtTailState, kMsgTailState, 3, 18446744073709551615ull, 7, 2, 40); }));
  v.push_back(Make<MsgTailPull>(
      kLayoutTailPull,
      [](MsgTailPull* m) { m->bucket = 3, W(incarnation, "1234567"), m->after = 5, m->entity = 40, W(address, "1.2.3.4"); },
      [](char* o) { FormatMessage(o, kFmtTailPull, kMsgTailPull, 3, 1234567ull, 5, 40, "1.2.3.4"); }));
  v.push_back(Make<MsgDbHello>(
      kLayoutDbHello, [](MsgDbHello* m) { m->entity = 10, W(address, "1.2.3.4"), m->bucket = -1, m->level = 0; },
      [](char* o) { FormatMessage(o, kFmtDbHello, kMsgDbHello, 10, "1.2.3.4", -1, 0); }));
  v.push_back(Make<MsgDbAssign>(kLayoutDbAssign, [](MsgDbAssign* m) { m->bucket = 3, m->level = 2; },
                                [](char* o) { FormatMessage(o, kFmtDbAssign, kMsgDbAssign, 3, 2); }));
  v.push_back(Make<MsgDbParityList>(
      kLayoutDbParityList, [](MsgDbParityList* m) { m->count = 0, W(entities, "NULL"), W(addresses, "NULL"); },
      [](char* o) { FormatMessage(o, kFmtDbParityList, kMsgDbParityList, 0, "NULL", "NULL"); }));
  v.push_back(Make<MsgDbBucketEntry>(
      kLayoutDbBucketEntry, [](MsgDbBucketEntry* m) { m->bucket = 3, m->entity = 13, W(address, "1.2.3.4"); },
      [](char* o) { FormatMessage(o, kFmtDbBucketEntry, kMsgDbBucketEntry, 3, 13, "1.2.3.4"); }));
  v.push_back(Make<MsgDbSplit>(
      kLayoutDbSplit, [](MsgDbSplit* m) { m->bucket = 3, m->entity = 13, W(address, "1.2.3.4"); },
      [](char* o) { FormatMessage(o, kFmtDbSplit, kMsgDbSplit, 3, 13, "1.2.3.4"); }));
  v.push_back(Make<MsgDbSplitDone>(
      kLayoutDbSplitDone, [](MsgDbSplitDone* m) { m->bucket = 1, m->level = 2, m->kept = 3, m->moved = 4; },
      [](char* o) { FormatMessage(o, kFmtDbSplitDone, kMsgDbSplitDone, 1, 2, 3, 4); }));
  v.push_back(Make<MsgDbOverflow>(kLayoutDbOverflow, [](MsgDbOverflow* m) { m->bucket = 1, m->records = 2; },
                                  [](char* o) { FormatMessage(o, kFmtDbOverflow, kMsgDbOverflow, 1, 2); }));
  v.push_back(Make<MsgDbStatusQuery>(kLayoutDbStatusQuery, [](MsgDbStatusQuery* m) { m->tag = 7; },
                                     [](char* o) { FormatMessage(o, kFmtDbStatusQuery, kMsgDbStatusQuery, 7); }));
  v.push_back(Make<MsgDbStatus>(
      kLayoutDbStatus,
      [](MsgDbStatus* m) { m->tag = 7, m->entity = 10, m->bucket = 1, m->level = 2, m->records = 3, m->highestRank = 4; },
      [](char* o) { FormatMessage(o, kFmtDbStatus, kMsgDbStatus, 7, 10, 1, 2, 3, 4); }));
  v.push_back(Make<MsgSliceRead>(kLayoutSliceRead, [](MsgSliceRead* m) { m->first = 40; },
                                 [](char* o) { FormatMessage(o, kFmtSliceRead, kMsgSliceRead, 40); }));
  v.push_back(Make<MsgDeliveryConfirm>(kLayoutDeliveryConfirm,
                                       [](MsgDeliveryConfirm* m) { m->stream = 1, m->applied = 2; },
                                       [](char* o) { FormatMessage(o, kFmtDeliveryConfirm, kMsgDeliveryConfirm, 1, 2); }));
  return v;
}
}  // namespace

TEST(ProtocolTable, EveryRowFormatsAsTheOldFormatParsesBackAndHasTheOldLayout) {
  std::vector<Case> cases = Cases();
  int rowsCovered = 0;
  for (int i = 0; i < kMessageRowCount; ++i) {
    bool found = false;
    for (const Case& c : cases) found = found || strcmp(c.name, kMessageRows[i].name) == 0;
    EXPECT_TRUE(found) << "no case for row " << kMessageRows[i].name;
    rowsCovered += found;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char before[kMessageSize], after[kMessageSize];
    c.oldFormat(before);
    ASSERT_GT(c.format(after), 0);
    EXPECT_EQ(0, memcmp(before, after, kMessageSize)) << "old: " << before << "\nnew: " << after;
    EXPECT_TRUE(c.again(after));
    if (c.oldLayout != nullptr) {
      EXPECT_EQ(Normal(c.oldLayout), LayoutOf(c.fields));
      MessageFields f;
      EXPECT_TRUE(ReadFields(after, c.oldLayout, &f)) << f.why;
    }
  }
}

// The faults the old reader reported, reported the same: the console lines that name them stay.
TEST(ProtocolTable, MalformedMessagesFailAsTheOldReaderDid) {
  struct Bad {
    const char* text;
  } cases[] = {
      {""},
      {"VEK"},
      {"VEK x 1 2 3 w 4 5 1.2.3.4"},
      {"VEK 24 1 2 3"},
      {"VEK 24 1 2 3 0 40 1.2.3.4.5.6.7.8.9 50"},
      {"VEK 24 1 2 3 0 forty 1.2.3.4 50"},
      {"VEK 24 1 2 3 0 40 1.2.3.4 99999999999"},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.text);
    char msg[kMessageSize] = {};
    strcpy(msg, b.text);
    MessageFields f;
    MsgParityDelta m;
    ParseStatus st;
    EXPECT_FALSE(ReadFields(msg, kLayoutParityDelta, &f));
    EXPECT_FALSE(Parse(msg, &m, &st));
    EXPECT_STREQ(f.why, st.why);
    EXPECT_EQ(f.count, st.count);
  }
}

TEST(ProtocolTable, PartialReadsKeepWhatCameAndListsStopAtTheirEnd) {
  char msg[kMessageSize] = "VEK 11 0 -1 7 3 2";  // an acknowledgement without its image fields
  MsgAckAdjust a;
  ParseStatus st;
  EXPECT_FALSE(Parse(msg, &a, &st));
  EXPECT_EQ(5, st.count);
  EXPECT_EQ(7, a.key);
  EXPECT_EQ(2, a.zone);

  char done[kMessageSize] = "VEK 98 2 10 11 x 12";
  MsgDataRecoveryDone d;
  ASSERT_TRUE(Parse(done, &d));
  EXPECT_EQ(2, d.group);
  ASSERT_EQ(2, d.recordsCount);
  EXPECT_EQ(11, d.records[1]);

  char table[kMessageSize] = "VEK 92 2 0 4 1.2.3.4|";
  MsgAddressingTable t;
  ASSERT_TRUE(Parse(table, &t, &st));
  EXPECT_EQ(10, st.end);  // the entries start after the fields

  MsgParityDelta p;
  char far[kMessageSize] = "VEK 24 1 2 3 0 40 1.2.3.4 350";
  ASSERT_TRUE(Parse(far, &p));
  EXPECT_FALSE(PayloadFits(p.deltaOffset));
}

TEST(ProtocolTable, RankTokensOfTheMessagesOfOneRank) {
  EXPECT_EQ(3, RankToken<MsgParityInsert>());
  EXPECT_EQ(2, RankToken<MsgParityDelta>());
  EXPECT_EQ(2, RankToken<MsgParityDelete>());
  EXPECT_EQ(6, RankToken<MsgRebuiltParityRecord>());
  EXPECT_EQ(-1, RankToken<MsgRecordAnswer>());
}

TEST(ProtocolTable, FormatRefusesWhatDoesNotFit) {
  MsgRebuiltParityRecord m;
  std::string longWord(399, '7');
  SetWord(m.parity, 399, longWord.c_str());
  char out[kMessageSize];
  EXPECT_EQ(0, Format(m, out));
  for (char c : out) ASSERT_EQ(0, c);
}
