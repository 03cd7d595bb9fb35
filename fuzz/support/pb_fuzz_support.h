// The set-up that the parity bucket's fuzz targets share.
#pragma once

// The coding tables and the store's guard: what every parity bucket target needs first.
void FuzzParityBasics();
// The server the requests meet: entity 7, the parity bucket of level 1 of group 1, its server
// table and its store open in the working directory (aborts when they cannot be opened).
void FuzzParityMember();
