// The ids of every message and bulk header (the numbered delivery of wire/ needs them below
// this layer, so they stay in wire/catalogue.h), for the programs to name through protocol/.
#pragma once

#include "wire/catalogue.h"

// The group of a data bucket, which messages 6, 31 and 120 name beside the bucket, is GroupOf
// (wire/geometry.h, through wire/catalogue.h).
