// What the programs' route tables share: room that holds any message's structure, the reader
// that parses a row's message into it, and the typed view its handler receives. The rows and
// the checks before a handler stay each program's own.
#pragma once
#include <new>

#include "protocol/codec.h"

struct RouteFields {
  alignas(8) unsigned char bytes[kLargestMessage];
};
// Reads the fields of the route's message into *out; false when malformed (why in status).
typedef bool (*RouteReader)(const char* msg, RouteFields* out, ParseStatus* status);

template <class M>
bool ReadRouteFields(const char* msg, RouteFields* out, ParseStatus* status) {
  return Parse(msg, new (out->bytes) M, status);
}
// The fields a reader of M left.
template <class M>
const M& RouteFieldsOf(const RouteFields& f) {
  return *reinterpret_cast<const M*>(f.bytes);
}
