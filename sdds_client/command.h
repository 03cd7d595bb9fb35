// The scriptable form: sdds_client COMMAND. It reuses the registration kept in param.txt (or
// registers), fetches the table, carries out one command, prints its answer on one line and
// exits with a status that says what happened: 0 done or found, 1 not found, 2 refused or bad
// usage, 3 no answer.
#pragma once

int CommandMain(int argc, const char* const* argv);
