// sdds_cluster up, status and down.
#pragma once
#include <string>
#include <vector>

#include "cluster/layout.h"

struct UpOptions {
  int buckets = 8;
  int parity = 1;     // parity buckets per group at start
  int spares = 2;     // spare data buckets, and blank parity buckets beside the groups' own
  int capacity = 0;   // records per data bucket before it reports an overflow (0: its default)
  std::string dir = "sdds_file";
  std::string coordinatorArgs;  // extra settings for the coordinator, blank-separated
  int logBoundKb = 64 * 1024;   // a member's console.log is rotated past this size
  int requestTrace = 0;         // 1: the servers print their per-request lines (not --quiet)
  bool plain = false;  // no file secret: the members speak the plain protocol
};

// Data buckets and their spares: the entities from 21 up to the coordinator's first parity entity.
constexpr int kMaxClusterDataBuckets = 39;

// The file secret of the file in dir (its key file, when there is one) for the launcher itself
// and every program it starts from now on; plain mode when the file has none. False with a
// line when the key file cannot be used.
bool UseFileKey(const std::string& dir);

// Starts the file and waits until the coordinator says it is ready; false with a line.
// A stop signal (StopSignalsInstall) ends the wait: false. A new file: a state that a
// coordinator of an earlier file left in D/coordinator is removed first.
bool Up(const UpOptions& o, Layout* l);
// The coordinator's command line for these options (the same again when it is restarted).
std::vector<std::string> CoordinatorArgs(const UpOptions& o);
// Prints every member and the file's health; the exit code is the HealthCode (health.h).
int Status(const std::string& dir, bool json = false);
// Stops every listed process that is still the member started: SIGTERM, then SIGKILL for
// those still running after 5 s. Entries whose process had ended are counted apart.
int Down(const std::string& dir);
