// Spares: the spare data buckets that take the places of a group's lost data buckets (taken from
// the pool before the rebuild order, placed in the group's lists), their record counts as their
// status answers (118) report them while a rebuilt group settles, and the pool's silent spares.
#pragma once
#include <cstdint>

#include "coordinator/file_state.h"

// Takes a spare from the pool for each lost data bucket of group g that has none; false (one
// line, once) while the pool has none to give.
bool SparesInHand(int g, int64_t now);
// The spares take the places of the lost data buckets, and the group's lists go out (a spare
// is assigned its bucket, 111, once the rebuild is reported).
void PlaceSpares(int g);
// The rebuild is reported: the spares' counts are watched from now. False when the group has no
// spare to watch.
bool WatchSpares(int g, int64_t now);
// True when every spare holds what it must and has stayed still a while, or the longest wait
// has passed; probes the spares meanwhile.
bool SparesSettled(int g, int64_t now);
// The first position whose spare holds fewer records than it must; -1 when none.
int ShortSpare(int g);
// The records the spare of position p must hold before it serves.
int RecordsDue(const Group& G, int p);
// A status answer (118) of a spare chosen for a rebuild; false when the entity is none.
bool SpareStatus(int entity, int records);
// A spare of the pool silent for longer than Config.failMs leaves it.
void DropSilentSpares(int64_t now);
