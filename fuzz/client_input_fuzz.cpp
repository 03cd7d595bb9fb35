// The client's console input: the input's lines typed at the menu's prompts, which ask in turn
// for a number, a data word (99 characters) and a short word (11), each asking again until a
// line holds what it asks for. A line "0" follows the input so that the last prompt is
// answered; standard input is a pipe that never ends.
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "sdds_client/input.h"

namespace {
int gTyped = -1;  // the write end of standard input

bool Pending() {
  struct pollfd p = {0, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

void Type(const void* bytes, size_t n) {
  for (size_t at = 0; at < n;) {
    ssize_t w = write(gTyped, static_cast<const char*>(bytes) + at, n - at);
    if (w <= 0) abort();
    at += (size_t)w;
  }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0 || dup2(pipeEnds[0], 0) < 0) abort();
  close(pipeEnds[0]);
  gTyped = pipeEnds[1];
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;  // the pipe holds it all
  Type(data, size);
  Type("\n0\n", 3);
  for (int turn = 0; Pending(); turn = (turn + 1) % 3) {
    int value = 7;
    char word[100];
    memset(word, 0x5A, sizeof word);
    bool read = turn == 0   ? AskInt("\n number: ", &value)
                : turn == 1 ? AskWord("\n data: ", "The data", word, 99)
                            : AskWord("\n key: ", "The key", word, 11);
    if (!read || InputEnded()) abort();  // the pipe never ends
    if (turn != 0 && strnlen(word, sizeof word) > (turn == 1 ? 99u : 11u)) abort();
  }
  return 0;
}
