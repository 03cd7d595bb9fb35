// The file as the coordinator sees it, read from its status file (D/coordinator/fichier.txt).
#pragma once
#include <string>
#include <vector>

struct BucketView {
  int bucket, entity, level, records;
  std::string ip, state;
};
struct ParityView {
  int group, level, entity;
  std::string ip, state;
};
struct GroupView {
  int group, live, target;
  std::string phase;
};
struct FileView {
  bool read = false;
  int level = 0, split = 0, buckets = 0, groups = 0;
  long long records = 0;
  bool ready = false;
  std::vector<BucketView> data;
  std::vector<ParityView> parity;
  std::vector<GroupView> group;
  int spares = 0;
  std::vector<int> spareEntities;  // the spare data buckets
  std::string text;
};

FileView ReadFileView(const std::string& fileDir);
// The lookups return a pointer into v, or nullptr without a match; it dangles once v is gone or
// its vector changes.
const BucketView* Bucket(const FileView& v, int b);
const ParityView* Parity(const FileView& v, int g, int level);
const GroupView* Group(const FileView& v, int g);
