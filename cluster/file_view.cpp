/*
 * Parses the coordinator's status text line by line, the first word of each line choosing which
 * record is filled. Fields are taken by position, with the label words between them read into a
 * throwaway string, so their order must match the writer's. The lookups scan the resulting vectors
 * and return pointers into the caller's view, or null when nothing matches.
 */
#include "cluster/file_view.h"

#include <cstdlib>
#include <sstream>

#include "cluster/layout.h"

FileView ReadFileView(const std::string& fileDir) {
  FileView v;
  v.text = ReadText(fileDir + "/coordinator/fichier.txt");
  // An empty text leaves the defaults, so read stays false; only a "file" line sets it.
  if (v.text.empty()) return v;
  std::istringstream in(v.text);
  std::string line;
  int group = -1;
  while (std::getline(in, line)) {
    std::istringstream t(line);
    std::string w, skip;
    t >> w;
    if (w == "file") {
      int ready = 0;
      t >> skip >> skip >> v.level >> skip >> v.split >> skip >> v.buckets >> skip >> v.groups >> skip >> v.records >>
          skip >> ready;
      v.ready = ready == 1;
      v.read = true;
    } else if (w == "group") {
      GroupView g;
      std::string level;
      t >> g.group >> skip >> level >> g.phase;
      size_t slash = level.find('/');
      // "2/3" gives live 2 and target 3; without a slash both are 0.
      g.live = slash == std::string::npos ? 0 : atoi(level.substr(0, slash).c_str());
      g.target = slash == std::string::npos ? 0 : atoi(level.substr(slash + 1).c_str());
      group = g.group;
      v.group.push_back(g);
    } else if (w == "data") {
      BucketView b;
      t >> skip >> b.bucket >> skip >> b.entity >> b.ip >> skip >> b.level >> skip >> b.records >> b.state;
      v.data.push_back(b);
    } else if (w == "parity") {
      ParityView p;
      // A parity line names no group: it belongs to the last group line above it, or to -1 if
      // there was none.
      p.group = group;
      t >> skip >> p.level >> skip >> p.entity >> p.ip >> p.state;
      v.parity.push_back(p);
    } else if (w == "spares") {
      std::string n;
      t >> n;
      v.spares = atoi(n.c_str());
      for (int e; t >> e;) v.spareEntities.push_back(e);
    }
  }
  return v;
}

const BucketView* Bucket(const FileView& v, int b) {
  for (const BucketView& x : v.data)
    if (x.bucket == b) return &x;
  return nullptr;
}

const ParityView* Parity(const FileView& v, int g, int level) {
  for (const ParityView& x : v.parity)
    if (x.group == g && x.level == level) return &x;
  return nullptr;
}

const GroupView* Group(const FileView& v, int g) {
  for (const GroupView& x : v.group)
    if (x.group == g) return &x;
  return nullptr;
}
