/*
 * Reads command-line arguments into the caller's variables and prints the same option table back
 * as the usage. Each row points at a variable: ReadOptions finds the row by name, and Take checks
 * the value and stores it through that pointer. Reading stops at the first refusal, with its
 * reason in CommandWords, but values stored before it stay stored. RefuseBoth depends on the seen
 * marks, so it belongs after ReadOptions; EndWithUsage then turns help or a refusal into output
 * and an exit code.
 */
#include "wire/options.h"

#include <cstring>

#include "platform/console.h"
#include "wire/address.h"
#include "wire/fields.h"

// The row keeps the pointers it is given, here and in the other three makers, so the texts and the
// variable must outlive the table.
Option SwitchOption(const char* name, const char* meaning, int* flag) {
  Option o;
  o.name = name;
  o.kind = kSwitchOption;
  o.meaning = meaning;
  o.number = flag;
  return o;
}

Option NumberOption(const char* name, const char* value, const char* meaning, int* number, int min, int max) {
  Option o;
  o.name = name;
  o.kind = kNumberOption;
  o.value = value;
  o.meaning = meaning;
  o.number = number;
  o.min = min;
  o.max = max;
  // The variable must already hold its default here. This text is never empty, so a required
  // number needs its byDefault cleared after the row is made.
  o.byDefault = std::to_string(*number);
  return o;
}

Option WordOption(const char* name, const char* value, const char* meaning, std::string* word, const char* byDefault) {
  Option o;
  o.name = name;
  o.kind = kWordOption;
  o.value = value;
  o.meaning = meaning;
  o.word = word;
  o.byDefault = byDefault[0] ? byDefault : *word;
  return o;
}

Option AddressOption(const char* name, const char* meaning, std::string* address) {
  Option o;
  o.name = name;
  o.kind = kAddressOption;
  o.value = "ADDRESS";
  o.meaning = meaning;
  o.word = address;
  o.byDefault = address->empty() ? "this host's address" : *address;
  return o;
}

namespace {
// Returns false so that a bool function can refuse in one statement; ReadOptions drops that result
// with a comma and returns kOptionsRefused instead.
bool Refuse(CommandWords* out, const std::string& why) {
  out->why = why;
  return false;
}

// Stores one value; false (why said) when the option does not take it.
bool Take(Option* o, const char* v, CommandWords* out) {
  std::string name = std::string("--") + o->name;
  if (o->kind == kNumberOption) {
    int n = 0;
    // Both bounds are accepted values. The variable is written only after every check, so a
    // refused number leaves it as it was.
    if (!ParseInt(v, (int)strlen(v), &n) || n < o->min || n > o->max)
      return Refuse(out, name + " wants a number from " + std::to_string(o->min) + " to " + std::to_string(o->max) +
                             ": " + v);
    *o->number = n;
  } else if (o->kind == kWordOption) {
    if (v[0] == '\0') return Refuse(out, name + " wants a " + o->value + ", not an empty word");
    *o->word = v;
  } else {
    // The servers listen on the host's own address, never on the loopback one: "localhost" is
    // taken as that address, which is the default.
    if (strcmp(v, "localhost") == 0) {
      o->word->clear();
    } else if (strlen(v) > (size_t)kAddressRoom || !IsDottedAddress(v)) {
      return Refuse(out, name + " wants a dotted IPv4 address (or localhost): " + v);
    } else {
      *o->word = v;
    }
  }
  return true;
}
}  // namespace

OptionsOutcome ReadOptions(int argc, const char* const* argv, int first, Option* options, int count, CommandWords* out) {
  bool optionsEnded = false;
  for (int i = first; i < argc; i++) {
    const char* a = argv[i];
    // Of the arguments with a single dash, only "-h" goes further: "-5" becomes a word, and so
    // does "-v", which is not refused as unknown.
    if (optionsEnded || a[0] != '-' || a[1] == '\0' || (a[1] != '-' && strcmp(a, "-h") != 0)) {
      // A word, "-" (standard input) or a negative number among them.
      out->words.push_back(a);
      continue;
    }
    if (strcmp(a, "--") == 0) {
      optionsEnded = true;
      continue;
    }
    // Returns at once: later arguments are not looked at, so a mistake after --help goes
    // unreported.
    if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) return kHelpAsked;
    const char* eq = strchr(a, '=');
    // For "--port=80", eq - a is 6, so 4 characters are taken from a + 2: "port".
    std::string name(a + 2, eq ? (size_t)(eq - a - 2) : strlen(a + 2));
    Option* o = FindOption(options, count, name.c_str());
    if (!o) return Refuse(out, std::string("unknown option --") + name), kOptionsRefused;
    // An option given twice is not refused: the later value overwrites the earlier one.
    o->seen = true;
    if (o->kind == kSwitchOption) {
      if (eq) return Refuse(out, "--" + name + " takes no value"), kOptionsRefused;
      *o->number = 1;
      continue;
    }
    // The next argument is taken whatever it looks like, so "--name --help" stores "--help" as the
    // value. "--name=" gives an empty value rather than a missing one, and Take judges it.
    const char* v = eq ? eq + 1 : (i + 1 < argc ? argv[++i] : nullptr);
    if (!v) return Refuse(out, "--" + name + " wants a value (" + o->value + ")"), kOptionsRefused;
    if (!Take(o, v, out)) return kOptionsRefused;
  }
  return kOptionsRead;
}

std::string UsageText(const char* synopsis, const Option* options, int count, const char* notes) {
  std::string s = std::string("usage: ") + synopsis + "\n";
  if (count > 0) s += "\noptions:\n";
  for (int i = 0; i < count; i++) {
    const Option& o = options[i];
    std::string head = std::string("  --") + o.name + (o.kind == kSwitchOption ? "" : std::string(" ") + o.value);
    // The meanings start at column 26. A head of 25 characters still gets one blank; one of 26 or
    // more keeps its own line and the meaning goes below it.
    if (head.size() < 26) head.resize(26, ' ');
    else head += "\n" + std::string(26, ' ');
    std::string tail = o.meaning;
    if (o.kind == kNumberOption)
      tail += " (" + std::to_string(o.min) + " to " + std::to_string(o.max) + ", " +
              (o.byDefault.empty() ? std::string("required") : "default " + o.byDefault) + ")";
    else if (o.kind != kSwitchOption && !o.byDefault.empty())
      tail += " (default " + o.byDefault + ")";
    s += head + tail + "\n";
  }
  s += "  --help                  this text\n";
  if (notes) s += std::string("\n") + notes;
  return s;
}

Option* FindOption(Option* options, int count, const char* name) {
  for (int i = 0; i < count; i++)
    if (strcmp(options[i].name, name) == 0) return &options[i];
  return nullptr;
}

bool RefuseBoth(Option* options, int count, const char* a, const char* b, CommandWords* out) {
  Option* x = FindOption(options, count, a);
  Option* y = FindOption(options, count, b);
  // A name that is not in the table counts as not given.
  if (!x || !y || !x->seen || !y->seen) return true;
  return Refuse(out, std::string("--") + a + " and --" + b + " exclude each other: give one of them");
}

// Any outcome but kHelpAsked is reported as a refusal, so the caller must have dealt with
// kOptionsRead before.
int EndWithUsage(const char* program, OptionsOutcome outcome, const CommandWords& line, const std::string& usage) {
  if (outcome == kHelpAsked) {
    ConsoleWrite(usage.data(), usage.size());
    ConsoleFlush();
    return 0;
  }
  ConsoleError((std::string(program) + ": " + line.why + " (" + program + " --help lists the options)\n").c_str());
  return 2;
}
