// Snapshots and the settings lock.
#include <atomic>
#include <thread>
#include <vector>

#include "tests/settings/settings_test_support.h"

namespace settings_test {
namespace {
namespace WCX_UNITY_ID {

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

// Each reader goes on until it has seen the writer change the settings between two of its own
// copies a number of times, so every run checks copies taken while writes really interleave,
// however the threads are scheduled; a loaded machine only makes the test take longer.
TEST_F(SettingsTest, CopiesAreNeverTornWhileAnotherThreadReplacesTheSettings) {
  const Settings low = AllLow();
  const Settings high = AllHigh();
  SetSettings(low, false);

  constexpr int kReaders = 3;
  constexpr long kMinReads = 20000;
  constexpr long kMinChanges = 10;
  std::atomic<int> readersLeft{kReaders};
  std::atomic<long> writes{0};

  std::thread writer([&] {
    bool flip = true;
    while (readersLeft.load() > 0) {
      SetSettings(flip ? high : low, false);
      flip = !flip;
      writes.fetch_add(1);
    }
  });

  struct Seen {
    long reads = 0;
    long changes = 0;
    long torn = 0;
  };
  std::vector<Seen> seen(kReaders);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      Seen mine;
      const Settings* last = &low;
      // One torn copy settles it; a broken lock could otherwise hide the changes for ever.
      while (mine.torn == 0 && (mine.reads < kMinReads || mine.changes < kMinChanges)) {
        const Settings s = GetSettings();
        ++mine.reads;
        const Settings* now = s == low ? &low : s == high ? &high : nullptr;
        if (now == nullptr) {
          ++mine.torn;
        } else if (now != last) {
          ++mine.changes;
          last = now;
        }
      }
      seen[r] = mine;
      readersLeft.fetch_sub(1);
    });
  }
  for (auto& t : readers) {
    t.join();
  }
  writer.join();

  for (int r = 0; r < kReaders; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(seen[r].torn, 0) << "copies mixing both records";
    if (seen[r].torn == 0) {
      EXPECT_GE(seen[r].changes, kMinChanges);
    }
  }
  EXPECT_GE(writes.load(), kMinChanges);
  const Settings last = GetSettings();
  EXPECT_TRUE(last == low || last == high);
}

}  // namespace WCX_UNITY_ID
}  // namespace
}  // namespace settings_test
