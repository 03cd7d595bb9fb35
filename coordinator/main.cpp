/*
 * Runs the coordinator; what CoordinatorMain returns becomes the exit status.
 */
#include "coordinator/startup.h"

int main(int argc, char** argv) { return CoordinatorMain(argc, argv); }
