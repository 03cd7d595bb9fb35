// The request pipeline: the server's two UDP sockets, the UDP Listen Thread that queues every
// datagram received on SocketListen, and the five ThreadTravail workers that hand each message
// whose prefix is "VEK" to TraiterRequete. Threads are stopped "at once" by interruption and
// join; a stopped thread prints nothing of its own.
#pragma once
#include <atomic>

#include "platform/sync.h"

struct OsThread;

// Takes a kept thread handle out of its slot under lock (the slot is left empty), so that the
// thread is stopped once, by whoever took it.
OsThread* TakeThreadHandle(OsThread** slot, Mutex* lock);

constexpr int kWorkers = 5;
extern std::atomic<int> WorkerCount;  // running workers, 0 to 5

// Socket set-up at LocalIpAddress:port, each failing step printing its own line; on failure
// the socket stays kNoSocket.
bool OpenSocketListen(int port);
bool OpenSocketEnvoi(int port);
// Closes the socket held in s and forgets it; "\nSocket close error - %d\n" when the close
// fails (a socket never opened fails too).
void CloseSocket(std::atomic<int>* s);

// Creates (or empties) ReceiveQueue and starts the UDP Listen Thread on SocketListen.
bool StartUdpListener();
// Stops the UDP Listen Thread at once; false when none was running.
bool StopUdpListener();
// Starts workers until five run.
bool StartWorkers();
// Stops every worker at once (failed enrolment) and sets WorkerCount to 0.
void StopWorkersAtOnce();
// End of the process: gives the workers the time to see StopFlag and count themselves out
// with their line, then joins them (stopping any that is still held).
void JoinWorkers();
