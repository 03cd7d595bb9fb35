// The process: command line, banner and settings, sockets and threads, the wait for the operator
// (two characters at the console, or SIGINT / SIGTERM) and the orderly stop.
//
//   data_bucket --entity E [--coordinator ADDRESS] [--capacity N] [--bucket B --level J]
#pragma once

int DataBucketMain(int argc, char** argv);
