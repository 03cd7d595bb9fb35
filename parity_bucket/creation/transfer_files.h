// TransferFile: the working file of one position's transfer during a creation, "DB<position>.dat"
// in the working directory, created anew with the transfer's byte count and mapped whole. It
// stays on disk after use; the next transfer for the position replaces it.
#pragma once
#include "parity_bucket/base/group_lists.h"
#include "parity_bucket/store/directory.h"

// Creates and maps the position's file with size bytes (size > 0); the failing step prints its
// line (MapFile's), then false.
bool OpenTransferFile(int position, long size, MappedFile* file);
void CloseTransferFile(MappedFile* file);
inline bool TransferFileOpen(const MappedFile& f) { return f.fd != kNoFile; }

// The one creation that runs at a time, whole or sliced: taken at its start, given back at
// its end. False while another runs.
bool ClaimCreation();
void ReleaseCreation();
// The start of a creation: the lists of its data buckets read into dbs, the claim, then the
// store emptied when its parity cannot take the creation's contributions on top: always for a
// re-creation (96 builds the same parity again), and for a first creation when the store holds
// an earlier run's parity. False, with its "Auto-Creation refused" line, when the lists are bad
// or another creation runs.
bool AdmitCreation(int g, int n, const char* entities, const char* addresses, GroupMember dbs[kGroupSize],
                   bool recreate);
