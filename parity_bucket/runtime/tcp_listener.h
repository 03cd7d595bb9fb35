// The parity bucket's TCP listener: TCPlistenSocket, the TCP ListenThread that accepts every
// transfer at once, the transfer threads that read up to eight of them side by side
// (wire/bulk_accept.h), and ReceiveBulk, which reads a transfer (base/bulk_receiver.h), does the
// runtime's part of it and hands the data to the receiver of the subsystem that owns it (the
// request table's bulk routes). Receivers run one at a time.
#pragma once

// One transfer on an accepted connection (which the caller closes).
void ReceiveBulk(int connection);

// TCPlistenSocket at the base port of EntityNumber + 2 and the TCP ListenThread.
bool StartTcpListener();
// Stops the TCP ListenThread at once (a transfer in progress is cut); false when none ran.
bool StopTcpListener();
