// The parity bucket as a process: start-up, the wait for the operator, shutdown, release.
#pragma once

// The whole program; returns the exit status. Without arguments it runs as it always has.
int ParityBucketMain(int argc, char** argv);
