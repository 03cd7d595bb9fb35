/*
 * Maps the per-position working files that transfers are written to, and admits creations one at a
 * time through an atomic flag that AdmitCreation takes and the creation gives back at its end.
 */
#include "parity_bucket/creation/transfer_files.h"

#include <atomic>
#include <cstdio>

#include "parity_bucket/store/store.h"
#include "platform/console.h"

namespace {
std::atomic<bool> CreationClaimed{false};
}  // namespace

bool OpenTransferFile(int position, long size, MappedFile* file) {
  char name[16];
  snprintf(name, sizeof name, "DB%d.dat", position);
  return MapFile(name, (size_t)size, kMapCreateAlways, file);
}

void CloseTransferFile(MappedFile* file) {
  if (TransferFileOpen(*file)) UnmapFile(file);
}

// The exchange tests and sets in one step, so of two threads starting together just one sees false
// and wins.
bool ClaimCreation() { return !CreationClaimed.exchange(true); }
void ReleaseCreation() { CreationClaimed.store(false); }

bool AdmitCreation(int g, int n, const char* entities, const char* addresses, GroupMember dbs[kGroupSize],
                   bool recreate) {
  const char* why = nullptr;
  if (!ReadDataBucketLists(g, n, entities, addresses, dbs, &why)) {
    ConsolePrintf("\n Auto-Creation refused, %s", why);
    return false;
  }
  if (!ClaimCreation()) {
    ConsolePrintf("\n Auto-Creation refused, another creation runs");
    return false;
  }
  // The store is touched only once the claim is held, so a refused request cannot clear a running
  // creation's parity.
  bool cleared = recreate ? ClearStore("the parity is built again from the data buckets")
                          : ClearEarlierRun("it held the parity of an earlier run, not of this creation");
  if (!cleared) {
    ReleaseCreation();
    return false;
  }
  return true;
}
