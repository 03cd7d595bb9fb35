// The data bucket's incoming TCP bulk transfers by id: the records of a split (106) go to the
// split, rebuilt slices (101) to the transfers, each applied under StoreLock. The queue and the
// connections themselves are data_bucket/tcp_queue.h, below both.
#pragma once
#include <string>

// The TCP queue (tcp_queue.h) with ApplyTransfer as the receiver of every transfer.
bool StartBulkThreads(int tcpListenSocket);
void StopBulkThreads();

// A received transfer, header and data split by the header's byte count (tests and fuzzing
// use it too): applies it, one line for what it was or why it was refused. True for the records
// of a split that were taken.
bool ApplyTransfer(const std::string& bytes);
