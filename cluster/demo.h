// sdds_cluster demo: a file started, used through the real client, broken and healed, each
// step printed with its time; ends with one verdict line. Four scenarios: the README's (two
// groups at level 1, a group raised to level 2 while the client inserts), one that starts at
// level 2 and kills a data bucket under load, one where a killed parity bucket is started
// again and serves its group once more, and one where the coordinator is killed and started
// again in its directory, mid-life and during a rebuild.
#pragma once
#include <string>

struct DemoOptions {
  std::string dir = "sdds_demo";
  int records = 10000;   // the first bulk insert
  bool underLoad = false;  // the level-2 scenario
  bool restart = false;    // the restarted parity bucket's scenario
  bool restartCoordinator = false;  // the coordinator killed and started again in its directory
  bool grow = false;       // a file of one bucket grown split after split, one split cut by a kill
  bool lossy = false;      // the network drops packets: unacknowledged inserts are uncertain, rebuilds get longer
  int idleSpares = 0;      // idle TCP connections held on each spare's bulk port while data buckets are rebuilt
  bool stopFirst = false;  // a file still running in dir is stopped first, rather than refused
  bool plain = false;      // the file runs without a secret
};

// The exit code: 0 only when every check passed. A stop signal (StopSignalsInstall) ends it at
// the next wait: the file is stopped and the exit code is 1.
int RunDemo(const DemoOptions& o);
