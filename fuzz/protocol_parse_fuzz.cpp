// The parsers made from the message table: the input as one 400-byte datagram (shorter inputs
// zero-filled), read as every message of the table. What a parser accepts formats back (when
// its text fits) to a message that parses to the same fields and formats to the same bytes; a
// refusal always says why; no field is filled beyond its room. The same input, as it came, is
// also a whole bulk transfer read as every header of protocol/bulk.h (the data where its byte
// count puts them, the header what it formats back to), and a delivery confirmation (119).
#include <cstdlib>
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "protocol/bulk.h"
#include "protocol/codec.h"
#include "wire/delivery.h"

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

template <class H>
void CheckBulk(const char* all, size_t size) {
  H h;
  size_t at = 0;
  ParseStatus st;
  if (!ReadBulkTransfer(all, size, &h, &at, &st)) {
    if (st.why[0] == '\0') abort();
  } else if (at > size || size - at != size_t(h.bytes)) {
    abort();
  }
  if (!ParseBulkHeader(all, size, &h, &st)) return;
  char once[kBulkHeaderText], twice[kBulkHeaderText];
  int n = FormatBulkHeader(h, once);
  if (n == 0) abort();  // six int32 always fit
  H again;
  if (!ParseBulkHeader(once, size_t(n), &again) || FormatBulkHeader(again, twice) != n || memcmp(once, twice, size_t(n)))
    abort();
}

void CheckConfirmation(const char* msg) {
  uint32_t stream, applied, s2, a2;
  if (!ReadDeliveryConfirmation(msg, &stream, &applied)) return;
  char once[kMessageSize];
  if (stream == 0 || applied == 0 || FormatDeliveryConfirmation(once, stream, applied) == 0) abort();
  if (!ReadDeliveryConfirmation(once, &s2, &a2) || s2 != stream || a2 != applied) abort();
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
  CheckConfirmation(msg);
  const char* all = reinterpret_cast<const char*>(bytes);
#define SDDS_CHECK_BULK(Name, id, from, to) CheckBulk<Bulk##Name##Header>(all, size);
  SDDS_BULK_HEADERS(SDDS_CHECK_BULK)
#undef SDDS_CHECK_BULK
  return 0;
}
