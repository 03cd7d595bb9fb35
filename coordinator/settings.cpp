/*
 * Fills the global Config from "name value" pairs and prints the result. Integer options are
 * matched against a table that ties each name to a field and its limits, while the threshold list
 * has a parser of its own. Reading stops at the first bad argument, so after a false Config may be
 * partly changed and is not to be used. Options that are not given keep the defaults of Settings.
 */
#include "coordinator/settings.h"

#include <cstring>

#include "platform/console.h"
#include "wire/fields.h"

Settings Config;

namespace {
// One row per integer option; both limits are themselves allowed values.
struct IntOption {
  const char* name;
  int* value;
  int min;
  int max;
};

// Writes *out only once the text has parsed and lies in range, so a refused value leaves the field
// as it was.
bool ReadInt(const char* text, int min, int max, int* out) {
  int v = 0;
  if (!ParseInt(text, (int)strlen(text), &v) || v < min || v > max) return false;
  *out = v;
  return true;
}

// "a,b,c": at most kMaxThresholds increasing bucket counts.
bool ReadThresholds(const char* text) {
  // Starting from zero makes a repeated --thresholds replace the earlier list instead of extending
  // it.
  Config.thresholdCount = 0;
  const char* p = text;
  // For "8,16" the first pass takes one character, stores 8 and steps over the comma; the second
  // stores 16. An empty text gives no thresholds and is accepted.
  while (*p) {
    const char* comma = strchr(p, ',');
    int len = comma ? (int)(comma - p) : (int)strlen(p);
    int v = 0;
    // The test for a full list comes before the store, which keeps the index inside thresholds.
    if (Config.thresholdCount == kMaxThresholds || !ParseInt(p, len, &v) || v < 2 || v > kMaxBuckets) return false;
    // Equal neighbours are refused as well: "8,8" fails on its second item.
    if (Config.thresholdCount > 0 && v <= Config.thresholds[Config.thresholdCount - 1]) return false;
    Config.thresholds[Config.thresholdCount++] = v;
    p += len;
    if (*p == ',') p++;
  }
  return true;
}
}  // namespace

bool ReadSettings(int argc, char** argv) {
  const IntOption options[] = {
      {"--buckets", &Config.initialBuckets, 1, kMaxBuckets},
      {"--level", &Config.initialLevel, 0, kMaxLevels},
      {"--creation-slice", &Config.creationSlice, 0, 1000000},
      {"--recovery-slice", &Config.recoverySlice, 1, 1000000},
      {"--probe-ms", &Config.probeMs, 50, 60000},
      {"--fail-ms", &Config.failMs, 200, 600000},
      {"--check-ms", &Config.checkMs, 100, 60000},
      {"--recovery-ms", &Config.recoveryMs, 1000, 3600000},
      {"--parity-entities", &Config.firstParityEntity, 1, 499},
  };
  for (int i = 1; i < argc; i++) {
    // Each option takes a value, so a name in last place is refused before it is even looked up.
    if (i + 1 >= argc) {
      ConsolePrintf("\n Option %s has no value", argv[i]);
      return false;
    }
    const char* name = argv[i];
    const char* value = argv[++i];
    if (strcmp(name, "--thresholds") == 0) {
      if (!ReadThresholds(value)) {
        ConsolePrintf("\n --thresholds wants increasing bucket counts 2 to %d, at most %d: %s", kMaxBuckets,
                      kMaxThresholds, value);
        return false;
      }
      continue;
    }
    bool known = false;
    for (const IntOption& o : options) {
      if (strcmp(name, o.name) != 0) continue;
      known = true;
      if (!ReadInt(value, o.min, o.max, o.value)) {
        ConsolePrintf("\n %s wants a number from %d to %d: %s", name, o.min, o.max, value);
        return false;
      }
    }
    if (!known) {
      ConsolePrintf("\n Unknown option %s", name);
      return false;
    }
  }
  return true;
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
  for (int i = 0; i < Config.thresholdCount; i++)
    ConsolePrintf("\n Level Raised at:        %d data buckets", Config.thresholds[i]);
}
