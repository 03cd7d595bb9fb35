// Reading a TCP bulk transfer: a BulkHeader, then its data, held whole in memory for the
// receiver of the subsystem that owns it (runtime/tcp_listener.h accepts the connections and
// hands each transfer to its receiver). Every function here runs on the thread that reads the
// transfer; a BulkConnection belongs to that thread alone.
//
// No sender can stall the server: a read that brings nothing for kTcpProgressMs (5 s) ends
// the transfer with one line, handled as a cut transfer; a connection is read only once its
// first bytes came, and one beyond the 264 open at once is refused with one line and closed.
//
// Where a header ends. A BulkHeader is the id and its fields in decimal, separated by blanks,
// and nothing marks its end: the data follow at once. Every field but the last is ended by its
// blank; the last runs straight into the data, and when the data begin with a digit (the key
// that opens the entries of 102, 104 and 105, or any binary byte of 103) no byte tells the two
// apart. The byte count (field 2 of every id) does: the sender writes exactly that many bytes of
// data and closes. So the transfer is read to its close, the data are its last byteCount bytes
// and the last field is what lies between its blank and them (a sign and at most 10 digits).
// A transfer that is cut or longer than announced cannot be split that way: its last field is
// then its whole run of digits, the data what follows (at most byteCount bytes), with one line.
#pragma once
#include <atomic>
#include <cstddef>

#include "protocol/bulk.h"
#include "wire/geometry.h"

constexpr int kBulkHeaderRoom = 100;      // a header lies within the first 100 bytes
constexpr long kBulkMaxBytes = 256L << 20;  // the largest transfer taken

struct BulkHeader {
  int id = 0;
  int fieldCount = 0;  // fields after the id: 3 (102, 104) or 5 (103, 105)
  // 102, 104: data bucket number, byte count, highest rank of the data bucket.
  // 103: sender number, byte count, from-parity flag, slot (0 to 3), sender's record count.
  // 105: data bucket number, byte count, two integers not used, record count of the data bucket.
  int field[5] = {};
};

// One transfer being received: its bytes as read so far and, once ReadBulkData has run, where
// its data lie in them.
struct BulkConnection {
  int socket = -1;
  char* bytes = nullptr;
  long size = 0;
  long capacity = 0;
  bool closed = false;  // the sender closed (or a receive failed): nothing more will come
  bool timedOut = false;  // the sender sent nothing for kTcpProgressMs: taken as closed
  long lastFieldAt = 0;
  long dataAt = 0;
  long dataEnd = 0;
  long at = 0;  // the receiver's read position
};

// The header's fields by name, as its row of protocol/bulk.h names them (H::kId is h.id).
template <class H>
H BulkFieldsOf(const BulkHeader& h) {
  H named;
  BulkHeaderFromFields(h.field, &named);
  return named;
}
// The fields every header begins with (protocol/bulk.h), for the readers of several ids.
inline int32_t BulkSenderOf(const BulkHeader& h) { return h.field[kBulkSenderField]; }
inline int32_t BulkByteCountOf(const BulkHeader& h) { return h.field[kBulkByteCountField]; }

// Fields after the id of a header this server receives; 0 for any other id.
int BulkFieldCount(int id);

enum BulkStatus { kBulkHeaderRead, kBulkDropped, kBulkStopped };
// Reads until the header's fields but the last are known (a single read, when the header came
// alone). Prints the lines of a header that cannot be read, of an unknown id ("\nI don't know
// such Msge Id") and of a malformed header.
BulkStatus ReadBulkHeader(int socket, BulkHeader* h, BulkConnection* c);
// Reads the rest of the transfer and splits the last field from the data (rule above).
BulkStatus ReadBulkData(BulkHeader* h, BulkConnection* c);
// The same decisions on a whole transfer already in c->bytes (c->size bytes, its sender gone),
// with the same lines: the header is looked for in its first kBulkHeaderRoom bytes.
BulkStatus SplitBulkTransfer(BulkHeader* h, BulkConnection* c);
// The data, for the receivers: up to n bytes at the read position; 0 at the end of the data.
long BulkReceive(BulkConnection* c, void* out, size_t n);
// Up to n bytes, as many as the data hold.
long BulkReceiveAll(BulkConnection* c, void* out, size_t n);
void BulkRelease(BulkConnection* c);

// The line of a transfer whose id no receiver takes.
void PrintUnknownBulkHeader();

// State of the transfers received (runtime/tcp_listener.cpp writes it), reset by parity
// creation; atomics, read and written from any thread.
extern std::atomic<int> RepliedFlags[kGroupSize];  // set when header 104 of a position was received
extern std::atomic<int> MaxPositionCount;  // largest record count of a header 105
