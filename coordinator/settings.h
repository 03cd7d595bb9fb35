// The coordinator's settings: constants of the file it manages, each overridable on the command
// line (documented in docs/coordinator.md). Read once at start, then only read.
#pragma once
#include "wire/geometry.h"

constexpr int kMaxThresholds = kParityLevels;  // each raises the level by one, from 0 to kParityLevels
constexpr int kFirstClientEntity = 1;  // clients are granted 1 to 19 (20 is the unregistered client)
constexpr int kLastClientEntity = 19;

struct Settings {
  int initialBuckets = 1;      // --buckets: data buckets the file starts with
  int initialLevel = 1;        // --level: parity buckets per group at start (availability)
  int creationSlice = 0;       // --creation-slice: slice size of message 13 (0: whole buckets)
  int recoverySlice = 10000;   // --recovery-slice: ranks per slice of a bucket rebuild (docs/coordinator.md)
  int probeMs = 500;           // --probe-ms: pace of the presence probes (28, 117)
  int failMs = 3000;           // --fail-ms: silence after which a member is checked
  int checkMs = 800;           // --check-ms: how long a check waits for the group's answers
  int recoveryMs = 60000;      // --recovery-ms: a rebuild not reported by then is given up
  int firstParityEntity = 60;  // --parity-entities: first entity number offered to parity buckets
  int thresholds[kMaxThresholds] = {};  // --thresholds a,b,..: bucket counts that raise every group's level
  int thresholdCount = 0;
};

extern Settings Config;

// Reads the command line into Config; false when the program ends here, with the status to end
// with (0 after --help, 2 after one line on standard error naming what it cannot read).
bool ReadSettings(int argc, char** argv, int* endStatus);
// The settings, one console line each, at start.
void PrintSettings();
