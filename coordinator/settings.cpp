/*
 * Fills Config from the command line and prints it. ReadSettings describes each option in a table
 * that points straight at the Config field and gives its range, lets ReadOptions parse the words,
 * then applies the checks the table cannot express: no stray words, and a well-formed list of
 * thresholds. The first refusal found is the one reported, and the caller must then end with
 * endStatus, since Config may already be partly changed.
 */
#include "coordinator/settings.h"

#include <cstring>
#include <string>

#include "platform/console.h"
#include "wire/fields.h"
#include "wire/options.h"

Settings Config;

namespace {
// The help text of --thresholds spells out 100 and 4 as plain characters, so changing either
// constant stops the build here until that text is updated too.
static_assert(kMaxFileBuckets == 100 && kMaxThresholds == 4, "the --thresholds text names the bucket bound and the count");

// "a,b,c": at most kMaxThresholds increasing bucket counts.
bool ReadThresholds(const char* text) {
  // Values are stored as they are read, so a refused list leaves its first ones in Config. For
  // "10,20,40" the count ends at 3; "10,10" is refused at the second value because it does not
  // exceed the first, and a fifth value is refused because the array is full.
  Config.thresholdCount = 0;
  const char* p = text;
  while (*p) {
    const char* comma = strchr(p, ',');
    // The last number has no comma after it and runs to the end of the text.
    int len = comma ? (int)(comma - p) : (int)strlen(p);
    int v = 0;
    if (Config.thresholdCount == kMaxThresholds || !ParseInt(p, len, &v) || v < 2 || v > kMaxFileBuckets) return false;
    if (Config.thresholdCount > 0 && v <= Config.thresholds[Config.thresholdCount - 1]) return false;
    Config.thresholds[Config.thresholdCount++] = v;
    p += len;
    if (*p == ',') p++;
  }
  return true;
}
}  // namespace

bool ReadSettings(int argc, char** argv, int* endStatus) {
  std::string thresholds;
  int quiet = 0;
  Option options[] = {
      NumberOption("buckets", "N", "data buckets the file starts with", &Config.initialBuckets, 1, kMaxFileBuckets),
      NumberOption("level", "L", "parity buckets per group at start", &Config.initialLevel, 0, kParityLevels),
      NumberOption("creation-slice", "S", "ranks per slice when parity is created (0: whole buckets)",
                   &Config.creationSlice, 0, 1000000),
      NumberOption("recovery-slice", "R", "ranks per slice of a bucket rebuild", &Config.recoverySlice, 1, 1000000),
      NumberOption("probe-ms", "P", "pace of the presence probes", &Config.probeMs, 50, 60000),
      NumberOption("fail-ms", "F", "silence after which a member is checked", &Config.failMs, 200, 600000),
      NumberOption("check-ms", "C", "how long a check waits for the group's answers", &Config.checkMs, 100, 60000),
      NumberOption("recovery-ms", "M", "a rebuild not reported by then is given up", &Config.recoveryMs, 1000, 3600000),
      NumberOption("parity-entities", "E", "first entity number offered to parity buckets", &Config.firstParityEntity,
                   1, 499),
      WordOption("thresholds", "a,b,..", "bucket counts that raise every group's level (increasing, 2 to 100, at most 4)",
                 &thresholds, "none"),
      SwitchOption("quiet", "leaves out the lines printed for each request", &quiet),
  };
  const int count = (int)(sizeof options / sizeof options[0]);
  // Collects the words that are not options and, in why, the reason for a refusal.
  CommandWords line;
  OptionsOutcome outcome = ReadOptions(argc, argv, 1, options, count, &line);
  if (outcome == kOptionsRead && !line.words.empty())
    line.why = std::string("takes no words: ") + line.words[0], outcome = kOptionsRefused;
  // The list is parsed only when the option was given, so the default text is never read as
  // numbers. The comma joins both assignments under the one if: the reason and the refused outcome
  // are set together.
  if (outcome == kOptionsRead && FindOption(options, count, "thresholds")->seen && !ReadThresholds(thresholds.c_str()))
    line.why = "--thresholds wants increasing bucket counts 2 to " + std::to_string(kMaxFileBuckets) + ", at most " +
               std::to_string(kMaxThresholds) + ": " + thresholds,
    outcome = kOptionsRefused;
  if (outcome == kOptionsRead) {
    // The request trace is turned off only once the whole command line has been accepted.
    if (quiet) ConsoleRequestTraceOff();
    return true;
  }
  *endStatus = EndWithUsage("coordinator", outcome, line,
                            UsageText("coordinator [options]", options, count,
                                      "It listens on this host's address, UDP port 6000. Two characters typed on its "
                                      "console, SIGINT or SIGTERM stop it.\n"));
  return false;
}

void PrintSettings() {
  ConsolePrintf("\n\n\t* Coordinator Settings");
  ConsolePrintf("\n Initial Data Buckets:   %d", Config.initialBuckets);
  ConsolePrintf("\n Initial Parity Level:   %d", Config.initialLevel);
  ConsolePrintf("\n Creation Slice:         %d", Config.creationSlice);
  ConsolePrintf("\n Recovery Slice:         %d", Config.recoverySlice);
  ConsolePrintf("\n Presence Probe:         %d ms (silence of %d ms checks the group)", Config.probeMs,
                Config.failMs);
  ConsolePrintf("\n First Parity Entity:    %d", Config.firstParityEntity);
  // Without thresholds the count is 0 and no line is printed here.
  for (int i = 0; i < Config.thresholdCount; i++)
    ConsolePrintf("\n Level Raised at:        %d data buckets", Config.thresholds[i]);
}
