// The command line, read the same way by every program. An option is "--name VALUE" or
// "--name=VALUE" (a switch takes no value) and may stand anywhere among the other words; "--"
// ends the options; "--help" or "-h" asks for the usage. A program lists its options in a table
// (one row each: adding a setting is adding a row) and gets back the words that are not options,
// or the one line that says what is wrong: the option named, with what it accepts.
#pragma once
#include <string>
#include <vector>

enum OptionKind {
  kSwitchOption,   // no value: sets its number to 1
  kNumberOption,   // a decimal int from min to max
  kWordOption,     // any non-empty word
  kAddressOption,  // dotted IPv4, or "localhost": stored as "" (the host's own address)
};

struct Option {
  const char* name = "";     // typed as --name
  OptionKind kind = kSwitchOption;
  const char* value = "";    // what the usage calls the value: "N", "DIR"
  const char* meaning = "";  // one line of the usage
  int* number = nullptr;     // switches and numbers
  int min = 0;
  int max = 0;
  std::string* word = nullptr;  // words and addresses
  std::string byDefault;        // the default as the usage shows it, taken when the row is made
                                // (a number's "" marks it required)
  bool seen = false;            // given on this command line
};

Option SwitchOption(const char* name, const char* meaning, int* flag);
Option NumberOption(const char* name, const char* value, const char* meaning, int* number, int min, int max);
// byDefault: how the usage names the default ("" takes the word's value as it is now).
Option WordOption(const char* name, const char* value, const char* meaning, std::string* word,
                  const char* byDefault = "");
Option AddressOption(const char* name, const char* meaning, std::string* address);

enum OptionsOutcome { kOptionsRead, kHelpAsked, kOptionsRefused };

struct CommandWords {
  std::vector<const char*> words;  // the words that are not options, in order
  std::string why;                 // kOptionsRefused: what is wrong, one line without its end
};

// Reads argv[first..argc) against options[0..count); values are stored as they are read.
OptionsOutcome ReadOptions(int argc, const char* const* argv, int first, Option* options, int count, CommandWords* out);
// The usage: "usage: " + synopsis (lines of its own), then one line per option with its value,
// its range and its default, then notes (may be null).
std::string UsageText(const char* synopsis, const Option* options, int count, const char* notes = nullptr);
// The row named name, or null.
Option* FindOption(Option* options, int count, const char* name);
// Refuses (false, why said) when both options were given: they exclude each other.
bool RefuseBoth(Option* options, int count, const char* a, const char* b, CommandWords* out);

// The outcome as a program ends with it: the usage on standard output and 0 for help; the
// program's name, what is wrong and a pointer to --help on standard error and 2 for a refusal.
int EndWithUsage(const char* program, OptionsOutcome outcome, const CommandWords& line, const std::string& usage);
