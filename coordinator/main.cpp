/*
 * Runs the coordinator and passes its result on through ProcessEnd.
 */
#include "coordinator/startup.h"
#include "platform/process_end.h"

int main(int argc, char** argv) { return ProcessEnd(CoordinatorMain(argc, argv)); }
