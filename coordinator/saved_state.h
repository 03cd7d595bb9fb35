// The file's state kept across runs: coordinator.state in the working directory, a text of one
// line per item (docs/coordinator.md, "The coordinator's state file"), rewritten whole, flushed and renamed
// over the old one each time the state changes, before any message that follows from the change
// leaves. A coordinator started in a directory that holds one takes the file back from it: it
// probes every member listed, keeps those that answer as they are and rebuilds the others.
#pragma once
#include <cstddef>
#include <cstdint>

struct FileState;

constexpr char kStateFileName[] = "coordinator.state";

// The state as its text.
void FormatState(const FileState& s, char* out, size_t cap, size_t* n);
// Reads a state text into out (from an empty state); false, with the reason in why, when any
// line does not read or names something out of range: out is then to be dropped.
bool ParseState(const char* text, size_t n, FileState* out, char* why, size_t whyCap);

enum StateLoad { kNoStateFile, kStateTaken, kStateRefused };
// Reads coordinator.state into File. Refused: one console line; the file is left as it is.
StateLoad LoadState();
// Writes the state when it differs from the last one written; one line when the write fails
// (and again only once a write has succeeded since), the next change tries again.
void SaveState();
// After LoadState: every group's members are probed through a check of the group, or its
// recovery goes on where it stood; invitations and a split under way are sent again.
void ResumeFile(int64_t now);
// Once the checks that the restart started have ended: what the last run may not have seen
// arrive goes again to the members found serving (once).
void ResumeTick();
