// Every fallible OS call of a successful TRD pack, failed in turn.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/pack_sweep.h"
#include "frame/wcx.h"

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;

const char kCannotModify[] = "TRD image is corrupted or protected and cannot be modified.";

TEST(TrdPackingFaults, EveryFailureIntoAnExistingImageLeavesItAsItWas) {
  RunPackSweep({"a.trd",
                [](const TempDir& dir) {
                  TrdBuilder b;
                  b.Add({.name = "boot", .type = 'B', .start = 100, .length = 100, .data = Pattern(100, 3)});
                  b.AddDeleted({.name = "gone", .data = Pattern(700)});
                  b.Add({.name = "GAME", .type = 'C', .start = 32768, .length = 6912, .data = Pattern(6912, 5)});
                  WriteFile(dir.File("a.trd"), b.Build());
                  WriteSweepSources(dir);
                },
                kSweepItems, PK_PACK_MOVE_FILES, kCannotModify});
}

TEST(TrdPackingFaults, EveryFailureOfANewImageRemovesIt) {
  const auto tallies =
      RunPackSweep({"a.trd", [](const TempDir& dir) { WriteSweepSources(dir); }, kSweepItems, PK_PACK_MOVE_FILES, kCannotModify});
  for (std::size_t k = 0; k < tallies.size(); ++k) {
    if (SweepKinds()[k].kind == plat::Fault::kFileFlush) {
      EXPECT_EQ(tallies[k].afterCommit, 0u);
    }
  }
}

}  // namespace WCX_UNITY_ID
}  // namespace
