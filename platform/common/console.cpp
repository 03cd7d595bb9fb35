#include "platform/console.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/common/stdout_sink.h"

namespace {
// What may wait for a reader of standard output that does not read (a full pipe, a paused
// terminal): prints beyond it are dropped and counted, so that the console never blocks a
// printing thread nor holds more memory than this.
constexpr size_t kConsoleBound = 4u << 20;

// Never destroyed: threads may still print while the process exits.
struct ConsoleState {
  std::mutex m;
  std::condition_variable pending;
  std::condition_variable drained;
  std::string buffer;
  uint64_t appended = 0;
  uint64_t written = 0;
  bool started = false;
  std::string* capture = nullptr;  // tests only
  bool traceOff = false;
  uint64_t droppedLines = 0;
  uint64_t droppedBytes = 0;
};
ConsoleState& State() {
  static ConsoleState* s = new ConsoleState;
  return *s;
}

void Flusher() {
  ConsoleState& s = State();
  std::string out;
  for (;;) {
    {
      std::unique_lock<std::mutex> l(s.m);
      s.pending.wait(l, [&] { return !s.buffer.empty(); });
    }
    // Let the prints of a busy moment gather into one write: a millisecond is invisible to a
    // reader of the console and saves a system call per line under load.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
      std::lock_guard<std::mutex> l(s.m);
      out.swap(s.buffer);
      // Output flows again: say, after what was kept, what was not.
      if (s.droppedBytes > 0) {
        char note[160];
        int n = snprintf(note, sizeof note,
                         "\n Console: %llu lines (%llu bytes) dropped while standard output was not read",
                         (unsigned long long)s.droppedLines, (unsigned long long)s.droppedBytes);
        out.append(note, (size_t)n);
        s.appended += (uint64_t)n;
        s.droppedLines = s.droppedBytes = 0;
      }
    }
    StdoutWriteAll(out.data(), out.size());
    {
      std::lock_guard<std::mutex> l(s.m);
      s.written += out.size();
    }
    s.drained.notify_all();
    out.clear();
    if (out.capacity() > kConsoleBound / 4) std::string().swap(out);  // a burst's memory goes back
  }
}
}  // namespace

namespace {
void Append(const char* bytes, size_t n, bool answer) {
  if (n == 0) return;
  ConsoleState& s = State();
  bool wake;
  {
    std::lock_guard<std::mutex> l(s.m);
    if (s.traceOff && !answer) return;
    if (!s.started) {
      s.started = true;
      std::thread(Flusher).detach();
      atexit(ConsoleFlush);
    }
    if (s.capture) s.capture->append(bytes, n);
    if (s.buffer.size() + n > kConsoleBound) {
      s.droppedBytes += n;
      size_t lines = 0;
      for (size_t i = 0; i < n; i++) lines += bytes[i] == '\n';
      s.droppedLines += lines > 0 ? lines : 1;
      return;
    }
    wake = s.buffer.empty();
    s.buffer.append(bytes, n);
    s.appended += n;
  }
  if (wake) s.pending.notify_one();
}
}  // namespace

void ConsoleWrite(const char* bytes, size_t n) { Append(bytes, n, false); }

void ConsoleAnswer(const char* bytes, size_t n) { Append(bytes, n, true); }

void ConsoleTraceOff() {
  ConsoleState& s = State();
  std::lock_guard<std::mutex> l(s.m);
  s.traceOff = true;
}

namespace {
void WriteFormatted(const char* fmt, va_list ap) {
  char local[1024];
  va_list again;
  va_copy(again, ap);
  int n = vsnprintf(local, sizeof local, fmt, ap);
  if (n >= 0 && (size_t)n < sizeof local) {
    ConsoleWrite(local, (size_t)n);
  } else if (n >= 0) {
    std::string big((size_t)n + 1, '\0');
    vsnprintf(big.data(), big.size(), fmt, again);
    ConsoleWrite(big.data(), (size_t)n);
  }
  va_end(again);
}
}  // namespace

void ConsolePrintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  WriteFormatted(fmt, ap);
  va_end(ap);
}

namespace {
std::atomic<bool> gRequestTrace{true};
}

void ConsoleRequestTraceOff() { gRequestTrace.store(false); }
bool ConsoleRequestTraceOn() { return gRequestTrace.load(std::memory_order_relaxed); }

void ConsoleRequestTrace(const char* fmt, ...) {
  if (!ConsoleRequestTraceOn()) return;
  va_list ap;
  va_start(ap, fmt);
  WriteFormatted(fmt, ap);
  va_end(ap);
}

void ConsoleError(const char* text) {
  ConsoleFlush();
  StderrWriteAll(text, strlen(text));
}

void ConsoleFlush() {
  ConsoleState& s = State();
  std::unique_lock<std::mutex> l(s.m);
  uint64_t target = s.appended;
  s.drained.wait_for(l, std::chrono::seconds(5), [&] { return s.written >= target; });
}

void ConsoleCaptureForTests(std::string* sink) {
  ConsoleState& s = State();
  std::lock_guard<std::mutex> l(s.m);
  s.capture = sink;
}
