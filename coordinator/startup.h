#pragma once

// The coordinator's run: settings, sockets, Serveurs.txt, then the main loop until the
// operator's two characters or SIGINT/SIGTERM. Exit code 0, or 1 when it cannot serve.
int CoordinatorMain(int argc, char** argv);
