#include "platform/common/stdout_sink.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

namespace {
// Before main: the C streams in binary mode, so that "\n" stays one byte whoever writes it,
// and a console shows the Latin-1 bytes of the texts as Latin-1.
struct BinaryStreams {
  BinaryStreams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    DWORD mode;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) {
      gFormerPage = GetConsoleOutputCP();
      SetConsoleOutputCP(1252);
      atexit([] { SetConsoleOutputCP(gFormerPage); });  // the console is the user's again
    }
  }
  static UINT gFormerPage;
};
UINT BinaryStreams::gFormerPage = 0;
const BinaryStreams gBinaryStreams;
}  // namespace

namespace {
void WriteAll(DWORD which, const char* bytes, size_t n) {
  HANDLE out = GetStdHandle(which);
  while (n > 0) {
    DWORD chunk = n > (1u << 30) ? (1u << 30) : (DWORD)n;
    DWORD written = 0;
    if (!WriteFile(out, bytes, chunk, &written, nullptr) || written == 0) return;  // stdout gone
    bytes += written;
    n -= written;
  }
}
}  // namespace

void StdoutWriteAll(const char* bytes, size_t n) { WriteAll(STD_OUTPUT_HANDLE, bytes, n); }
void StderrWriteAll(const char* bytes, size_t n) { WriteAll(STD_ERROR_HANDLE, bytes, n); }

bool StdoutIsTerminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}
