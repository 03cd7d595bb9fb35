// The data buckets: their registration (110), the initial buckets assigned to blank data
// buckets (111), the spares, the status probe's answers (118) and the file's growth by linear
// hashing: an overflow report (116) orders the split of the bucket at the split pointer onto a
// spare (114), the split's end (115) moves the split pointer.
#pragma once
#include "protocol/codec.h"
#include <cstdint>

void HandleHello(const char* msg, const MsgDbHello& m);          // 110
void HandleStatus(const char* msg, const MsgDbStatus& m);        // 118
void HandleOverflow(const char* msg, const MsgDbOverflow& m);    // 116
void HandleSplitDone(const char* msg, const MsgDbSplitDone& m);  // 115
// Takes a spare data bucket out of the pool; false when none waits.
bool TakeSpare(struct Member* out);
// Sends the split under way again (a coordinator started again does not know whether it arrived).
void ResendSplitOrder();
// Runs a split whose new group awaits its parity buckets; orders again a split not reported in
// time.
void SplitTick(int64_t now);
// Group g was rebuilt: if it holds the split bucket or the new one, the split is ordered again to
// the members that serve them now.
void SplitMembersRebuilt(int g);
// Sets File.ready (and says so once) when every initial bucket and every group's parity serve.
void CheckReady();
// Raises every group's target level to what the settings give for the file's size.
void ApplyThresholds();
