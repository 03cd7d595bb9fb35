#include "platform/thread.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <process.h>

#include <atomic>

#include "platform/win32/os_error.h"
#include "platform/win32/wait.h"

// A stop request sets the thread's stop event (event and console waits wait on it too) and
// sends a byte to its wake-up socket (socket waits select on it too). The byte stays unread,
// so every later wait of the stopped thread ends at once.
struct OsThread {
  HANDLE handle = nullptr;
  HANDLE stopEvent = nullptr;
  std::atomic<bool> stop{false};
  std::atomic<SOCKET> wake{INVALID_SOCKET};
  sockaddr_in wakeAddress{};  // written before wake is published
  std::atomic<int> refs{2};   // the creator's handle and the running thread
  ThreadFunction fn = nullptr;
  void* arg = nullptr;
};

static thread_local OsThread* tCurrent = nullptr;

static void Release(OsThread* t) {
  if (t->refs.fetch_sub(1) == 1) {
    SOCKET w = t->wake.load();
    if (w != INVALID_SOCKET) closesocket(w);
    CloseHandle(t->stopEvent);
    delete t;
  }
}

static unsigned __stdcall Trampoline(void* p) {
  OsThread* t = static_cast<OsThread*>(p);
  tCurrent = t;
  t->fn(t->arg);
  tCurrent = nullptr;
  Release(t);
  return 0;
}

OsThread* ThreadStart(ThreadFunction fn, void* arg) {
  OsThread* t = new OsThread;
  t->fn = fn;
  t->arg = arg;
  t->stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (t->stopEvent == nullptr) {
    delete t;
    return nullptr;
  }
  uintptr_t h = _beginthreadex(nullptr, 0, Trampoline, t, 0, nullptr);
  if (h == 0) {
    CloseHandle(t->stopEvent);
    delete t;
    return nullptr;
  }
  t->handle = reinterpret_cast<HANDLE>(h);
  return t;
}

bool ThreadStop(OsThread* t) {
  if (t == nullptr || t == tCurrent) return false;
  // The flag first: a thread that publishes its wake-up socket afterwards reads the flag
  // before it waits, so one of the two always sees the other.
  t->stop.store(true);
  SetEvent(t->stopEvent);
  SOCKET w = t->wake.load();
  if (w != INVALID_SOCKET) {
    char byte = 1;
    sendto(w, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&t->wakeAddress), sizeof t->wakeAddress);
  }
  WaitForSingleObject(t->handle, INFINITE);
  CloseHandle(t->handle);
  Release(t);
  return true;
}

bool ThreadStopRequested() { return tCurrent != nullptr && tCurrent->stop.load(); }

HANDLE ThreadStopEvent() { return tCurrent ? tCurrent->stopEvent : nullptr; }

SOCKET ThreadWakeSocket() {
  OsThread* t = tCurrent;
  if (t == nullptr) return INVALID_SOCKET;
  SOCKET w = t->wake.load();
  if (w != INVALID_SOCKET || !WinsockReady()) return w;
  w = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (w == INVALID_SOCKET) return w;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  if (bind(w, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(w, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    closesocket(w);
    return INVALID_SOCKET;
  }
  t->wakeAddress = a;
  t->wake.store(w);
  return w;
}

int ThreadWakeDescriptor() {
  SOCKET w = ThreadWakeSocket();
  return w == INVALID_SOCKET ? -1 : (int)w;
}

bool ThreadSleepMs(int ms) {
  if (ThreadStopRequested()) return false;
  DWORD wait = ms < 0 ? INFINITE : (DWORD)ms;
  if (tCurrent == nullptr) {
    Sleep(wait);
    return true;
  }
  return WaitForSingleObject(tCurrent->stopEvent, wait) == WAIT_TIMEOUT;
}

int ProcessorCount() {
  DWORD_PTR mine = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &system) && mine != 0) {
    int n = 0;
    for (; mine != 0; mine &= mine - 1) n++;
    return n;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? int(info.dwNumberOfProcessors) : 1;
}
