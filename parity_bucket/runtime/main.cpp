/*
 * Hands the whole process over to ParityBucketMain, whose result becomes the exit code.
 */
#include "parity_bucket/runtime/startup.h"

int main() { return ParityBucketMain(); }
