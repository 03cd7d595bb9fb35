// The command-line reader every program shares: the input's bytes split at NULs into arguments
// after the program's name, read against a table of each kind of option. Whatever it accepts
// must be within what the table allows; a refusal always says why.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "wire/address.h"
#include "wire/options.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::vector<std::string> words = FuzzWords(bytes, size, "program", 16);
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  int flag = 0, number = 5;
  std::string word = "w", address;
  Option options[] = {
      SwitchOption("flag", "a switch", &flag),
      NumberOption("number", "N", "a number", &number, -3, 40),
      WordOption("word", "W", "a word", &word),
      AddressOption("address", "an address", &address),
  };
  CommandWords line;
  OptionsOutcome outcome = ReadOptions((int)argv.size(), argv.data(), 1, options, 4, &line);
  if (outcome == kOptionsRefused && line.why.empty()) abort();
  if (flag != 0 && flag != 1) abort();
  if (number < -3 || number > 40) abort();
  if (word.empty()) abort();
  if (!address.empty() && !IsDottedAddress(address.c_str())) abort();
  if (line.words.size() >= words.size()) abort();
  UsageText("program [options]", options, 4, "notes\n");
  return 0;
}
