#include "parity_bucket/runtime/startup.h"

int main(int argc, char** argv) { return ParityBucketMain(argc, argv); }
