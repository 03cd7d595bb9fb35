/*
 * Draws random names until a directory can be created, so the creation itself is the test that a
 * name is new; ScratchDir's reads, writes and final removal all work below that path.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "tests/harness/harness.h"

std::string MakeTempDir(const std::string& prefix) {
  static std::mt19937_64 random(
      (uint64_t)std::chrono::steady_clock::now().time_since_epoch().count() ^ (uint64_t)(uintptr_t)&prefix);
  std::error_code ec;
  std::filesystem::path root = std::filesystem::temp_directory_path(ec);
  if (ec) return "";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path p = root / (prefix + std::to_string(random() % 1000000000));
    // False for a name that already exists, even one made by another process, so the loop draws
    // again.
    if (std::filesystem::create_directory(p, ec)) return p.string();
  }
  return "";
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // With ec, a failed removal is ignored instead of throwing out of the destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::Read(const std::string& name) const {
  std::ifstream f(path_ + "/" + name, std::ios::binary);
  // A file that did not open yields no characters, hence "".
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void ScratchDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream f(path_ + "/" + name, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), (std::streamsize)bytes.size());
}
