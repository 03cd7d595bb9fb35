// Serveurs.txt: the server address table, an array of ServerAddress (entity e at byte 20 e),
// mapped read-write so that every move reaches the file. The parity bucket maps 10000 bytes
// (entities 0 to 499), the client 2000 (0 to 99).
#pragma once
#include "wire/address.h"

constexpr char kServerTableFile[] = "Serveurs.txt";
constexpr int kServerTableBytesParity = 10000;
constexpr int kServerTableBytesClient = 2000;

// The three failure lines of the opening: open, mapping, view.
struct ServerTableTexts {
  const char* open;
  const char* mapping;
  const char* view;
};

// Creates Serveurs.txt when missing, opens it with no sharing and maps bytes of it. On failure
// prints the step's line, reads one character from standard input and returns false.
bool OpenServerTable(int bytes, const ServerTableTexts& texts);
void CloseServerTable();
bool ServerTableOpen();
// Entry of an entity, or nullptr outside the mapped table.
ServerAddress* ServerEntry(int entity);
int ServerTableEntries();

// Entry `to` becomes a copy of entry `from`. An entity outside the table, or a table that is
// not open, is refused with one console line and nothing changes.
bool MoveServer(int from, int to);
// Message 40: for i < n, entry A[i] becomes a copy of entry B[i] (lists of 3-digit slots),
// printing "\n Server %d is on %d machine" for each. The whole message is refused with one
// line, nothing changed, when a slot is missing or names an entity outside the table.
bool ServerMoves(int n, const char* listA, const char* listB);
