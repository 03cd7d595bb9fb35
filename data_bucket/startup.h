// The process: command line, banner and settings, sockets and threads, the wait for the operator
// (two characters at the console) and the orderly stop.
//
//   data_bucket --entity E [--coordinator ADDRESS] [--capacity N] [--bucket B --level J]
#pragma once

int DataBucketMain(int argc, char** argv);
// Ends the wait of the main thread: the operator's two characters, and the termination signals
// once the OS layer delivers them.
void RequestServerStop();
