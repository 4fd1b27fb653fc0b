#include "support/temp_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {
namespace WCX_UNITY_ID {

// Taken while the program loads, before any test could stir the pool.
const std::uint32_t poolAtLoad = EntropyPool();

TEST(EntropyPoolTest, StartsAllOnes) { EXPECT_EQ(poolAtLoad, 0xFFFFFFFFu); }

TEST(Crc32Test, MatchesTheStandardCheckValue) {
  // CRC-32 of IEEE 802.3 is this register update between two inversions.
  EXPECT_EQ(Crc32Update(0xFFFFFFFFu, "123456789", 9) ^ 0xFFFFFFFFu, 0xCBF43926u);
  EXPECT_EQ(Crc32Update(0xFFFFFFFFu, "The quick brown fox jumps over the lazy dog", 43) ^
                0xFFFFFFFFu,
            0x414FA339u);
}

TEST(Crc32Test, HasNoFinalInversion) {
  // A zero register stays zero over zero bytes only if nothing is inverted on the way out.
  const std::uint8_t zeros[4] = {};
  EXPECT_EQ(Crc32Update(0, zeros, sizeof zeros), 0u);
  EXPECT_EQ(Crc32Update(0x12345678u, "", 0), 0x12345678u);
  EXPECT_EQ(Crc32Update(0, "\x01", 1), 0x77073096u);  // the classic table's entry 1
}

TEST(Crc32Test, ContinuesFromTheCurrentRegister) {
  const char text[] = "temporary archive names";
  const std::size_t n = std::strlen(text);
  for (std::size_t split = 0; split <= n; ++split) {
    SCOPED_TRACE(split);
    const std::uint32_t once = Crc32Update(0xA5A5A5A5u, text, n);
    const std::uint32_t twice =
        Crc32Update(Crc32Update(0xA5A5A5A5u, text, split), text + split, n - split);
    EXPECT_EQ(once, twice);
  }
}

TEST(EntropyPoolTest, StirBytesRunsTheRegisterOverThePool) {
  const std::uint32_t before = EntropyPool();
  const std::uint8_t record[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  StirBytes(record, sizeof record);
  EXPECT_EQ(EntropyPool(), Crc32Update(before, record, sizeof record));
  StirBytes(record, 0);
  EXPECT_EQ(EntropyPool(), Crc32Update(before, record, sizeof record));
}

TEST(EntropyPoolTest, EveryClockStirChangesThePool) {
  std::vector<std::uint32_t> seen;
  for (int i = 0; i < 50; ++i) {
    const std::uint32_t before = EntropyPool();
    StirClock();
    EXPECT_NE(EntropyPool(), before);
    seen.push_back(EntropyPool());
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

TEST(EntropyPoolTest, ConcurrentStirsAreNeverLost) {
  // The same record stirred k times gives the same pool in any order, so a lost or torn
  // update shows up as a different final value.
  constexpr int kThreads = 4;
  constexpr int kStirs = 20000;
  std::uint8_t record[32];
  for (int i = 0; i < 32; ++i) record[i] = static_cast<std::uint8_t>(i * 37 + 1);
  std::uint32_t expected = EntropyPool();
  for (int i = 0; i < kThreads * kStirs; ++i) {
    expected = Crc32Update(expected, record, sizeof record);
  }
  // All threads start together, so that their stirs overlap.
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kStirs; ++i) StirBytes(record, sizeof record);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(EntropyPool(), expected);
}

}  // namespace WCX_UNITY_ID
}  // namespace
