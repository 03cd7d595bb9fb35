/*
 * Hands the command line to DataBucketMain, whose result becomes the exit code.
 */
#include "data_bucket/startup.h"

int main(int argc, char** argv) { return DataBucketMain(argc, argv); }
