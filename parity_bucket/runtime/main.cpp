/*
 * Runs the server and ends the process with its status.
 */
#include "parity_bucket/runtime/startup.h"
#include "platform/process_end.h"

int main(int argc, char** argv) { return ProcessEnd(ParityBucketMain(argc, argv)); }
