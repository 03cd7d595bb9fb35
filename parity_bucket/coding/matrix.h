// The parity part of the systematic generator matrix [I | P] of the group's Reed-Solomon code.
// Row i is data bucket position i; column c < 4 is data position c, column 4 + l is the parity
// bucket of level l. Any four columns are linearly independent, so any four buckets of a group
// give back the other ones. Built once at start-up, read by every thread unlocked.
#pragma once
#include <cstdint>

constexpr int ParityMatrixColumns = 65537;
constexpr int32_t MaxParityLevel = ParityMatrixColumns - 5;  // 65532, the last column

extern uint16_t ParityMatrix[4][ParityMatrixColumns];

// Fills ParityMatrix; needs the field tables (BuildGfTables).
void BuildParityMatrix();

inline uint16_t MatrixEntry(int row, int column) { return ParityMatrix[row][column]; }

// The start-up printout of the first four parity columns, written into out like snprintf
// (truncated to cap - 1 bytes and terminated); returns the full length of the text.
int FormatParityMatrix(char* out, int cap);
// Prints FormatParityMatrix's text on the console.
void PrintParityMatrix();
