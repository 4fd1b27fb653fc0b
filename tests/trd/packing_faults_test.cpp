// Every fallible OS call of a successful TRD pack, failed in turn.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/pack_sweep.h"
#include "frame/wcx.h"

namespace {

using namespace testing_support;

const char kCannotModify[] = "TRD image is corrupted or protected and cannot be modified.";

Bytes Pattern(std::size_t size, std::uint8_t seed = 1) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
  return bytes;
}

void WriteSources(const TempDir& dir) {
  WriteFile(dir.File("x.C"), Pattern(1000));
  WriteFile(dir.File("h.$C"), Hobeta({.name = "HOB", .type = 'C', .start = 5, .length = 300, .data = Pattern(300, 7)}));
  WriteFile(dir.File("q.3   0010 8000 8000 0000 FF 00"), Pattern(16, 3));
  std::filesystem::create_directory(dir.File("dir"));
  WriteFile(dir.File("dir/y.B"), Pattern(40, 5));
}

const std::vector<std::string> kItems = {"x.C", "h.$C", "q.3   0010 8000 8000 0000 FF 00", "dir/", "dir/y.B"};

TEST(TrdPackingFaults, EveryFailureIntoAnExistingImageLeavesItAsItWas) {
  RunPackSweep({"a.trd",
                [](const TempDir& dir) {
                  TrdBuilder b;
                  b.Add({.name = "boot", .type = 'B', .start = 100, .length = 100, .data = Pattern(100, 3)});
                  b.AddDeleted({.name = "gone", .data = Pattern(700)});
                  b.Add({.name = "GAME", .type = 'C', .start = 32768, .length = 6912, .data = Pattern(6912, 5)});
                  WriteFile(dir.File("a.trd"), b.Build());
                  WriteSources(dir);
                },
                kItems, PK_PACK_MOVE_FILES, kCannotModify});
}

TEST(TrdPackingFaults, EveryFailureOfANewImageRemovesIt) {
  const auto tallies =
      RunPackSweep({"a.trd", [](const TempDir& dir) { WriteSources(dir); }, kItems, PK_PACK_MOVE_FILES, kCannotModify});
  for (std::size_t k = 0; k < tallies.size(); ++k) {
    if (SweepKinds()[k].kind == plat::Fault::kFileFlush) {
      EXPECT_EQ(tallies[k].afterCommit, 0u);
    }
  }
}

}  // namespace
