#include "parity_bucket/base/rank_turns.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "wire/fields.h"
#include "wire/message.h"

namespace {
struct Stripe {
  Mutex m;
  std::condition_variable turn;
  uint64_t next = 0;     // the ticket of the next message numbered
  uint64_t serving = 0;  // the ticket whose turn it is
  int waiting = 0;
  std::vector<uint64_t> endedEarly;  // tickets ended before their turn, skipped when it comes
};
Stripe gStripes[kTurnStripes];

struct Ticket {
  int stripe = -1;
  uint64_t number = 0;
  ~Ticket();
};
thread_local Ticket tTicket;

// Under s.m: the turn passes over ticket done and every ticket ended early behind it.
void Advance(Stripe& s) {
  s.serving += 1;
  for (;;) {
    auto it = std::find(s.endedEarly.begin(), s.endedEarly.end(), s.serving);
    if (it == s.endedEarly.end()) break;
    s.endedEarly.erase(it);
    s.serving += 1;
  }
}

void End(Ticket* t) {
  if (t->stripe < 0) return;
  Stripe& s = gStripes[t->stripe];
  t->stripe = -1;
  bool wake;
  {
    Lock l(s.m);
    if (s.serving == t->number) {
      Advance(s);
    } else {
      s.endedEarly.push_back(t->number);
    }
    wake = s.waiting > 0;
  }
  if (wake) s.turn.notify_all();
}

Ticket::~Ticket() { End(this); }

// The token at index k (0 = the prefix) as an integer.
bool IntToken(const char* text, int k, int* out) {
  int n = MessageTextLength(text), pos = 0, start = 0, len = 0;
  for (int i = 0; i <= k; ++i) {
    if (!NextToken(text, n, &pos, &start, &len)) return false;
  }
  return ParseInt(text + start, len, out);
}

// Token index of the rank in the store messages of one rank (the field the table marks as the
// rank); -1 for the others.
int RankTokenOf(int id) {
  switch (id) {
    case kMsgParityInsert: return RankToken<MsgParityInsert>();
    case kMsgParityDelta: return RankToken<MsgParityDelta>();
    case kMsgParityDelete: return RankToken<MsgParityDelete>();
    case kMsgRebuiltParityRecord: return RankToken<MsgRebuiltParityRecord>();
    default: return -1;
  }
}
}  // namespace

void NumberRankMessage(const char* text) {
  End(&tTicket);
  int id, rank, k;
  if (!HasPrefix(text) || !ReadMessageId(text, &id) || (k = RankTokenOf(id)) < 0) return;
  if (!IntToken(text, k, &rank)) return;
  int stripe = int(uint32_t(rank) % kTurnStripes);
  Stripe& s = gStripes[stripe];
  Lock l(s.m);
  tTicket.stripe = stripe;
  tTicket.number = s.next++;
}

bool BeginRankTurn() {
  if (tTicket.stripe < 0) return true;
  Stripe& s = gStripes[tTicket.stripe];
  std::unique_lock<Mutex> l(s.m);
  s.waiting += 1;
  // The wait looks at the thread's stop request now and then: a worker stopped at once must
  // not stay behind a turn that will not come.
  while (s.serving != tTicket.number && !ThreadStopRequested()) {
    s.turn.wait_for(l, std::chrono::milliseconds(100));
  }
  s.waiting -= 1;
  bool mine = s.serving == tTicket.number;
  l.unlock();
  if (!mine) End(&tTicket);
  return mine;
}

void EndRankTurn() { End(&tTicket); }

void CurrentRankTicket(int* stripe, uint64_t* ticket) {
  *stripe = tTicket.stripe;
  *ticket = tTicket.number;
}
