#include "sdds_client/command_line.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "wire/address.h"
#include "wire/fields.h"
#include "wire/options.h"

const char kUsage[] =
    "usage: sdds_client [--coordinator ADDRESS] [--json] (put KEY DATA | get KEY | update KEY DATA | delete KEY | "
    "load FILE|- | table)";

const char kUsageMore[] =
    "\noptions:\n"
    "  --coordinator ADDRESS   the coordinator's address: dotted IPv4, or localhost (default this host's address)\n"
    "  --json                  answers as one JSON object a line\n"
    "  --help                  this text\n"
    "\ncommands:\n"
    "  put KEY DATA            inserts a record: KEY a decimal int32 other than -1, DATA one word of 1 to " SDDS_DATA_WORD_TEXT "\n"
    "                          characters without blanks\n"
    "  get KEY                 looks it up\n"
    "  update KEY DATA         replaces its data\n"
    "  delete KEY              removes it\n"
    "  load FILE|-             inserts the records of a file (or standard input), KEY DATA a line\n"
    "  table                   the addressing table the coordinator gives\n"
    "\nexit status: 0 done or found, 1 not found, 2 refused or bad usage, 3 no answer.\n"
    "Without a command the client runs its menu on standard input.\n";

namespace {
struct CommandForm {
  const char* name;
  CommandKind kind;
  int words;  // after the name
};
const CommandForm kForms[] = {{"put", kPut, 2},       {"get", kGet, 1},   {"update", kUpdate, 2},
                              {"delete", kDelete, 1}, {"load", kLoad, 1}, {"table", kTable, 0}};

bool Refuse(CommandLine* out, const char* what, const char* arg) {
  snprintf(out->why, sizeof out->why, "%s%s%.60s%s", what, arg ? " (" : "", arg ? arg : "", arg ? ")" : "");
  return false;
}
}  // namespace

bool IsDataWord(const char* s, int n) {
  if (n < 1 || n > kDataWordSize) return false;
  for (int i = 0; i < n; i++) {
    unsigned char c = (unsigned char)s[i];
    // A blank or a control byte would split the message's fields; '|' ends an entry of the
    // transfers that carry records.
    if (c <= ' ' || c == 0x7F || c == '|') return false;
  }
  return true;
}

const char* CommandName(CommandKind kind) {
  for (const CommandForm& f : kForms)
    if (f.kind == kind) return f.name;
  return "?";
}

bool ParseCommandLine(int argc, const char* const* argv, CommandLine* out) {
  int json = 0;
  std::string coordinator;
  Option options[] = {
      AddressOption("coordinator", "the coordinator's address", &coordinator),
      SwitchOption("json", "answers as one JSON object a line", &json),
  };
  CommandWords line;
  OptionsOutcome outcome = ReadOptions(argc, argv, 1, options, 2, &line);
  out->json = json == 1;
  if (outcome == kHelpAsked) {
    out->help = true;
    return false;
  }
  if (outcome == kOptionsRefused) {
    snprintf(out->why, sizeof out->why, "%s", line.why.c_str());
    return false;
  }
  snprintf(out->coordinator, sizeof out->coordinator, "%s", coordinator.c_str());
  const char* const* words = line.words.data();
  int count = (int)line.words.size();
  if (count > 4) return Refuse(out, "too many words", words[4]);
  if (count == 0) return Refuse(out, "no command", nullptr);
  const CommandForm* form = nullptr;
  for (const CommandForm& f : kForms)
    if (strcmp(words[0], f.name) == 0) form = &f;
  if (!form) return Refuse(out, "unknown command", words[0]);
  out->kind = form->kind;
  if (count - 1 != form->words) {
    snprintf(out->why, sizeof out->why, "%s takes %d word%s after it", form->name, form->words,
             form->words == 1 ? "" : "s");
    return false;
  }
  if (form->kind == kLoad) {
    out->file = words[1];
    if (out->file[0] == '\0') return Refuse(out, "load wants a file name or -", nullptr);
    return true;
  }
  if (form->words >= 1) {
    int key;
    if (!ParseInt(words[1], (int)strlen(words[1]), &key)) return Refuse(out, "not an int32 key", words[1]);
    if (KeyRefused(key)) return Refuse(out, kRefusedKeyReason, nullptr);
    out->key = key;
  }
  if (form->words == 2) {
    int n = (int)strlen(words[2]);
    if (!IsDataWord(words[2], n))
      return Refuse(out, "the data is one word of 1 to " SDDS_DATA_WORD_TEXT " characters, without blanks", nullptr);
    memcpy(out->data, words[2], (size_t)n + 1);
  }
  return true;
}
