// The ids of every message and bulk header (the numbered delivery of wire/ needs them below
// this layer, so they stay in wire/catalogue.h), for the programs to name through protocol/.
#pragma once

#include "wire/catalogue.h"
