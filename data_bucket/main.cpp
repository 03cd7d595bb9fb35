/*
 * Process entry: ProcessEnd receives the result of the data bucket's run.
 */
#include "data_bucket/startup.h"
#include "platform/process_end.h"

int main(int argc, char** argv) { return ProcessEnd(DataBucketMain(argc, argv)); }
