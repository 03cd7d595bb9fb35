/*
 * Runs the client and returns ClientMain's result as exit code.
 */
#include "sdds_client/startup.h"

int main() { return ClientMain(); }
