// Snapshots and the settings lock.
#include <atomic>
#include <thread>
#include <vector>

#include "tests/settings/settings_test_support.h"

namespace settings_test {
namespace {

TEST_F(SettingsTest, ASnapshotDoesNotFollowLaterChanges) {
  StartUpHere();
  const Settings snapshot = GetSettings();
  const Settings copy = snapshot;
  SetSettings(Unusual(), false);
  EXPECT_EQ(snapshot, copy);
  EXPECT_EQ(GetSettings(), Unusual());
  EXPECT_FALSE(testing_support::FileExists(SettingsFile())) << "save was not asked for";
}

// Two records that differ in every byte, so that a copy mixing them is always seen.
Settings AllLow() {
  Settings s;
  s.QuorbCompatible = false;
  s.FileNameNumbering = 0;
  Fill(s.FileNameNumberingSeparator, {1, 1, 1, 1, 1, 1, 1, 1, 1});
  s.SmartLenDetect = false;
  s.ExtendedExtension = false;
  s.DetectHobeta = false;
  s.ExtractHobeta = false;
  s.ShowDeletedFiles = false;
  s.AutoJoinLargeFiles = false;
  Fill(s.AutojoinedFilePrefix, {2, 2, 2, 2, 2, 2, 2, 2, 2});
  return s;
}

Settings AllHigh() {
  Settings s;
  s.QuorbCompatible = true;
  s.FileNameNumbering = 0xFFFFFFFFu;
  Fill(s.FileNameNumberingSeparator, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
  s.SmartLenDetect = true;
  s.ExtendedExtension = true;
  s.DetectHobeta = true;
  s.ExtractHobeta = true;
  s.ShowDeletedFiles = true;
  s.AutoJoinLargeFiles = true;
  Fill(s.AutojoinedFilePrefix, {0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 0xDD});
  return s;
}

TEST_F(SettingsTest, CopiesAreNeverTornWhileAnotherThreadReplacesTheSettings) {
  const Settings low = AllLow();
  const Settings high = AllHigh();
  SetSettings(low, false);

  constexpr int kReaders = 3;
  constexpr int kReads = 20000;
  std::atomic<int> readersLeft{kReaders};
  std::atomic<int> torn{0};
  std::atomic<int> sawLow{0};
  std::atomic<int> sawHigh{0};
  std::atomic<long> writes{0};

  std::thread writer([&] {
    bool flip = false;
    while (readersLeft.load() > 0) {
      SetSettings(flip ? high : low, false);
      flip = !flip;
      writes.fetch_add(1);
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      int bad = 0;
      int lows = 0;
      int highs = 0;
      // On a busy machine the writer may start late; reading before it runs races with nothing.
      while (writes.load() == 0) std::this_thread::yield();
      for (int i = 0; i < kReads; ++i) {
        const Settings s = GetSettings();
        if (s == low) {
          ++lows;
        } else if (s == high) {
          ++highs;
        } else {
          ++bad;
        }
      }
      torn.fetch_add(bad);
      sawLow.fetch_add(lows);
      sawHigh.fetch_add(highs);
      readersLeft.fetch_sub(1);
    });
  }
  for (auto& t : readers) {
    t.join();
  }
  writer.join();

  EXPECT_EQ(torn.load(), 0) << "copies mixing both records";
  EXPECT_EQ(sawLow.load() + sawHigh.load(), kReaders * kReads);
  EXPECT_GT(writes.load(), 0);
  const Settings last = GetSettings();
  EXPECT_TRUE(last == low || last == high);
}

}  // namespace
}  // namespace settings_test
