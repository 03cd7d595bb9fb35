// TCP bulk transfers of the data bucket. Outgoing: the contents and ranges that parity buckets
// ask for leave from a sender thread of their own (a slow receiver never holds up requests);
// the records of a split leave at once, and the split goes on only when they have. Incoming: the
// records of a split (106) and rebuilt slices (101), accepted at once and read side by side
// (wire/bulk_accept.h), each whole with kTcpProgressMs without progress as its bound, then
// applied under StoreLock.
#pragma once
#include <string>

// Queues one transfer (header text, then data) to entity at ip; false when the sender is not
// running.
bool QueueTransfer(int entity, const char* ip, const std::string& header, std::string data);
// The records of a split, sent now; true once the receiving bucket has answered that it holds
// them (it applies a transfer 106 and then writes kSplitReceived on the same connection), false
// with its line otherwise.
bool SendSplitRecords(int entity, const char* ip, const std::string& header, const std::string& data);
constexpr char kSplitReceived[] = "106 received";

bool StartBulkThreads(int tcpListenSocket);
void StopBulkThreads();

// A received transfer, header and data split by the header's byte count (tests and fuzzing
// use it too): applies it, one line for what it was or why it was refused. True for the records
// of a split that were taken.
bool ApplyTransfer(const std::string& bytes);
