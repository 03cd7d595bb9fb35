// Parity buckets brought to the same reports of the lost data buckets before a rebuild that
// decodes from more than one parity record. A data bucket that dies while it sends a report may
// leave it applied at one parity bucket and not at another; two parity records that differ by
// a report decode every lost field of that rank wrong, the acknowledged records of the other
// lost bucket at that rank included. One parity record alone (XOR, or one lost bucket) is
// always consistent with itself and needs none of this.
#pragma once
#include "protocol/codec.h"
#include "wire/geometry.h"

// A member a decoding reads: its column (a data position, or ParityColumn(level) for a parity
// bucket), its entity (-1: none) and its address.
struct DecodingSource {
  int column = -1;
  int entity = -1;
  const char* ip = "";
};

// Before decoding the missing positions of group from these sources: when two parity records or
// more are among them, for each missing bucket, asks every other parity source how far it
// applied that bucket's reports (121/122), takes what this parity bucket lacks from the one
// ahead (123), and sends every peer behind what it lacks, waiting until each confirmed. Only
// parity buckets that hold reports of the same incarnation are compared: one that holds none
// built its parity from the bucket's contents, which hold every report made before them. Peers
// that do not answer, and gaps no parity bucket keeps any more, are said in one line each; the
// rebuild then goes on with what there is. Runs on the worker that carries out the rebuild.
void AgreeBeforeDecoding(int group, const int* missing, int missingCount, const DecodingSource* sources,
                         int sourceCount);

bool HandleTailQuery(const char* msg, const MsgTailQuery& m);  // 121
bool HandleTailState(const char* msg, const MsgTailState& m);  // 122
bool HandleTailPull(const char* msg, const MsgTailPull& m);  // 123
