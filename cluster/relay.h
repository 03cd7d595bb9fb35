// The collector of a member's console: the member writes into a pipe, and this process (the
// launcher started again as "sdds_cluster relay LOG KB", one per member, in the member's
// directory) appends each line to LOG behind the wall-clock time it arrived, so the member's own
// bytes stay as they are. Past KB kilobytes the log is renamed LOG.1 (the one older file kept)
// and begun again. It ends when the member has closed its side, having written all it got, so
// it outlives the launcher that started it and needs no stopping of its own.
#pragma once
#include <string>

constexpr int kStampBytes = 24;  // "YYYY-MM-DD HH:MM:SS.mmm "

// The exit status: 0 at the end of its input, 1 when the log cannot be written.
int RunRelay(const char* log, long long boundBytes);

// A console read back without the stamps the relay put before its lines (a log written before
// relays, or by hand, reads as it is).
std::string StripStamps(const std::string& log);
