// What every fuzz target shares: a process of its own away from the network and the working
// directory it was started in, a console that goes nowhere, and sends that never leave.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Once, from LLVMFuzzerInitialize: a private network namespace when the system grants one (as
// root, or in a user namespace), a fresh temporary directory for the program's files (removed
// at exit), standard output to /dev/null. Every datagram and bulk transfer the code under test
// sends is captured: counted, never sent; and since no peer answers, every event wait with a
// time-out ends at once (EventWaitsExpireAtOnce).
void FuzzSetUp();
// The code under test runs in the temporary directory, while libFuzzer keeps the directory it
// was started in (its corpus and artifact paths are relative to it): hold a FuzzInDir around
// every call that opens the program's files.
struct FuzzInDir {
  FuzzInDir();
  ~FuzzInDir();
  int back;
};
// Sends captured so far.
uint64_t FuzzSendsCaptured();
// Writes bytes to name in the working directory (replacing it); an empty string removes it.
void FuzzWriteFile(const char* name, const std::string& bytes);
// Each target runs in either mode of the file: plain, or with a file secret when
// SDDS_FUZZ_AUTH=1 at set-up (CI runs every target both ways).
bool FuzzAuthenticated();
// One 400-byte message: the input's first 400 bytes, zeros behind a shorter input. With a
// secret, the input first goes through the receiver's check as it came (refused unless it
// authenticates), then sealed as a member sends it (taken): the message handled is the same.
void FuzzMessage(const uint8_t* data, size_t size, char out[400]);
// A transfer's bytes as the receiver's socket gets them: the input, sealed with a secret (the
// input as it came is tried by the receiver's check first).
std::string FuzzTransfer(const uint8_t* data, size_t size);
// A command line from the input: `program`, then the input's bytes split at NULs, at most
// `most` words in all.
std::vector<std::string> FuzzWords(const uint8_t* data, size_t size, const char* program, size_t most);
// The server table of a server under test, opened in the working directory; aborts when it
// cannot be.
void FuzzOpenServerTable();
