// Threads that can be stopped at once. A stop request wakes every interruptible wait of the
// thread (event waits, socket receives and accepts, standard input) and the thread function
// is expected to return soon after; ThreadStop then joins it. Neither system has a safe forced
// stop, so "stop at once" is "interrupt, then join".
//
// Threads: any thread may start a thread; one thread stops a given thread, once (the handle is
// freed). The other calls are about the calling thread itself.
#pragma once

struct OsThread;
typedef void (*ThreadFunction)(void* arg);

// Starts fn(arg) on a new thread; nullptr when the system refuses.
OsThread* ThreadStart(ThreadFunction fn, void* arg);
// Requests the stop, wakes the thread's waits, joins it and frees the handle.
// Returns false when the handle is null or is the calling thread itself (nothing is done).
bool ThreadStop(OsThread* t);
// True on a thread whose stop was requested.
bool ThreadStopRequested();
// The calling thread's wake-up descriptor (-1 on the main thread): interruptible waits poll it.
int ThreadWakeDescriptor();
// Sleeps; returns false when the sleep was cut by a stop request.
bool ThreadSleepMs(int ms);
// The processors this process may run on (its affinity), at least 1.
int ProcessorCount();
