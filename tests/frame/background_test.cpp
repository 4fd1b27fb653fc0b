// Work in the background: the host runs operations of different archives on several threads at
// once (GetBackgroundFlags), each with its own progress callback. Run under ThreadSanitizer in
// the linux-tsan build, where any shared state without a guard is a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/plugin_test_util.h"

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;

std::atomic<std::uint64_t> g_reported{0};

int WCX_CALL Report(WcxChar*, int size) {
  if (size > 0) g_reported += static_cast<std::uint64_t>(size);
  return 1;
}

Bytes Pattern(std::size_t n, int seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + seed);
  return b;
}

Bytes Archive(int seed) {
  SclBuilder b;
  b.Add({.name = "one", .type = 'C', .start = 1, .length = 20000, .data = Pattern(20000, seed)});
  b.Add({.name = "two", .type = 'C', .start = 2, .length = 700, .data = Pattern(700, seed + 1)});
  b.Add({.name = "three", .type = 'C', .start = 3, .length = 9000, .data = Pattern(9000, seed + 2)});
  return b.Build();
}

// One thread's work on its own archive: list and extract it with a callback on the session,
// pack a file into it and delete one with the callback set for the next writer.
void Work(const TempDir& dir, int k, std::vector<int>* failures) {
  const std::string name = "a" + std::to_string(k);
  const std::string archive = dir.File(name + ".scl");
  const std::string out = dir.File(name + "-out");
  const std::string source = dir.File(name + "-src");
  auto fail = [&](int code) { if (code != 0) failures->push_back(code); };
  for (int round = 0; round < 3; ++round) {
    WriteFile(archive, Archive(k * 10 + round));
    OpenedArchive opened = Open(archive, PK_OM_EXTRACT);
    if (opened.handle == nullptr) {
      failures->push_back(opened.openResult);
      return;
    }
    SetProcessDataProcW(opened.handle, reinterpret_cast<void*>(&Report));
    tHeaderDataExW header{};
    int entry = 0;
    while (ReadHeaderExW(opened.handle, &header) == 0) {
      std::u16string target = HostPath(out + "-" + std::to_string(round) + "-" + std::to_string(entry++));
      fail(ProcessFileW(opened.handle, PK_EXTRACT, nullptr, target.data()));
    }
    fail(CloseArchive(opened.handle));

    WriteFile(source + ".C", Pattern(5000, k));
    std::u16string path = HostPath(archive);
    std::u16string folder = HostPath(dir.File(""));
    std::u16string add = HostPath(name + "-src.C");
    add += u'\0';
    add += u'\0';
    SetProcessDataProcW(reinterpret_cast<void*>(static_cast<std::intptr_t>(-1)), reinterpret_cast<void*>(&Report));
    fail(PackFilesW(path.data(), nullptr, folder.data(), add.data(), 0));
    std::u16string deleteList = u"001!   two.C";
    deleteList += u'\0';
    deleteList += u'\0';
    fail(DeleteFilesW(path.data(), deleteList.data()));
  }
}

TEST(Background, SessionsPacksAndDeletesOfDifferentArchivesRunAtOnce) {
  EXPECT_EQ(GetBackgroundFlags(), BACKGROUND_UNPACK | BACKGROUND_PACK);
  TempDir dir;
  constexpr int kThreads = 6;
  std::vector<std::vector<int>> failures(kThreads);
  g_reported = 0;
  {
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) threads.emplace_back(Work, std::cref(dir), k, &failures[k]);
    for (std::thread& t : threads) t.join();
  }
  SetProcessDataProcW(reinterpret_cast<void*>(static_cast<std::intptr_t>(-1)), nullptr);
  for (int k = 0; k < kThreads; ++k) EXPECT_TRUE(failures[k].empty()) << "thread " << k << ": " << failures[k][0];
  // Every extracted byte was reported: 3 rounds of the three files, plus the packed sectors.
  EXPECT_GE(g_reported.load(), std::uint64_t{kThreads} * 3 * (20000 + 700 + 9000));
  for (int k = 0; k < kThreads; ++k) {
    const Listing listing = ListArchive(dir.File("a" + std::to_string(k) + ".scl"));
    ASSERT_EQ(listing.entries.size(), 3u) << k;
    EXPECT_EQ(listing.entries[1].name, "001!   three.C");
    EXPECT_EQ(listing.entries[2].name, "002!   a" + std::to_string(k) + "-src.C");
  }
}

}  // namespace WCX_UNITY_ID
}  // namespace
