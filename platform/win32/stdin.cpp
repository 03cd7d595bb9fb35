#include "platform/stdin.h"

#include <windows.h>

#include <deque>
#include <mutex>
#include <thread>

#include "platform/thread.h"
#include "platform/win32/wait.h"

// Standard input (a console or a pipe) cannot be waited on together with a stop event, so one
// reader thread, started by the first ask, blocks in ReadFile and queues the bytes; readers
// wait on the queue's event. A line end typed at a console ("\r\n") is queued as "\n", as
// the C runtime's text mode would give it.
namespace {
struct StdinState {
  std::mutex m;
  std::deque<unsigned char> bytes;
  bool eof = false;
  bool started = false;
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // set while bytes or eof wait
};
StdinState& State() {
  static StdinState* s = new StdinState;  // never destroyed: the reader may outlive main
  return *s;
}

void Reader() {
  StdinState& s = State();
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  bool carriage = false;  // a "\r" held back to see whether "\n" follows
  for (;;) {
    unsigned char buf[256];
    DWORD got = 0;
    bool ok = ReadFile(in, buf, sizeof buf, &got, nullptr) && got > 0;
    std::lock_guard<std::mutex> l(s.m);
    if (!ok) {
      if (carriage) s.bytes.push_back('\r');
      s.eof = true;
      SetEvent(s.ready);
      return;
    }
    for (DWORD i = 0; i < got; ++i) {
      if (carriage && buf[i] != '\n') s.bytes.push_back('\r');
      carriage = buf[i] == '\r';
      if (!carriage) s.bytes.push_back(buf[i]);
    }
    if (!s.bytes.empty()) SetEvent(s.ready);
  }
}
}  // namespace

int StdinReadChar() {
  StdinState& s = State();
  for (;;) {
    if (ThreadStopRequested()) return kStdinStopped;
    {
      std::lock_guard<std::mutex> l(s.m);
      if (!s.started) {
        s.started = true;
        std::thread(Reader).detach();
      }
      if (!s.bytes.empty()) {
        int c = s.bytes.front();
        s.bytes.pop_front();
        if (s.bytes.empty() && !s.eof) ResetEvent(s.ready);
        return c;
      }
      if (s.eof) return kStdinEof;
    }
    // Wait outside the lock so that a stop request, or a stop signal, reaches every waiting
    // reader.
    HANDLE signal = StopSignalEvent();
    if (signal == nullptr) {
      if (WaitHandleOrStop(s.ready, -1) == kWaitStopped) return kStdinStopped;
      continue;
    }
    if (ThreadStopRequested()) return kStdinStopped;
    HANDLE list[3] = {signal, s.ready, ThreadStopEvent()};
    DWORD n = list[2] != nullptr ? 3 : 2;
    DWORD r = WaitForMultipleObjects(n, list, FALSE, INFINITE);
    if (r != WAIT_OBJECT_0 + 1) return kStdinStopped;
  }
}
