// Every fallible OS call of a successful TRD pack, failed in turn.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/pack_sweep.h"
#include "frame/wcx.h"
#include "frame/whole_files.h"

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;

const char kCannotModify[] = "TRD image is corrupted or protected and cannot be modified.";

// The starting image has a deleted file between two live ones, and the move flag brings the
// deletion of the sources into the sweep as well.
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

// The preparation writes only the sources, so there is no earlier image to fall back on.
TEST(TrdPackingFaults, EveryFailureOfANewImageRemovesIt) {
  const auto tallies =
      RunPackSweep({"a.trd", [](const TempDir& dir) { WriteSweepSources(dir); }, kSweepItems, PK_PACK_MOVE_FILES, kCannotModify});
  // The tallies run parallel to SweepKinds(), so k selects both a fault kind and its counts. For
  // file flushes none may be counted as after the commit.
  for (std::size_t k = 0; k < tallies.size(); ++k) {
    if (SweepKinds()[k].kind == plat::Fault::kFileFlush) {
      EXPECT_EQ(tallies[k].afterCommit, 0u);
    }
  }
}

// A conversion's files, handed over whole, into a new image and over an existing one: the
// image written from where the files lie fails as cleanly as one built in memory.
TEST(TrdPackingFaults, EveryFailureOfWholeFilesLeavesTheTargetAsItWas) {
  const Bytes first = Pattern(300, 3);
  const Bytes second = Pattern(27 * 256, 5);
  const auto packWhole = [&](const std::string& archive) {
    WcxWholeFile files[2] = {};
    // Bytes 11 and 12 hold the length, low byte first, and byte 13 the sectors: 0x012C is 300
    // bytes in 2 sectors, and 0x1B00 below is 6912 bytes in 27.
    const std::uint8_t one[14] = {'o', 'n', 'e', ' ', ' ', ' ', ' ', ' ', 'C', 0, 0, 0x2C, 0x01, 2};
    const std::uint8_t two[14] = {'t', 'w', 'o', ' ', ' ', ' ', ' ', ' ', 'C', 0, 0x80, 0, 0x1B, 27};
    std::copy(one, one + 14, files[0].descriptor);
    std::copy(two, two + 14, files[1].descriptor);
    // Sector data is handed over in whole sectors, so the 300 bytes are padded to 512. The entries
    // hold bare pointers, so this buffer must outlive the pack call.
    Bytes padded = first;
    padded.resize(512, 0);
    files[0].sectors = padded.data();
    files[1].sectors = second.data();
    std::u16string path = HostPath(archive);
    PackOutcome outcome;
    BoxWatch watch;
    outcome.code = PackWholeFilesW(path.data(), files, 2, kWholeReplace);
    for (const plat::CapturedBox& box : watch.Take()) outcome.boxes.push_back(box.text);
    return outcome;
  };
  // The existing target is just three bytes and no TRD image: with kWholeReplace it is replaced
  // rather than added to, and a failure must still leave those bytes in place.
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing image" : "a new image");
    RunPackSweep({.archiveName = "a.trd",
                  .prepare =
                      [existing](const TempDir& dir) {
                        if (existing) WriteFile(dir.File("a.trd"), Bytes{'o', 'l', 'd'});
                      },
                  .pack = packWhole});
  }
}

}  // namespace WCX_UNITY_ID
}  // namespace
