// The scriptable client's outside input: its command line (the input's bytes split at NULs
// into arguments after the program's name) and the lines that load reads (the input split at
// line ends). Whatever either parser accepts must be a request the client can send: a key
// other than -1, a data word of 1 to 99 bytes without blanks, control bytes or '|'.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "sdds_client/command_line.h"
#include "sdds_client/load.h"

namespace {
void CheckData(const char* data) {
  size_t n = strnlen(data, kDataWordSize + 1);
  if (n == 0 || n > (size_t)kDataWordSize || !IsDataWord(data, (int)n)) abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const char* text = reinterpret_cast<const char*>(bytes);
  std::vector<std::string> words = FuzzWords(bytes, size, "sdds_client", 12);
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  CommandLine cl;
  if (ParseCommandLine((int)argv.size(), argv.data(), &cl)) {
    if (cl.kind != kLoad && cl.kind != kTable && KeyRefused(cl.key)) abort();
    if (cl.kind == kPut || cl.kind == kUpdate) CheckData(cl.data);
    if (cl.kind == kLoad && (cl.file == nullptr || cl.file[0] == '\0')) abort();
    if (strnlen(cl.coordinator, sizeof cl.coordinator) >= sizeof cl.coordinator) abort();
  } else if (!cl.help && cl.why[0] == '\0') {
    abort();  // a refusal says why; --help only asks for the usage
  }

  for (size_t at = 0; at < size;) {
    const void* nl = memchr(text + at, '\n', size - at);
    size_t end = nl ? (size_t)(static_cast<const char*>(nl) - text) : size;
    int32_t key = 7;
    char data[kDataWordSize + 1];
    memset(data, 0x5A, sizeof data);
    const char* why = nullptr;
    LoadLine kind = ParseLoadLine(text + at, (int)(end - at), &key, data, &why);
    if (kind == kLoadRecord) {
      if (KeyRefused(key)) abort();
      CheckData(data);
    } else if (kind == kLoadBad && why == nullptr) {
      abort();
    }
    at = end + 1;
  }
  return 0;
}
