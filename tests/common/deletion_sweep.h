// Every fallible OS call of a successful deletion, failed in turn. A successful run counts the
// calls of each kind; then each is made to fail, one per run, on a fresh copy of the same
// archive. Either the deletion recovers by design and the archive is the new one, or it fails
// with a code of that step and the archive is as it was; only a failure reported once the
// change is on the disk leaves the new archive. Never is another file left in the folder.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/box_watch.h"
#include "common/pack_util.h"
#include "common/plugin_test_util.h"
#include "platform/platform.h"

namespace testing_support {

// When a failure of a kind is reported for an archive that has already changed.
enum class AfterChange {
  kNever,
  kLastCall,  // the last call of the kind comes after the change (the flush of the folder)
  kAnyCall,   // every call of the kind comes after the change (closing an image changed in place)
};

struct DeletionSweepKind {
  plat::Fault fault;
  const char* name;
  std::set<int> codes;       // what a failure that leaves the archive as it was may return
  bool mayRecover = false;   // the call is retried or its failure ignored, and the deletion succeeds
  AfterChange afterChange = AfterChange::kNever;
  int afterChangeCode = 0;   // what a failure after the change returns
};

struct DeletionSweep {
  std::string archive;  // the archive's path, alone in its folder
  Bytes original;
  std::vector<std::string> names;
  std::optional<Bytes> expected;  // the archive after the deletion, where the test knows it
  std::uint32_t atLeast = 1;      // calls swept, all kinds together
};

// Runs the sweep with boxes watched (a box left open would hold the test up on Windows). The
// kinds hold one entry per fault kind: a kind added to the platform must be thought about.
template <std::size_t N>
void RunDeletionSweep(const DeletionSweep& sweep, const DeletionSweepKind (&kinds)[N], BoxWatch& boxes) {
  static_assert(N == static_cast<std::size_t>(plat::Fault::kCount));
  const std::filesystem::path path(sweep.archive);
  const std::string folder = path.parent_path().string();
  const std::vector<std::string> alone = {path.filename().string()};
  WriteFile(sweep.archive, sweep.original);
  ASSERT_EQ(DeleteNames(sweep.archive, sweep.names), 0);
  const Bytes expected = ReadFile(sweep.archive);
  if (sweep.expected) {
    ASSERT_EQ(expected, *sweep.expected);
  }
  ASSERT_NE(expected, sweep.original);

  std::uint32_t swept = 0;
  for (const DeletionSweepKind& kind : kinds) {
    WriteFile(sweep.archive, sweep.original);
    plat::ResetFaultCalls();
    ASSERT_EQ(DeleteNames(sweep.archive, sweep.names), 0);
    const std::uint32_t calls = plat::FaultCalls(kind.fault);
    ASSERT_EQ(ReadFile(sweep.archive), expected);
    for (std::uint32_t n = 1; n <= calls; ++n) {
      SCOPED_TRACE(std::string(kind.name) + " call " + std::to_string(n) + " of " + std::to_string(calls));
      WriteFile(sweep.archive, sweep.original);
      plat::InjectFault(kind.fault, n);
      const int code = DeleteNames(sweep.archive, sweep.names);
      plat::ClearFaults();
      const bool afterChange = kind.afterChange == AfterChange::kAnyCall ||
                               (kind.afterChange == AfterChange::kLastCall && n == calls);
      if (code == 0) {
        EXPECT_TRUE(kind.mayRecover);
        EXPECT_EQ(ReadFile(sweep.archive), expected);
      } else if (afterChange) {
        // The new archive is in place, and the failure is still reported: its bytes may not
        // have reached the disk.
        EXPECT_EQ(code, kind.afterChangeCode);
        EXPECT_EQ(ReadFile(sweep.archive), expected);
      } else {
        EXPECT_EQ(kind.codes.count(code), 1u) << "code " << code;
        EXPECT_EQ(ReadFile(sweep.archive), sweep.original);
      }
      EXPECT_EQ(FolderNames(folder), alone);
      ++swept;
    }
  }
  (void)boxes.Take();
  EXPECT_GE(swept, sweep.atLeast);
}

}  // namespace testing_support
