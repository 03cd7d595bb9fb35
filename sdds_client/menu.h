// The menu: one option per cycle, read and carried out on the main thread.
#pragma once

constexpr int kMenuPauseMs = 1000;
constexpr int kRegistrationWaitMs = 2000;
constexpr int kUpdateAckWaitMs = 2000;

// One menu cycle; sets StopFlag on option 10 or at the end of input.
void MenuCycle();
