// A store opened in a fresh temporary directory (the store files are named in the working
// directory), at a parity level, with StoreGuard open; and fields computed independently of
// the store: products by the parity matrix's coefficient with GfMul.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "parity_bucket/base/guard.h"
#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/matrix.h"
#include "parity_bucket/store/directory.h"
#include "parity_bucket/store/store.h"
#include "platform/console.h"
#include "tests/harness/harness.h"

typedef std::array<uint8_t, kRecordSize> Field;

inline Field ZeroField() { return Field{}; }

// A record's data as a message carries it: the token's bytes, then zeros.
inline Field TextField(const char* text) {
  Field f{};
  memcpy(f.data(), text, strnlen(text, kRecordSize));
  return f;
}

inline Field RandomField(std::mt19937& rng) {
  Field f;
  for (uint8_t& b : f) b = uint8_t(rng());
  return f;
}

inline uint16_t SymbolAt(const uint8_t* field, int k) { return uint16_t(field[2 * k] | field[2 * k + 1] << 8); }

// acc += ParityMatrix[pos][4 + level] * data, symbol by symbol.
inline void AddTimes(Field& acc, int level, int pos, const Field& data) {
  uint16_t coef = ParityMatrix[pos][4 + level];
  for (int k = 0; k < kFieldSymbols; ++k) {
    uint16_t p = GfMul(coef, SymbolAt(data.data(), k));
    acc[2 * k] ^= uint8_t(p);
    acc[2 * k + 1] ^= uint8_t(p >> 8);
  }
}

inline Field Times(int level, int pos, const Field& data) {
  Field f{};
  AddTimes(f, level, pos, data);
  return f;
}

inline Field ParityOf(const ParityRecord* r) {
  Field f;
  memcpy(f.data(), r->ParityField, kRecordSize);
  return f;
}

inline std::string Hex(const Field& f) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : f) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// What f prints on the console.
template <class F>
std::string Printed(F f) {
  std::string out;
  ConsoleCaptureForTests(&out);
  f();
  ConsoleCaptureForTests(nullptr);
  return out;
}

class TablesOnce : public testing::Environment {
 public:
  void SetUp() override {
    BuildGfTables();
    BuildParityMatrix();
  }
};

class StoreTest : public testing::Test {
 protected:
  explicit StoreTest(int level = 0) : level_(level) {}

  void SetUp() override {
    dir_ = MakeTempDir("store_test_");
    ASSERT_FALSE(dir_.empty());
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    ASSERT_TRUE(SetParityLevel(level_));
    ASSERT_TRUE(GuardOpen(&StoreGuard));
    InsertQueries = 0;
    UpdateQueries = 0;
    ResetPositionValues();
    ASSERT_TRUE(OpenStore());
  }

  void TearDown() override {
    CloseStore();
    GuardClose(&StoreGuard);
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }

  // A stop and a start of the server: the files are closed and opened again.
  bool Restart() {
    CloseStore();
    ResetPositionValues();
    return OpenStore();
  }

  void SetLevel(int level) {
    level_ = level;
    ASSERT_TRUE(SetParityLevel(level));
  }

  int level_;
  std::filesystem::path dir_, old_;
};

// The same at a Reed-Solomon level.
class StoreLevel1Test : public StoreTest {
 protected:
  StoreLevel1Test() : StoreTest(1) {}
};
