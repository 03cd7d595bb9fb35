/*
 * Runs ClientMain and returns its status by way of ProcessEnd.
 */
#include "platform/process_end.h"
#include "sdds_client/startup.h"

int main(int argc, char** argv) { return ProcessEnd(ClientMain(argc, argv)); }
