// The client as a process: banner, initialization in its fixed order, the run (files and
// menu), the release of everything, and the closing lines.
#pragma once

// The program; its exit status.
int ClientMain();
