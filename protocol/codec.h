// The structures of the messages of protocol/messages.h, their parser and their formatter.
//
//   MsgParityDelta m;
//   if (!Parse(msg, &m, &status)) ... status.why says which field was missing or malformed
//   int n = Format(m, out);   // the text's length, 0 (out zeroed) when it would not fit
//
// Parsing reads exactly what the table lists after the prefix and the id, whatever the prefix and
// the id are (the caller chose the message by its id): a field missing, a word longer than its
// room or a number that does not parse makes the message malformed, and nothing is copied beyond
// a field's room. The fields read before the fault stay set (status.count tells how many), for
// the readers that take what came.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/messages.h"
#include "wire/message.h"

// What parsing found: the fields read, the offset just past the last one, and why it stopped.
struct ParseStatus {
  int count = 0;
  int end = 0;
  char why[80] = {};
};

// One field of a row, for listing the table.
enum FieldKind { kFieldInt, kFieldRank, kFieldWord, kFieldText, kFieldPayload, kFieldList, kFieldEnd };
struct FieldSpec {
  const char* name;
  FieldKind kind;
  int room;          // a word's room, a list's most numbers
  const char* text;  // what a text field is always written as
};

// Reads the fields of one message in order (codec.cpp); the generated Parse drives it.
class FieldReader {
 public:
  FieldReader(const char* msg, ParseStatus* status);
  bool Start();  // prefix and id
  bool Int(int32_t* out);
  bool Word(char* out, int room);
  bool Payload(int32_t* offset, uint8_t out[kRecordSize]);
  bool List(int32_t* out, int* count, int max);

 private:
  bool Next(int* b, int* len);
  bool Fail(const char* what);
  const char* msg_;
  ParseStatus* st_;
  int n_, pos_ = 0, field_ = 0;
};

// Writes the fields of one message after the prefix and the id (codec.cpp); Format drives it.
class FieldWriter {
 public:
  FieldWriter(char* out, const char* prefix, int id);
  void Int(int32_t v);
  void Word(const char* s);
  void Text(const char* s);
  void Payload(const uint8_t bytes[kRecordSize]);
  void List(const int32_t* v, int count);
  int Finish();  // the length, or 0 with the buffer zeroed when something did not fit

 private:
  void Put(const char* s, int len);
  char* out_;
  int len_ = 0;
  bool ok_ = true;
  bool payload_ = false;
};

// A payload offset read from a message puts its kRecordSize bytes inside the 400 (else they
// were not copied).
inline bool PayloadFits(int32_t offset) { return offset >= 0 && offset + 4 + kRecordSize <= kMessageSize; }

// Copies a word into a field of room characters; false (the field cut at its room) when longer.
bool SetWord(char* field, int room, const char* s);
template <size_t N>
bool SetWord(char (&field)[N], const char* s) {
  return SetWord(field, int(N) - 1, s);
}

// ---- The structures ----
#define SDDS_DECL_I(name) int32_t name = 0;
#define SDDS_DECL_R(name) int32_t name = 0;
#define SDDS_DECL_W(name, room) char name[(room) + 1] = {};
#define SDDS_DECL_T(name, room, text) char name[(room) + 1] = {};
#define SDDS_DECL_P(name) \
  int32_t name##Offset = 0; \
  uint8_t name[kRecordSize] = {};
#define SDDS_DECL_N(name, max) \
  int32_t name[max] = {};      \
  int name##Count = 0;

#define SDDS_PARSE_I(name) if (!r.Int(&m->name)) return false;
#define SDDS_PARSE_W(name, room) if (!r.Word(m->name, room)) return false;
#define SDDS_PARSE_T(name, room, text) if (!r.Word(m->name, room)) return false;
#define SDDS_PARSE_P(name) if (!r.Payload(&m->name##Offset, m->name)) return false;
#define SDDS_PARSE_N(name, max) if (!r.List(m->name, &m->name##Count, max)) return false;

#define SDDS_FORMAT_I(name) w.Int(m.name);
#define SDDS_FORMAT_W(name, room) w.Word(m.name);
#define SDDS_FORMAT_T(name, room, text) w.Text(text);
#define SDDS_FORMAT_P(name) w.Payload(m.name);
#define SDDS_FORMAT_N(name, max) w.List(m.name, m.name##Count);

#define SDDS_SPEC_I(name) {#name, kFieldInt, 0, nullptr},
#define SDDS_SPEC_R(name) {#name, kFieldRank, 0, nullptr},
#define SDDS_SPEC_W(name, room) {#name, kFieldWord, room, nullptr},
#define SDDS_SPEC_T(name, room, text) {#name, kFieldText, room, text},
#define SDDS_SPEC_P(name) {#name, kFieldPayload, 0, nullptr},
#define SDDS_SPEC_N(name, max) {#name, kFieldList, max, nullptr},

#define SDDS_DECLARE_MESSAGE(Name, idValue, from, to)                                                   \
  struct Msg##Name {                                                                                    \
    static constexpr int kId = idValue;                                                                 \
    static constexpr const char* kName = #Name;                                                         \
    static constexpr const char* kFrom = from;                                                          \
    static constexpr const char* kTo = to;                                                              \
    static constexpr FieldSpec kFields[] = {                                                            \
        SDDS_FIELDS_##Name(SDDS_SPEC_I, SDDS_SPEC_R, SDDS_SPEC_W, SDDS_SPEC_T, SDDS_SPEC_P, SDDS_SPEC_N) \
            {nullptr, kFieldEnd, 0, nullptr}};                                                          \
    SDDS_FIELDS_##Name(SDDS_DECL_I, SDDS_DECL_R, SDDS_DECL_W, SDDS_DECL_T, SDDS_DECL_P, SDDS_DECL_N)    \
  };                                                                                                    \
  inline bool ParseFields(FieldReader& r, Msg##Name* m) {                                               \
    SDDS_FIELDS_##Name(SDDS_PARSE_I, SDDS_PARSE_I, SDDS_PARSE_W, SDDS_PARSE_T, SDDS_PARSE_P,            \
                       SDDS_PARSE_N) return true;                                                       \
  }                                                                                                     \
  inline void FormatFields(FieldWriter& w, const Msg##Name& m) {                                        \
    SDDS_FIELDS_##Name(SDDS_FORMAT_I, SDDS_FORMAT_I, SDDS_FORMAT_W, SDDS_FORMAT_T, SDDS_FORMAT_P,       \
                       SDDS_FORMAT_N)                                                                   \
  }
SDDS_MESSAGES(SDDS_DECLARE_MESSAGE)
#undef SDDS_DECLARE_MESSAGE

// Reads prefix, id and the fields of M from a 400-byte message; false when malformed.
template <class M>
bool Parse(const char* msg, M* out, ParseStatus* status = nullptr) {
  ParseStatus local;
  FieldReader r(msg, status != nullptr ? status : &local);
  return r.Start() && ParseFields(r, out);
}

// Writes "prefix id fields..." at the start of a zeroed 400-byte buffer: the text's length, or 0
// (the buffer zeroed) when it would not fit in 399 characters or its payload finds no room.
template <class M>
int Format(const M& m, char out[kMessageSize], int id = M::kId, const char* prefix = kPrefix) {
  FieldWriter w(out, prefix, id);
  FormatFields(w, m);
  return w.Finish();
}

// The token index (0 the prefix, 1 the id) of the rank of M; -1 when M names none.
template <class M>
constexpr int RankToken() {
  for (int i = 0; M::kFields[i].kind != kFieldEnd; ++i)
    if (M::kFields[i].kind == kFieldRank) return i + 2;
  return -1;
}

// The size of the largest structure, for a buffer that holds any message's fields.
#define SDDS_SIZE_OF_ROW(Name, id, from, to) sizeof(Msg##Name),
constexpr size_t kLargestMessage = [] {
  size_t sizes[] = {SDDS_MESSAGES(SDDS_SIZE_OF_ROW)};
  size_t most = 0;
  for (size_t s : sizes) most = s > most ? s : most;
  return most;
}();
#undef SDDS_SIZE_OF_ROW

// Every row, for listing the table and for the tests.
struct MessageRow {
  const char* name;
  int id;
  const char* from;
  const char* to;
  const FieldSpec* fields;
};
extern const MessageRow kMessageRows[];
extern const int kMessageRowCount;
