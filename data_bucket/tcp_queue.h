// TCP bulk transfers of the data bucket, whatever they carry. Outgoing: the contents and ranges
// that parity buckets ask for leave from a sender thread of their own (a slow receiver never
// holds up requests); the records of a split leave at once, and the split goes on only when they
// have. Incoming: every transfer is accepted at once and read side by side (wire/bulk_accept.h),
// each whole with kTcpProgressMs without progress as its bound, then handed to the applier given
// at the start (data_bucket/bulk.h routes them by id).
#pragma once
#include <string>

// Queues one transfer (header text, then data) to entity at ip; false when the sender is not
// running. Any thread.
bool QueueTransfer(int entity, const char* ip, const std::string& header, std::string data);
// The records of a split, sent now; true once the receiving bucket has answered that it holds
// them (it applies a transfer 106 and then writes kSplitReceived on the same connection), false
// with its line otherwise. Blocks the calling thread for the send and the answer.
bool SendSplitRecords(int entity, const char* ip, const std::string& header, const std::string& data);
constexpr char kSplitReceived[] = "106 received";

// Receives a whole transfer (its seal taken off); true when the sender is to be told
// kSplitReceived. Called on the reading threads, one transfer per call, several at once.
typedef bool (*TransferApplier)(const std::string& bytes);
// The sender thread, and the acceptor on tcpListenSocket handing each transfer to apply.
bool StartTcpQueue(int tcpListenSocket, TransferApplier apply);
// Stops both at once (a transfer being read or sent is cut).
void StopTcpQueue();
