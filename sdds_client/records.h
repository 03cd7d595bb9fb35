// The four single record operations of menu option 1, each with the menu's 400-byte buffer.
// Insert, Delete and Update return once their message is sent; Look-up waits for the answer
// and, when none comes, alerts the coordinator and waits for the recovered record.
#pragma once

void InsertRecord(char* buffer);
void LookUpRecord(char* buffer);
void DeleteRecord(char* buffer);
void UpdateRecord(char* buffer);

constexpr int kSearchWaitMs = 2000;
constexpr int kRecoveryWaitMs = 4000;
