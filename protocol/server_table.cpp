/*
 * Keeps one process-wide mapping of the server address table and changes its entries in place.
 * OpenServerTable must succeed before entries can be reached; until then, and after
 * CloseServerTable, the entry count is 0 and each lookup yields nullptr. Both move functions go
 * through ServerEntry for bounds and hold one mutex while they copy.
 */
#include "protocol/server_table.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/console.h"
#include "platform/file.h"
#include "platform/stdin.h"
#include "wire/fields.h"

namespace {
struct TableState {
  int fd = kNoFile;
  MappedView view;
  std::atomic<int> entries{0};  // published last: a thread that sees entries sees the view
  std::mutex moves;  // the moves of one message never interleave with another's
};
TableState gTable;
}  // namespace

bool OpenServerTable(int bytes, const ServerTableTexts& texts) {
  FileCreateIfMissing(kServerTableFile);
  int fd = FileOpenExclusive(kServerTableFile);
  if (fd == kNoFile) {
    ConsolePrintf("%s", texts.open);
    StdinReadChar();
    return false;
  }
  if (!FileExtendTo(fd, bytes)) {
    ConsolePrintf("%s", texts.mapping);
    FileClose(fd);
    StdinReadChar();
    return false;
  }
  if (!MapViewOpen(&gTable.view, fd, (size_t)bytes, (size_t)bytes)) {
    ConsolePrintf("%s", texts.view);
    StdinReadChar();
    return false;
  }
  gTable.fd = fd;
  // Whole entries only: with 20-byte entries, 2000 bytes give 100.
  gTable.entries = bytes / (int)sizeof(ServerAddress);
  return true;
}

void CloseServerTable() {
  MapViewClose(&gTable.view);
  FileClose(gTable.fd);
  gTable.fd = kNoFile;
  gTable.entries = 0;
}

bool ServerTableOpen() { return gTable.entries > 0; }
int ServerTableEntries() { return gTable.entries; }

// The pointer leads straight into the mapping, so it must not be used after CloseServerTable.
// Lookups take no lock.
ServerAddress* ServerEntry(int entity) {
  if (entity < 0 || entity >= gTable.entries) return nullptr;
  return reinterpret_cast<ServerAddress*>(gTable.view.base) + entity;
}

// Stops at the field's size when no terminator is found. An 11-character address moves 12 bytes,
// and what lies behind them in the target stays. memmove allows an entry to be copied onto itself.
static void CopyAddress(char* to, const char* from) {
  size_t n = strnlen(from, sizeof(ServerAddress::IPaddress));
  if (n < sizeof(ServerAddress::IPaddress)) n++;  // the terminator goes with it
  memmove(to, from, n);
}

bool MoveServer(int from, int to) {
  std::lock_guard<std::mutex> l(gTable.moves);
  ServerAddress* a = ServerEntry(from);
  ServerAddress* b = ServerEntry(to);
  if (!a || !b) {
    ConsolePrintf("\n Server move refused: entity %d or %d outside the server table", from, to);
    return false;
  }
  b->Port = a->Port;
  CopyAddress(b->IPaddress, a->IPaddress);
  return true;
}

// Checks every pair before the first copy, so a bad last slot leaves the table untouched. The
// direction is the reverse of MoveServer: the first list names the targets.
bool ServerMoves(int n, const char* listA, const char* listB) {
  std::lock_guard<std::mutex> l(gTable.moves);
  for (int i = 0; i < n; i++) {
    int a = ReadListSlot3(listA, i), b = ReadListSlot3(listB, i);
    if (!ServerEntry(a) || !ServerEntry(b)) {
      ConsolePrintf("\n Servers move refused: move %d of %d names no entity of the server table", i + 1, n);
      return false;
    }
  }
  // Copies run in list order, and a later one sees earlier results: with A = 7, 5 and B = 9, 7,
  // entry 5 ends up with the address of 9.
  for (int i = 0; i < n; i++) {
    int a = ReadListSlot3(listA, i), b = ReadListSlot3(listB, i);
    ServerAddress* ea = ServerEntry(a);
    ServerAddress* eb = ServerEntry(b);
    CopyAddress(ea->IPaddress, eb->IPaddress);
    ea->Port = eb->Port;
    ConsolePrintf("\n Server %d is on %d machine", a, b);
  }
  return true;
}
