// The parsers made from the message table: the input as one 400-byte datagram (shorter inputs
// zero-filled), read as every message of the table. What a parser accepts formats back (when
// its text fits) to a message that parses to the same fields and formats to the same bytes; a
// refusal always says why; no field is filled beyond its room.
#include <cstdlib>
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "protocol/codec.h"

namespace {
template <class M>
void Check(const char* msg) {
  M m;
  ParseStatus st;
  if (!Parse(msg, &m, &st)) {
    if (st.why[0] == '\0') abort();
    return;
  }
  char once[kMessageSize], twice[kMessageSize];
  if (Format(m, once) == 0) return;  // a payload offset AttachPayload cannot write, or too long
  M again;
  if (!Parse(once, &again)) abort();
  if (Format(again, twice) == 0 || memcmp(once, twice, kMessageSize) != 0) abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  char msg[kMessageSize] = {};
  memcpy(msg, bytes, size < sizeof msg ? size : sizeof msg);
#define SDDS_CHECK_ROW(Name, id, from, to) Check<Msg##Name>(msg);
  SDDS_MESSAGES(SDDS_CHECK_ROW)
#undef SDDS_CHECK_ROW
  return 0;
}
