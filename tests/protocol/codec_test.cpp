// The wire bytes of every message, pinned: each row's sample formats to its
// golden datagram byte for byte (the rest of the 400 bytes zero), parses back
// to the same structure, and every row of the table has its golden case. The
// goldens are the texts the programs have always sent; a change to one is a
// change of the protocol.
#include "protocol/codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "protocol/bulk.h"
#include "wire/delivery.h"

namespace {
// A structure on zeroed storage: two of them compare byte for byte, their
// padding included.
template <class M>
struct Zeroed {
  // Raw bytes carry no alignment of their own, and placement new needs storage aligned for M.
  alignas(M) unsigned char bytes[sizeof(M)];
  M* m;
  // The order matters: clearing after the construction would wipe the defaults M's own
  // initialisers set. m points into this object's bytes, so a copy of a Zeroed would still point
  // at the first one's storage.
  Zeroed() {
    memset(bytes, 0, sizeof bytes);
    m = new (bytes) M;
  }
};

// Yields the payload pattern 1, 8, 15 and so on, each byte wrapping at 256. The buffer is static,
// so the pointer stays valid after the return, and each call refills it with the same values; the
// golden text and the sample therefore hold equal payloads.
const uint8_t* Delta() {
  static uint8_t d[kRecordSize];
  for (int i = 0; i < kRecordSize; ++i) d[i] = uint8_t(i * 7 + 1);
  return d;
}

// One row's sample with its message type erased. The closures keep M to themselves, so one vector
// can hold all the structures and one loop can check them.
struct Case {
  const char* name;
  std::string golden;  // the 400 bytes the row's sample is
  std::function<int(char*)> format;
  std::function<bool(const char*)> roundTrip;  // Parse(golden) is the sample
};

// Builds the golden datagram at once, but the sample only when a closure runs. The text is copied
// into golden, so it may be a temporary; prefix is kept as a bare pointer and must outlive the
// Case, which string literals do.
template <class M>
Case Build(const char* text, bool payload, std::function<void(M*)> fill, int id, const char* prefix) {
  Case c;
  c.name = M::kName;
  c.golden.assign(kMessageSize, '\0');
  // Replaces as many characters as it inserts, so golden keeps its full size and the bytes behind
  // the text stay zero.
  c.golden.replace(0, strlen(text), text);
  // The length is given explicitly because the pattern is binary and may contain a zero byte.
  if (payload) c.golden.replace(strlen(text), kRecordSize, reinterpret_cast<const char*>(Delta()), kRecordSize);
  c.format = [fill, id, prefix](char* out) {
    Zeroed<M> s;
    fill(s.m);
    return Format(*s.m, out, id, prefix);
  };
  c.roundTrip = [fill](const char* bytes) {
    Zeroed<M> want, got;
    fill(want.m);
    ParseStatus st;
    // Compares the whole storage, so a field that the sample leaves alone must also keep its
    // default through Parse.
    return Parse(bytes, got.m, &st) && memcmp(want.bytes, got.bytes, sizeof want.bytes) == 0;
  };
  return c;
}
// The defaults suit a message sent under its own id and the common prefix. The id comes before the
// prefix, so a row with a client's prefix has to name its id too; a structure used under several
// ids passes each one here.
template <class M>
Case Make(const char* text, std::function<void(M*)> fill, int id = M::kId, const char* prefix = kPrefix) {
  return Build<M>(text, false, fill, id, prefix);
}
// A message whose text ends in the payload's offset: the record's field Delta()
// right behind it.
template <class M>
Case MakeWithPayload(const char* text, std::function<void(M*)> fill) {
  // The text must end in a blank, since the payload is laid at strlen(text), directly behind it.
  return Build<M>(text, true, fill, M::kId, kPrefix);
}

// The room is the array's size less one, kept for the terminator. The field must be a real array,
// because sizeof a pointer would give the wrong room, and the structure's pointer must be called
// m, as it is in each lambda below.
#define W(field, text) SetWord(m->field, sizeof m->field - 1, text)

// The order of the rows is free: the table test finds them by name and checks each on its own. A
// new row in the table needs a case here, or that test reports its name.
std::vector<Case> Cases() {
  const char* cp = "CLT";  // a client's own prefix
  std::vector<Case> v;
  // A message without fields is just prefix and id, so the fill has nothing to set.
  v.push_back(Make<MsgPrintContents>(
      "CLT 1", [](MsgPrintContents*) {}, kMsgPrintContents, cp));
  v.push_back(Make<MsgClientInsert>(
      "CLT 2 0 -1 5 20 1234 some-data Tflag 3 6003 127.0.0.1",
      [](MsgClientInsert* m) {
        m->forwards = 0, m->seen = -1, m->addressed = 5, m->reserved = 20, m->key = 1234;
        W(data, "some-data"), W(flag, "Tflag"), m->zone = 3, m->port = 6003, W(address, "127.0.0.1");
      },
      kMsgClientInsert, cp));
  // The negative key shows that the sign travels as part of the number.
  v.push_back(Make<MsgClientUpdate>(
      "CLT 3 1 2 5 20 -7 d 1 9 6003 10.0.0.2",
      [](MsgClientUpdate* m) {
        m->forwards = 1, m->seen = 2, m->addressed = 5, m->reserved = 20, m->key = -7;
        W(data, "d"), m->ack = 1, m->zone = 9, m->port = 6003, W(address, "10.0.0.2");
      },
      kMsgClientUpdate, cp));
  v.push_back(Make<MsgClientSearch>(
      "CLT 4 0 -1 3 20 8 7 1.2.3.4",
      [](MsgClientSearch* m) {
        m->forwards = 0, m->seen = -1, m->addressed = 3, m->reserved = 20, m->key = 8, m->port = 7,
        W(address, "1.2.3.4");
      },
      kMsgClientSearch, cp));
  v.push_back(Make<MsgClientDelete>(
      "CLT 5 0 -1 3 20 8 F 7 1.2.3.4",
      [](MsgClientDelete* m) {
        m->forwards = 0, m->seen = -1, m->addressed = 3, m->reserved = 20, m->key = 8, W(flag, "F"), m->port = 7;
        W(address, "1.2.3.4");
      },
      kMsgClientDelete, cp));
  v.push_back(Make<MsgPossibleFailure>(
      "CLT 6 1 5 99 6006 1.1.1.1",
      [](MsgPossibleFailure* m) { m->group = 1, m->bucket = 5, m->key = 99, m->port = 6006, W(address, "1.1.1.1"); },
      kMsgPossibleFailure, cp));
  // Shares id 6 with the row above and differs by one closing word, the mark. The id alone does
  // not tell the two apart, so the case names kMsgPossibleFailure while the structure stays its
  // own.
  v.push_back(Make<MsgKnownLossAlert>(
      "CLT 6 1 5 99 6006 1.1.1.1 L",
      [](MsgKnownLossAlert* m) {
        m->group = 1, m->bucket = 5, m->key = 99, m->port = 6006, W(address, "1.1.1.1"), W(mark, kLostMark);
      },
      kMsgPossibleFailure, cp));
  v.push_back(Make<MsgParityAppend>(
      "CLT 8 2", [](MsgParityAppend* m) { m->group = 2; }, kMsgParityAppend, cp));
  v.push_back(Make<MsgTimingRecovery>(
      "CLT 57 0 2 50 6009 9.9.9.9",
      [](MsgTimingRecovery* m) { m->group = 0, m->bucket = 2, m->records = 50, m->port = 6009, W(address, "9.9.9.9"); },
      kMsgTimingRecovery, cp));
  v.push_back(Make<MsgBucketRecovery>(
      "CLT 70 1 20 6009 9.9.9.9",
      [](MsgBucketRecovery* m) { m->group = 1, m->records = 20, m->port = 6009, W(address, "9.9.9.9"); },
      kMsgBucketRecovery, cp));
  v.push_back(Make<MsgGroupAndIteration>(
      "CLT 93 1 20", [](MsgGroupAndIteration* m) { m->group = 1, m->records = 20; }, kMsgGroupAndIteration, cp));
  v.push_back(Make<MsgClientRegistration>(
      "CLT 83 6010 127.0.0.1", [](MsgClientRegistration* m) { m->port = 6010, W(address, "127.0.0.1"); },
      kMsgClientRegistration, cp));
  v.push_back(Make<MsgAvailabilityLevel>(
      "CLT 85 3", [](MsgAvailabilityLevel* m) { m->level = 3; }, kMsgAvailabilityLevel, cp));
  v.push_back(Make<MsgRefreshTable>(
      "CLT 91 6010 127.0.0.1", [](MsgRefreshTable* m) { m->port = 6010, W(address, "127.0.0.1"); }, kMsgRefreshTable,
      cp));
  // From here on the rows use the default id and prefix, unless an id is passed. Id 10 has a
  // second layout further down, MsgServerMovedParity, which begins with a word instead of a
  // number.
  v.push_back(Make<MsgServerMovedClient>("VEK 10 3 17", [](MsgServerMovedClient* m) { m->lost = 3, m->spare = 17; }));
  // The seven numbers all differ, so two fields swapped in the row would change the text. The key
  // stands third here, before the address count, whereas the client requests above put it fifth.
  v.push_back(Make<MsgAckAdjust>("VEK 11 1 2 3 4 5 6 7 127.0.0.1", [](MsgAckAdjust* m) {
    m->forwards = 1, m->seen = 2, m->key = 3, m->addressed = 4, m->zone = 5, m->bucket = 6, m->entity = 7;
    W(address, "127.0.0.1");
  }));
  v.push_back(Make<MsgSearchReply>("VEK 12 NotFound 2 3 4 5 0 1.2.3.4", [](MsgSearchReply* m) {
    W(data, "NotFound"), m->level = 2, m->key = 3, m->bucket = 4, m->entity = 5, m->forwards = 0, W(address, "1.2.3.4");
  }));
  v.push_back(Make<MsgReleaseZone>("VEK 77 3 4", [](MsgReleaseZone* m) { m->key = 3, m->zone = 4; }));
  v.push_back(Make<MsgRegistrationDone>("VEK 84 30", [](MsgRegistrationDone* m) { m->entity = 30; }));
  v.push_back(Make<MsgAddressingTable>("VEK 92 8 0", [](MsgAddressingTable* m) { m->count = 8, m->first = 0; }));
  // Id 44 also belongs to MsgSendSliceOfData below, and both carry four numbers. Nothing in the
  // bytes separates them; the type handed to Parse decides what the numbers mean.
  v.push_back(Make<MsgAvailability>(
      "VEK 44 1 4 2 2", [](MsgAvailability* m) { m->group = 1, m->data = 4, m->parity = 2, m->level = 2; }));
  v.push_back(
      Make<MsgRecoveredRecord>("VEK 52 5 NotFound", [](MsgRecoveredRecord* m) { m->key = 5, W(data, "NotFound"); }));
  v.push_back(Make<MsgTimedRunEnd>("VEK 59 5 6", [](MsgTimedRunEnd* m) { m->first = 5, m->count = 6; }));
  // The two closing zeros are set by no assignment in the sample, yet they are part of the pinned
  // bytes.
  v.push_back(Make<MsgParityInsert>(
      "VEK 23 2 17 99 abc 0 0", [](MsgParityInsert* m) { m->bucket = 2, m->rank = 17, m->key = 99, W(data, "abc"); }));
  // The number 29 counts the text up to the end of the address. The blank, the two digits and
  // another blank follow, so the payload itself starts at byte 33, which is strlen of this text.
  v.push_back(MakeWithPayload<MsgParityDelta>("VEK 24 17 99 2 0 40 127.0.0.1 29 ", [](MsgParityDelta* m) {
    m->rank = 17, m->key = 99, m->bucket = 2, m->ack = 0, m->entity = 40, W(address, "127.0.0.1");
    memcpy(m->delta, Delta(), kRecordSize);
    m->deltaOffset = 29;  // what the reader finds there (Format writes the offset itself)
  }));
  // Unlike the insert, this layout puts rank and key ahead of the bucket, so the rank's position
  // has to be taken per message type.
  v.push_back(Make<MsgParityDelete>("VEK 26 17 99 2 abc 16", [](MsgParityDelete* m) {
    m->rank = 17, m->key = 99, m->bucket = 2, W(data, "abc"), m->highestRank = 16;
  }));
  v.push_back(Make<MsgRecordAnswer>(
      "VEK 17 2 1 9 xyz", [](MsgRecordAnswer* m) { m->bucket = 2, m->slot = 1, m->key = 9, W(data, "xyz"); }));
  v.push_back(Make<MsgCreationValue>("VEK 21 2 7", [](MsgCreationValue* m) { m->bucket = 2, m->value = 7; }));
  v.push_back(Make<MsgCreationRecord>(
      "VEK 37 2 r 3 4", [](MsgCreationRecord* m) { m->bucket = 2, W(data, "r"), m->key = 3, m->rank = 4; }));
  // Id 16 is used twice: here with three numbers, and in MsgAskParitySymbols with an address
  // behind them.
  v.push_back(
      Make<MsgAskRecordOfData>("VEK 16 1 2 3", [](MsgAskRecordOfData* m) { m->asker = 1, m->slot = 2, m->key = 3; }));
  v.push_back(Make<MsgSendWholeContents>(
      "VEK 18 40 1 1.2.3.4", [](MsgSendWholeContents* m) { m->entity = 40, m->level = 1, W(address, "1.2.3.4"); }));
  v.push_back(Make<MsgSendSliceOfData>(
      "VEK 44 0 99 4 1", [](MsgSendSliceOfData* m) { m->first = 0, m->last = 99, m->number = 4, m->index = 1; }));
  // Id 48 has two layouts. This one has an address as its second field, the next has a plain
  // number there and ends.
  v.push_back(Make<MsgParityInPlaceWhole>("VEK 48 40 1.2.3.4 1 0", [](MsgParityInPlaceWhole* m) {
    m->entity = 40, W(address, "1.2.3.4"), m->level = 1, m->autoRecovery = 0;
  }));
  v.push_back(
      Make<MsgParityInPlaceSliced>("VEK 48 40 2", [](MsgParityInPlaceSliced* m) { m->entity = 40, m->index = 2; }));
  v.push_back(Make<MsgRebuiltDataRecord>("VEK 50 fournis 12 40 5 rec T 0 7", [](MsgRebuiltDataRecord* m) {
    W(origin, "fournis"), m->spare = 12, m->entity = 40, m->key = 5, W(data, "rec"), W(mark, "T"), m->slice = 0;
    m->reported = 7;
  }));
  // Id 73 serves data and parity alike: both begin with first and last, then this one gives asker
  // and slot, while MsgRecordRangeOfParity gives tag, entity and address.
  v.push_back(Make<MsgRecordRangeOfData>(
      "VEK 73 0 9 40 1", [](MsgRecordRangeOfData* m) { m->first = 0, m->last = 9, m->asker = 40, m->slot = 1; }));
  v.push_back(Make<MsgAckUpdate>("VEK 76 -3", [](MsgAckUpdate* m) { m->key = -3; }));
  v.push_back(Make<MsgServerMovedParity>("VEK 10 x 1 2 3 4", [](MsgServerMovedParity* m) {
    W(origin, "x"), m->first = 1, m->second = 2, m->from = 3, m->to = 4;
  }));
  // A list is a single word: each entry is closed by a bar, the last one included, and no blank
  // may stand inside, because a blank ends the word. The 0 after PB is not set by the sample.
  v.push_back(Make<MsgConfirmNewParity>("VEK 13 PB 0 40 1 2 8 0 4|5|6|7| a|b|c|d|", [](MsgConfirmNewParity* m) {
    W(origin, "PB"), m->entity = 40, m->group = 1, m->level = 2, m->buckets = 8, m->sliceSize = 0;
    W(entities, "4|5|6|7|"), W(addresses, "a|b|c|d|");
  }));
  // Same id and leading fields as the row above, but the single word NULL takes the place of both
  // lists, and no address word follows.
  v.push_back(Make<MsgConfirmNewParityBare>("VEK 13 PB 0 40 1 2 8 0 NULL", [](MsgConfirmNewParityBare* m) {
    W(origin, "PB"), m->entity = 40, m->group = 1, m->level = 2, m->buckets = 8, m->sliceSize = 0, W(entities, "NULL");
  }));
  v.push_back(Make<MsgAskParitySymbols>("VEK 16 40 5 6 1.2.3.4", [](MsgAskParitySymbols* m) {
    m->entity = 40, m->slot = 5, m->rank = 6, W(address, "1.2.3.4");
  }));
  v.push_back(Make<MsgStart>("VEK 22 0 1 2 3 4", [](MsgStart* m) {
    m->reserved = 0, m->entity = 1, m->group = 2, m->level = 3, m->extra = 4;
  }));
  // The entity word packs three characters per position, one flag for each: 010, 011, ---, 013
  // against 1101. The third position has flag 0 and dashes, which keep the later entries in their
  // places.
  v.push_back(Make<MsgRecoverXorRanks>("VEK 25 0 010011---013 1101 20", [](MsgRecoverXorRanks* m) {
    m->tag = 0, W(dbEntities, "010011---013"), W(dbFlags, "1101"), m->spareEntity = 20;
  }));
  v.push_back(
      Make<MsgPresenceQuery>("VEK 28 0 coordinator", [](MsgPresenceQuery* m) { m->tag = 0, W(asker, "coordinator"); }));
  // A bare x beside four flags still has to round-trip: the codec carries both as words and does
  // not check that their lengths agree.
  v.push_back(Make<MsgRecoverRecordRS>("VEK 31 0 2 x 1011 x 11 1 9 6009 1.2.3.4", [](MsgRecoverRecordRS* m) {
    m->tag = 0, m->parityCount = 2, W(dbEntities, "x"), W(dbFlags, "1011"), W(pbEntities, "x"), W(pbFlags, "11");
    m->bucket = 1, m->key = 9, m->port = 6009, W(address, "1.2.3.4");
  }));
  // After the id the text equals that of the row above; the numbers 1 and 9 land in first and
  // count instead of bucket and key.
  v.push_back(Make<MsgTimedRecoverRS>("VEK 58 0 2 x 1011 x 11 1 9 6009 1.2.3.4", [](MsgTimedRecoverRS* m) {
    m->tag = 0, m->parityCount = 2, W(dbEntities, "x"), W(dbFlags, "1011"), W(pbEntities, "x"), W(pbFlags, "11");
    m->first = 1, m->count = 9, m->port = 6009, W(address, "1.2.3.4");
  }));
  // Here the parity flags are 10, yet the second group, 041, is still written out. With no data
  // spare the word is ---, so the field after it keeps its position.
  v.push_back(Make<MsgRecoverParityBuckets>(
      "VEK 32 c 1 2 UDP 3 2 010011012013 1111 040041 10 --- 050", [](MsgRecoverParityBuckets* m) {
        W(origin, "c"), m->first = 1, m->second = 2, W(via, "UDP"), m->tag = 3, m->parityCount = 2;
        W(dbEntities, "010011012013"), W(dbFlags, "1111"), W(pbEntities, "040041"), W(pbFlags, "10");
        W(spareData, "---"), W(spareParity, "050");
      }));
  v.push_back(
      Make<MsgRebuiltParityRecord>("VEK 35 fournis 40 50 UDP 3 00001000020 1|2|", [](MsgRebuiltParityRecord* m) {
        W(origin, "fournis"), m->entity = 40, m->spare = 50, W(via, "UDP"), m->rank = 3, W(parity, "00001000020");
        W(keys, "1|2|");
      }));
  // Differs from the row above by one extra blank before UDP, under the same id 35. That blank
  // belongs to the pinned bytes, so tidying it away would change the message.
  v.push_back(Make<MsgRebuiltParityRecordWithData>(
      "VEK 35 fournis 40 50  UDP 3 00001000020 1|2|", [](MsgRebuiltParityRecordWithData* m) {
        W(origin, "fournis"), m->entity = 40, m->spare = 50, W(via, "UDP"), m->rank = 3, W(parity, "00001000020");
        W(keys, "1|2|");
      }));
  // The numbers travel as words to keep their leading zeros; as integers they would be written 3
  // and 17.
  v.push_back(Make<MsgServersMoved>("VEK 40 1 003 017",
                                    [](MsgServersMoved* m) { m->count = 1, W(from, "003"), W(to, "017"); }));
  v.push_back(Make<MsgTimedSearch>("VEK 53 1 2", [](MsgTimedSearch* m) { m->first = 1, m->count = 2; }));
  // As in MsgParityDelta, the number measures the text before it: 15 bytes up to the end of 600,
  // while the payload begins at byte 19.
  v.push_back(MakeWithPayload<MsgParityFieldAnswer>("VEK 60 40 5 600 15 ", [](MsgParityFieldAnswer* m) {
    m->entity = 40, m->slot = 5, m->rank = 600;
    memcpy(m->data, Delta(), kRecordSize);
    m->dataOffset = 15;
  }));
  v.push_back(Make<MsgRecoverRecordXor>("VEK 61 0 x 1011 1 9 6009 1.2.3.4", [](MsgRecoverRecordXor* m) {
    m->tag = 0, W(dbEntities, "x"), W(dbFlags, "1011"), m->bucket = 1, m->key = 9, m->port = 6009;
    W(address, "1.2.3.4");
  }));
  v.push_back(Make<MsgTimedRecoverXor>("VEK 62 0 x 1011 1 9 6009 1.2.3.4", [](MsgTimedRecoverXor* m) {
    m->tag = 0, W(dbEntities, "x"), W(dbFlags, "1011"), m->first = 1, m->count = 9, m->port = 6009;
    W(address, "1.2.3.4");
  }));
  v.push_back(Make<MsgPrepareKeyBuffer>("VEK 65 fournis 40 0 2", [](MsgPrepareKeyBuffer* m) {
    W(origin, "fournis"), m->requester = 40, m->reserved = 0, m->bucket = 2;
  }));
  // A list with a single entry still ends in its bar.
  v.push_back(Make<MsgRecoverBucketXor>("VEK 71 1 020 1011 1 64 127.0.0.1|", [](MsgRecoverBucketXor* m) {
    m->group = 1, W(spareEntities, "020"), W(dbFlags, "1011"), m->position = 1, m->sliceSize = 64;
    W(spareAddresses, "127.0.0.1|");
  }));
  // The parts of this sample agree with one another: flags 0011 mark two positions with 0, the
  // spares 020 and 021 are two, lostCount is 2 and two addresses follow.
  v.push_back(
      Make<MsgRecoverBucketsTranche>("VEK 72 0 1 2 x 0011 x 11 020021 2 64 a|b|", [](MsgRecoverBucketsTranche* m) {
        m->tag = 0, m->group = 1, m->parityCount = 2, W(dbEntities, "x"), W(dbFlags, "0011"), W(pbEntities, "x");
        W(pbFlags, "11"), W(spareEntities, "020021"), m->lostCount = 2, m->sliceSize = 64;
        W(spareAddresses, "a|b|");
      }));
  v.push_back(Make<MsgRecordRangeOfParity>("VEK 73 0 9 3 40 1.2.3.4", [](MsgRecordRangeOfParity* m) {
    m->first = 0, m->last = 9, m->tag = 3, m->entity = 40, W(address, "1.2.3.4");
  }));
  v.push_back(Make<MsgConfirmSpareParity>(
      "VEK 81 40 1 2", [](MsgConfirmSpareParity* m) { m->entity = 40, m->level = 1, m->group = 2; }));
  v.push_back(Make<MsgMergeTransfer>("VEK 89 1 2", [](MsgMergeTransfer* m) { m->bucket = 1, m->count = 2; }));
  v.push_back(
      Make<MsgReplayUpdateBuffer>("VEK 90 1 2", [](MsgReplayUpdateBuffer* m) { m->position = 1, m->count = 2; }));
  // The count is carried as a plain number: 4 stands beside lists of two entries and must come
  // back as 4.
  v.push_back(Make<MsgAutoRecovery>(
      "VEK 96 4 1|2| a|b|", [](MsgAutoRecovery* m) { m->count = 4, W(entities, "1|2|"), W(addresses, "a|b|"); }));
  v.push_back(Make<MsgGroupLists>("VEK 97 0 8 2 1|2| a|b| 3| c|", [](MsgGroupLists* m) {
    m->tag = 0, m->buckets = 8, m->parityCount = 2, W(dbEntities, "1|2|"), W(dbAddresses, "a|b|");
    W(pbEntities, "3|"), W(pbAddresses, "c|");
  }));
  // Id 47 has two layouts, told apart by what follows it: a number here, a word in the next row,
  // whose closing 0 the sample does not set.
  v.push_back(Make<MsgStartAnswerFirst>("VEK 47 40 3", [](MsgStartAnswerFirst* m) { m->entity = 40, m->asker = 3; }));
  v.push_back(Make<MsgStartAnswerLater>("VEK 47 fournis 40 0",
                                        [](MsgStartAnswerLater* m) { W(origin, "fournis"), m->entity = 40; }));
  v.push_back(Make<MsgPresenceAnswer>("VEK 33 40 1 p",
                                      [](MsgPresenceAnswer* m) { m->entity = 40, m->level = 1, W(mark, "p"); }));
  v.push_back(Make<MsgParityCreated>("VEK 45 TCP 40 1 2 1.2.3.4", [](MsgParityCreated* m) {
    W(via, "TCP"), m->entity = 40, m->group = 1, m->level = 2, W(address, "1.2.3.4");
  }));
  // The records form a list of open length at the end of the message. recordsCount says how many
  // are there, so the closing 0 is an entry and not an end mark.
  v.push_back(Make<MsgDataRecoveryDone>("VEK 98 3 10 0", [](MsgDataRecoveryDone* m) {
    m->group = 3, m->records[0] = 10, m->records[1] = 0, m->recordsCount = 2;
  }));
  v.push_back(Make<MsgParityRecoveryDone>("VEK 51 1 a 1111 b 10 --- 050", [](MsgParityRecoveryDone* m) {
    m->tag = 1, W(dbEntities, "a"), W(dbFlags, "1111"), W(pbEntities, "b"), W(pbFlags, "10"), W(spareData, "---");
    W(spareParity, "050");
  }));
  v.push_back(Make<MsgKeyBufferPrepared>("VEK 66 fournis 5 1 300", [](MsgKeyBufferPrepared* m) {
    W(origin, "fournis"), m->count = 5, m->parts = 1, m->length = 300;
  }));
  v.push_back(Make<MsgOrderRefused>("VEK 120 40 31 1 5 9 6009 1.2.3.4", [](MsgOrderRefused* m) {
    m->entity = 40, m->order = 31, m->group = 1, m->bucket = 5, m->key = 9, m->port = 6009, W(address, "1.2.3.4");
  }));
  // The incarnation is kept as a word because its value does not fit in the 32 bits of the numeric
  // fields.
  v.push_back(Make<MsgContentsMark>("VEK 125 5 1767225600123 41", [](MsgContentsMark* m) {
    m->bucket = 5, W(incarnation, "1767225600123"), m->number = 41;
  }));
  v.push_back(Make<MsgTailQuery>("VEK 121 3 40 1.2.3.4",
                                 [](MsgTailQuery* m) { m->bucket = 3, m->entity = 40, W(address, "1.2.3.4"); }));
  // This is the largest unsigned 64-bit value, 20 digits, so the sample also shows that the word
  // has room for the longest such number.
  v.push_back(Make<MsgTailState>("VEK 122 3 18446744073709551615 7 2 40", [](MsgTailState* m) {
    m->bucket = 3, W(incarnation, "18446744073709551615"), m->applied = 7, m->oldest = 2, m->entity = 40;
  }));
  v.push_back(Make<MsgTailPull>("VEK 123 3 1234567 5 40 1.2.3.4", [](MsgTailPull* m) {
    m->bucket = 3, W(incarnation, "1234567"), m->after = 5, m->entity = 40, W(address, "1.2.3.4");
  }));
  // A bucket of -1 is a legal value on the wire, so readers of this field must allow for a
  // negative number.
  v.push_back(Make<MsgDbHello>("VEK 110 10 1.2.3.4 -1 0", [](MsgDbHello* m) {
    m->entity = 10, W(address, "1.2.3.4"), m->bucket = -1, m->level = 0;
  }));
  v.push_back(Make<MsgDbAssign>("VEK 111 3 2", [](MsgDbAssign* m) { m->bucket = 3, m->level = 2; }));
  // Empty lists are sent as the word NULL. An empty word would leave nothing between the blanks,
  // and the fields after it would shift.
  v.push_back(Make<MsgDbParityList>(
      "VEK 112 0 NULL NULL", [](MsgDbParityList* m) { m->count = 0, W(entities, "NULL"), W(addresses, "NULL"); }));
  v.push_back(Make<MsgDbBucketEntry>(
      "VEK 113 3 13 1.2.3.4", [](MsgDbBucketEntry* m) { m->bucket = 3, m->entity = 13, W(address, "1.2.3.4"); }));
  v.push_back(Make<MsgDbSplit>("VEK 114 3 13 1.2.3.4",
                               [](MsgDbSplit* m) { m->bucket = 3, m->entity = 13, W(address, "1.2.3.4"); }));
  v.push_back(Make<MsgDbSplitDone>("VEK 115 1 2 3 4",
                                   [](MsgDbSplitDone* m) { m->bucket = 1, m->level = 2, m->kept = 3, m->moved = 4; }));
  v.push_back(Make<MsgDbOverflow>("VEK 116 1 2", [](MsgDbOverflow* m) { m->bucket = 1, m->records = 2; }));
  v.push_back(Make<MsgDbStatusQuery>("VEK 117 7", [](MsgDbStatusQuery* m) { m->tag = 7; }));
  v.push_back(Make<MsgDbStatus>("VEK 118 7 10 1 2 3 4", [](MsgDbStatus* m) {
    m->tag = 7, m->entity = 10, m->bucket = 1, m->level = 2, m->records = 3, m->highestRank = 4;
  }));
  v.push_back(Make<MsgSliceRead>("VEK 124 40", [](MsgSliceRead* m) { m->first = 40; }));
  v.push_back(Make<MsgDeliveryConfirm>("VEK 119 1 2", [](MsgDeliveryConfirm* m) { m->stream = 1, m->applied = 2; }));
  // One structure is sent under three ids, so each id gets its own case, all with the same name.
  // The text is local to the loop, which is fine because Build copies it before returning.
  for (int id : {int(kMsgInvitationNew), int(kMsgInvitationNew2), int(kMsgInvitationSpare)}) {
    std::string text = "VEK " + std::to_string(id) + " 0 127.0.0.1 44 1";
    v.push_back(Make<MsgInvitation>(
        text.c_str(),
        [](MsgInvitation* m) { m->coordinator = 0, W(coordinatorAddress, "127.0.0.1"), m->offered = 44, m->group = 1; },
        id));
  }
  // The same scheme as the invitations, without the leading coordinator number.
  for (int id : {int(kMsgAcceptNew), int(kMsgAcceptNew2), int(kMsgAcceptSpare)}) {
    std::string text = "VEK " + std::to_string(id) + " 127.0.0.1 44 1";
    v.push_back(Make<MsgAcceptance>(
        text.c_str(), [](MsgAcceptance* m) { W(address, "127.0.0.1"), m->offered = 44, m->group = 1; }, id));
  }
  return v;
}
}  // namespace

TEST(ProtocolTable, EveryRowFormatsToItsGoldenBytesAndParsesBackToItsSample) {
  std::vector<Case> cases = Cases();
  for (int i = 0; i < kMessageRowCount; ++i) {
    bool found = false;
    // Rows are matched by name and not by id, since several rows share an id.
    for (const Case& c : cases) found = found || strcmp(c.name, kMessageRows[i].name) == 0;
    EXPECT_TRUE(found) << "no golden datagram for row " << kMessageRows[i].name;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer is not cleared first, so the comparison over its full size passes only if Format
    // itself writes the zeros behind the text.
    char out[kMessageSize];
    // Format returns 0 when it refuses a message; stopping here avoids comparing against a buffer
    // with no message in it.
    ASSERT_GT(c.format(out), 0);
    EXPECT_EQ(0, memcmp(c.golden.data(), out, kMessageSize)) << "golden: " << c.golden.c_str() << "\nformat: " << out;
    EXPECT_TRUE(c.roundTrip(c.golden.data()));
  }
}

// The numbered delivery's confirmation is written and read beneath the table:
// its bytes are the row's.
TEST(ProtocolTable, TheDeliveryConfirmationIsItsRowsBytes) {
  MsgDeliveryConfirm m;
  // The largest int32 is the highest value the row's numeric field can hold, while the delivery
  // functions take unsigned numbers; both must still write the same digits.
  m.stream = 7, m.applied = 2147483647;
  char row[kMessageSize], delivery[kMessageSize];
  ASSERT_GT(Format(m, row), 0);
  ASSERT_GT(FormatDeliveryConfirmation(delivery, 7, 2147483647u), 0);
  EXPECT_EQ(0, memcmp(row, delivery, kMessageSize));
  EXPECT_STREQ("VEK 119 7 2147483647", row);
  uint32_t stream = 0, applied = 0;
  ASSERT_TRUE(ReadDeliveryConfirmation(row, &stream, &applied));
  EXPECT_EQ(7u, stream);
  EXPECT_EQ(2147483647u, applied);
  // A stream of 0, a missing field, a word in place of a number and a negative number are each
  // refused.
  for (const char* bad : {"VEK 119 0 3", "VEK 119 3", "VEK 119 3 x", "VEK 119 3 -1"}) {
    char msg[kMessageSize] = {};
    strcpy(msg, bad);
    EXPECT_FALSE(ReadDeliveryConfirmation(msg, &stream, &applied)) << bad;
  }
}

// What the readers of the console lines are told of a malformed message: the
// field, counting the prefix as 1 and the id as 2, and the fields read before
// it.
TEST(ProtocolTable, MalformedMessagesNameTheirFieldAndKeepWhatCameBefore) {
  // count covers only the fields after the id. In "VEK 24 1 2 3" the prefix is field 1 and the id
  // field 2, the three numbers are fields 3 to 5, so field 6 is missing and count is 3.
  struct Bad {
    std::string text;
    const char* why;
    int count;
  } cases[] = {
      {"", "missing (field 1)", 0},
      {"VEK", "missing (field 2)", 0},
      {"VEK x 1 2 3 w 4 5 1.2.3.4", "id not a number (field 2)", 0},
      {"VEK 24 1 2 3", "missing (field 6)", 3},
      {"VEK 24 1 2 3 0 40 1.2.3.4.5.6.7.8.9 50", "word longer than its room (field 8)", 5},
      {"VEK 24 1 2 3 0 forty 1.2.3.4 50", "not a number (field 7)", 4},
      {"VEK 24 1 2 3 0 40 1.2.3.4 99999999999", "not a number (field 9)", 6},
      {"VEK 24 5 99999999999 6 1 9 127.0.0.1 33", "not a number (field 4)", 1},  // past int32
      {"VEK 24 5 77 6 1 9 1234567890123456 33", "word longer than its room (field 8)", 5},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.text);
    // The zeroed buffer supplies the terminator, since memcpy brings none; the empty text leaves
    // it all zero.
    char msg[kMessageSize] = {};
    memcpy(msg, b.text.data(), b.text.size());
    MsgParityDelta m;
    ParseStatus st;
    EXPECT_FALSE(Parse(msg, &m, &st));
    EXPECT_STREQ(b.why, st.why);
    EXPECT_EQ(b.count, st.count);
  }
  // A word exactly as long as its room is whole; one more character is not.
  struct Room {
    std::string text;
    bool ok;
  } rooms[] = {
      {"VEK 24 5 -77 6 1 9 123456789012345 33", true},
      {"VEK 23 6 5 -1 " + std::string(kDataWordSize, 'd') + " 0 0", true},
      {"VEK 23 6 5 -1 " + std::string(kDataWordSize + 1, 'd') + " 0 0", false},
  };
  for (const Room& r : rooms) {
    char msg[kMessageSize] = {};
    memcpy(msg, r.text.data(), r.text.size());
    MsgParityDelta d;
    MsgParityInsert i;
    // Character 5 is the second digit of the id: 4 means id 24 and MsgParityDelta, otherwise the
    // text is id 23 and goes to MsgParityInsert.
    EXPECT_EQ(r.ok, r.text[5] == '4' ? Parse(msg, &d) : Parse(msg, &i)) << r.text;
  }
}

// Words far longer than their room, and a 400-byte text with no terminator, are
// refused without a byte written into the field that refused them or any after
// it.
TEST(ProtocolTable, OverlongWordsNeverSpillPastTheirRoom) {
  // The part before the nines is 23 characters long, so the text has 403 and the copy below fills
  // the whole buffer. The earlier fields are all valid, which makes entities the field that
  // refuses.
  std::string text = "VEK 13 abc 0 7 1 2 8 0 " + std::string(380, '9');
  char msg[kMessageSize];
  memcpy(msg, text.data(),
         kMessageSize);  // cut at 400 bytes: no terminator at all
  Zeroed<MsgConfirmNewParity> s;
  // 0x5A occurs nowhere in the message, so one stray byte written into either array, even a
  // terminator, would show.
  memset(s.m->entities, 0x5A, sizeof s.m->entities);
  memset(s.m->addresses, 0x5A, sizeof s.m->addresses);
  EXPECT_FALSE(Parse(msg, s.m));
  for (unsigned char c : s.m->entities) ASSERT_EQ(0x5A, c);
  for (unsigned char c : s.m->addresses) ASSERT_EQ(0x5A, c);

  // With 397 characters this text does end in a zero, so here the refusal comes from the word's
  // length alone, at the first field.
  std::string first = "VEK 13 " + std::string(390, 'w');
  memset(msg, 0, sizeof msg);
  memcpy(msg, first.data(), first.size());
  // Filled again because the first parse had already accepted abc into this field.
  memset(s.m->origin, 0x5A, sizeof s.m->origin);
  EXPECT_FALSE(Parse(msg, s.m));
  for (unsigned char c : s.m->origin) ASSERT_EQ(0x5A, c) << "a word of room 3 never takes 4 bytes";
}

TEST(ProtocolTable, PartialReadsKeepWhatCameAndListsStopAtTheirEnd) {
  char msg[kMessageSize] = "VEK 11 0 -1 7 3 2";  // an acknowledgement without its image fields
  MsgAckAdjust a;
  ParseStatus st;
  // The five numbers are forwards, seen, key, addressed and zone. Parse fails at the missing
  // bucket, but what it read before stays in the structure, and count tells the caller how far
  // that goes.
  EXPECT_FALSE(Parse(msg, &a, &st));
  EXPECT_EQ(5, st.count);
  EXPECT_EQ(7, a.key);
  EXPECT_EQ(2, a.zone);

  char done[kMessageSize] = "VEK 98 2 10 11 x 12";
  MsgDataRecoveryDone d;
  // The list ends at the first token that is not a number, and that is no error: 10 and 11 are
  // taken, x stops the reading and the 12 behind it is left out.
  ASSERT_TRUE(Parse(done, &d));
  EXPECT_EQ(2, d.group);
  ASSERT_EQ(2, d.recordsCount);
  EXPECT_EQ(11, d.records[1]);

  char table[kMessageSize] = "VEK 92 2 0 4 1.2.3.4|";
  MsgAddressingTable t;
  ASSERT_TRUE(Parse(table, &t, &st));
  // "VEK 92 2 0" is 10 characters, so end points at the blank after the last field. Text beyond
  // the fields does not make Parse fail; the caller reads the entries from there.
  EXPECT_EQ(10, st.end);  // the entries start after the fields

  MsgParityDelta p;
  char far[kMessageSize] = "VEK 24 1 2 3 0 40 1.2.3.4 350";
  // Parse checks only that the offset is a number. Whether a whole record fits behind it is a
  // separate question, so a reader must ask PayloadFits before using the payload.
  ASSERT_TRUE(Parse(far, &p));
  EXPECT_FALSE(PayloadFits(p.deltaOffset));
}

TEST(ProtocolTable, RankTokensOfTheMessagesOfOneRank) {
  // Tokens count from 0 with the prefix, unlike the field numbers in the error texts, which start
  // at 1. In "VEK 23 2 17" the rank 17 is token 3; in "VEK 35 fournis 40 50 UDP 3" it is token 6.
  // A message without a rank gives -1.
  EXPECT_EQ(3, RankToken<MsgParityInsert>());
  EXPECT_EQ(2, RankToken<MsgParityDelta>());
  EXPECT_EQ(2, RankToken<MsgParityDelete>());
  EXPECT_EQ(6, RankToken<MsgRebuiltParityRecord>());
  EXPECT_EQ(-1, RankToken<MsgRecordAnswer>());
}

TEST(ProtocolTable, FormatRefusesWhatDoesNotFit) {
  MsgRebuiltParityRecord m;
  std::string longWord(399, '7');
  // The word alone takes 399 of the 400 bytes, so with the prefix, the id and the other fields the
  // text cannot fit.
  SetWord(m.parity, 399, longWord.c_str());
  char out[kMessageSize];
  EXPECT_EQ(0, Format(m, out));
  // A refusal leaves the whole buffer zero, with no half-written message in it.
  for (char c : out) ASSERT_EQ(0, c);
}
