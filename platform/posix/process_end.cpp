/*
 * Passes the status through unchanged; nothing here ends the process.
 */
#include "platform/process_end.h"

int ProcessEnd(int status) { return status; }
