// The parity part of the systematic generator matrix [I | P] of the group's Reed-Solomon code.
// Row i is data bucket position i; column c < kGroupSize is data position c, column
// ParityColumn(l) is the parity bucket of level l. Any kGroupSize columns are linearly
// independent, so any kGroupSize buckets of a group give back the other ones. Built once at start-up, read by every thread unlocked.
#pragma once
#include <cstdint>

#include "wire/geometry.h"

// Every symbol of GF(2^16) as a point, and the point at infinity.
constexpr int ParityMatrixColumns = 65537;
constexpr int32_t MaxParityLevel = ParityMatrixColumns - 1 - kGroupSize;  // 65532, the last column

extern uint16_t ParityMatrix[kGroupSize][ParityMatrixColumns];

// Fills ParityMatrix; needs the field tables (BuildGfTables).
void BuildParityMatrix();

inline uint16_t MatrixEntry(int row, int column) { return ParityMatrix[row][column]; }

// The start-up printout of the first kParityLevels parity columns (the levels a group may have), written into out like snprintf
// (truncated to cap - 1 bytes and terminated); returns the full length of the text.
int FormatParityMatrix(char* out, int cap);
// Prints FormatParityMatrix's text on the console.
void PrintParityMatrix();
