// The client's datagrams: SocketListen and SocketEnvoi bound to the host's address, the
// ReceiveQueue, the UDP Listen Thread that fills it, the two workers that hand each text to
// HandleReply, the senders, and RestartMessaging for the ports granted at registration.
#pragma once
#include <atomic>

#include "wire/message.h"

constexpr int NbThreadTravail = 2;

extern std::atomic<int> SocketListen;
extern std::atomic<int> SocketEnvoi;

bool InitialiserSocketListen(int port);
bool InitialiserSocketEnvoi(int port);
// Closes *s, printing the error line when the close fails.
void CloseClientSocket(std::atomic<int>* s);

// The ReceiveQueue and its QueueEvent; false when the event cannot be created.
bool CreateReceiveQueue();
bool PutMessage(const char* text);
// Waits at most 10 ms for a text; false when none was taken.
bool TakeMessage(char out[kMessageSize]);

bool StartListenThread();
bool StartWorkers();
// At the end of the run: the workers, then the UDP Listen Thread, stopped and joined.
void StopMessagingThreads();
// Registration: new sockets at port and port + 1, a new UDP Listen Thread.
void RestartMessaging(int port);

// Senders, each one whole 400-byte datagram from SocketEnvoi. To logical bucket a (its entry
// of the IpAddressingTable); to the coordinator's typed address at port 6000; to an address
// and port typed by the user. Failures print their lines; nothing else happens.
void SendToBucket(const char* msg, int a);
void SendToCoordinator(const char* msg);
void SendToAddress(const char* msg, const char* ip, int port);
// A request (1 to 5) for data bucket a, to its server (bucket 0's own once known: the client
// reaches every data bucket without the coordinator). An entry without an address (a client
// that has not learned the table yet) is stood in for by the coordinator, which passes the
// request on to bucket 0, which sends it on to the key's bucket: nothing is sent to nowhere.
void SendRequest(const char* msg, int a);
// A message for the coordinator's attention (6 and the like) to entry 0, or to the coordinator
// that stands in for it before the client has one.
void SendToEntryZero(const char* msg);

// Asks the coordinator for the table (91) and waits at most ms for it (92, in datagrams of at
// most 9 entries: a full one may have a next); false when none came.
constexpr int kTableWaitMs = 2000;
bool FetchAddressingTable(int ms);
// Registers with the coordinator (83), asking again while no answer (84) comes within ms.
bool RegisterWithCoordinator(int ms);
