// The store messages of one rank (insert 23, delta 24, delete 26, rebuilt record 35) take
// effect in the order they arrived, whichever workers take them. Each gets a ticket of its
// rank's stripe when it leaves the ReceiveQueue (under the queue's lock, so tickets follow the
// arrival order); its handler waits for the turn of that ticket before it changes the store and
// ends the turn after, so messages of other ranks never wait for it. A message that ends
// without changing the store (refused, or not a store message after all) ends its turn without
// waiting: its ticket is skipped when its turn comes.
#pragma once
#include <cstdint>

constexpr int kTurnStripes = 1024;  // ranks r and r + 1024 share a stripe, and its order

// The calling worker's ticket for the message it is taking (TakeMessage's hook): none unless
// text is a store message that names a rank.
void NumberRankMessage(const char* text);
// Waits until every earlier message of the stripe has ended. True at once without a ticket;
// false when the thread is asked to stop meanwhile (the turn is then given up).
bool BeginRankTurn();
// Ends the calling worker's turn, if it has one; never waits. TakeMessage ends any turn still
// held, and a worker that ends with one gives it up.
void EndRankTurn();
// The ticket the calling worker holds, for tests: stripe (-1 none) and number.
void CurrentRankTicket(int* stripe, uint64_t* ticket);
