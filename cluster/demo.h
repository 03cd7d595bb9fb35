// sdds_cluster demo: a file started, used through the real client, broken and healed, each
// step printed with its time; ends with one verdict line. Two scenarios: the README's (two
// groups at level 1, a group raised to level 2 while the client inserts) and one that starts at
// level 2 and kills a data bucket under load.
#pragma once
#include <string>

struct DemoOptions {
  std::string dir = "sdds_demo";
  int records = 10000;   // the first bulk insert
  bool underLoad = false;  // the level-2 scenario
};

// The exit code: 0 only when every check passed.
int RunDemo(const DemoOptions& o);
