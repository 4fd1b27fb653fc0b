// wcxhost check, repair, compact, label and create through the built plug-ins' private exports.
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace e2e {
namespace {
namespace WCX_UNITY_ID {

using testing_support::ReadFile;
using testing_support::SampleFiles;
using testing_support::TrdBuilder;
using testing_support::WriteFile;

// Runs wcxhost's check, repair, compact, label, create and pack commands and compares exit codes,
// messages and the bytes left on disk with exact expectations. The sample tests walk real images
// and are skipped when no samples are present; the others build small disks whose layout can be
// worked out by hand. Tests that change an image do so in a temporary folder, so the samples stay
// as they are. Results are read back with ReadFile and TrdFiles rather than through the plug-ins,
// so a plug-in cannot confirm its own mistake.
std::vector<std::string> Samples() {
  std::vector<std::string> all = SampleFiles(".trd");
  for (const std::string& scl : SampleFiles(".scl")) all.push_back(scl);
  return all;
}

// The findings below are keyed by file name alone, whichever folder holds the samples.
std::string BaseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// A sample passes through check twice, as text and as JSON, and both runs must end with the same
// code: 3 with findings, 0 without. A sample not named here must have no findings, so adding one
// that has some needs a branch of its own.
TEST(WcxhostCheck, EverySampleIsCheckedWithItsKnownFindings) {
  if (!testing_support::SamplesPresent()) GTEST_SKIP() << "no samples";
  for (const std::string& sample : Samples()) {
    SCOPED_TRACE(sample);
    const HostRun run = RunHost({"check", sample});
    const HostRun json = RunHost({"check", "--json", sample});
    EXPECT_EQ(json.code, run.code);
    EXPECT_EQ(json.out.front(), '[');
    const std::string name = BaseName(sample);
    if (name == "CSCFINAL.TRD") {
      // Cut short behind its last file; its free count is that of the whole disk.
      EXPECT_EQ(run.code, 3);
      // The output is compared whole, so a second finding on the same image would fail here too.
      // The full size is 80 tracks * 2 sides * 16 sectors * 256 bytes = 655360.
      EXPECT_EQ(run.out, "TRD-IMAGE-SHORT    the image is 402944 bytes, a disk of type 0x16 is 655360 "
                         "(cut short behind the last file)\n");
    } else if (name == "MEM.TRD") {
      EXPECT_EQ(run.code, 3);
      EXPECT_EQ(run.out, "TRD-DISK-TYPE      disk type 0x00 names no disk (0x16 to 0x19)\n");
      EXPECT_TRUE(Contains(json.out, "{\"code\": \"TRD-DISK-TYPE\", \"text\": \"disk type 0x00"));
    } else {
      EXPECT_EQ(run.code, 0) << run.out;
      EXPECT_EQ(run.out, "no inconsistencies found\n");
      EXPECT_EQ(json.out, "[]\n");
    }
    EXPECT_EQ(run.err, "");
  }
}

TEST(WcxhostCheck, AMissingArchiveIsAnOpenFailure) {
  TempDir dir;
  const HostRun run = RunHost({"check", dir.File("none.trd")});
  EXPECT_EQ(run.code, E_EOPEN);
  EXPECT_TRUE(Contains(run.err, "checking")) << run.err;
}

// Every sample image with deleted files compacts and then holds the same live files, in the same
// order, with the same descriptors and sectors, read by the tests' own reader.
TEST(WcxhostCompact, SampleImagesWithDeletedFilesKeepEveryLiveFile) {
  if (!testing_support::SamplesPresent()) GTEST_SKIP() << "no samples";
  int compacted = 0;
  for (const std::string& sample : SampleFiles(".trd")) {
    const Bytes before = ReadFile(sample);
    bool deleted = false;
    // Directory entries are 16 bytes long. A first byte of 0 ends the directory, and 1 marks a
    // deleted file, so the scan stops at the first unused entry or after 128.
    for (std::size_t i = 0; i < 128 && before[16 * i] != 0; ++i) deleted |= before[16 * i] == 1;
    if (!deleted) continue;
    SCOPED_TRACE(sample);
    TempDir dir;
    const std::string copy = dir.File(BaseName(sample));
    // compact rewrites the image in place, hence the copy.
    WriteFile(copy, before);
    const HostRun run = RunHost({"compact", copy});
    ASSERT_EQ(run.code, 0) << run.err;
    const Bytes after = ReadFile(copy);
    EXPECT_EQ(after.size(), before.size());
    const std::vector<Stored> was = TrdFiles(before);
    const std::vector<Stored> now = TrdFiles(after);
    // The loop below indexes both lists by the same number, so a differing count has to end the
    // test here.
    ASSERT_EQ(now.size(), was.size());
    for (std::size_t i = 0; i < was.size(); ++i) {
      EXPECT_EQ(Hex(now[i].descriptor), Hex(was[i].descriptor)) << i;
      // Compared inside EXPECT_TRUE so that a failure prints the file's index and not whole
      // sectors of bytes.
      EXPECT_TRUE(now[i].sectors == was[i].sectors) << i;
    }
    EXPECT_EQ(RunHost({"check", copy}).code, 0);
    EXPECT_EQ(RunHost({"test", copy}).code, 0);
    ++compacted;
  }
  // Without this the test would pass having compared nothing if no sample held a deleted file.
  EXPECT_GE(compacted, 1);
}

TEST(WcxhostRepair, MendsTheBookkeepingAndSaysWhat) {
  TempDir dir;
  TrdBuilder b;
  // ONE takes 4 sectors and TWO takes 3. Track 0 is the system track, so the files fill positions
  // 16 to 22 and the first free one is 23, which is track 1, sector 7.
  b.Add({.name = "ONE", .data = Pattern(1000, 1)}).Add({.name = "TWO", .data = Pattern(600, 2)});
  Bytes image = b.Build();
  const Bytes good = image;
  // Only the sector number of the first free position changes, from 7 to 2. With track 1 kept,
  // that gives 16 + 2 = 18, within ONE's positions 16 to 19.
  image[0x8E1] = 2;  // inside ONE
  WriteFile(dir.File("d.trd"), image);
  const HostRun run = RunHost({"repair", dir.File("d.trd")});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "repaired  TRD-FIRST-FREE     the first free position is 18 (track 1, sector 2), the files end at "
                     "23 (track 1, sector 7); it lies inside entry 0 \"ONE     \"\n");
  EXPECT_TRUE(ReadFile(dir.File("d.trd")) == good);
  // A second run must find nothing, which shows that the repair settles in one pass.
  const HostRun again = RunHost({"repair", dir.File("d.trd")});
  EXPECT_EQ(again.out, "nothing to repair\n");
}

TEST(WcxhostRepair, RefusesAnSclArchive) {
  TempDir dir;
  Bytes scl = testing_support::SclBuilder().Add({.name = "A", .data = Pattern(10, 1)}).Build();
  // Byte 12 lies in the first file's descriptor, which starts behind the 9 header bytes, so the
  // stored checksum no longer matches. The refusal is thus tested on an archive that really is
  // damaged, and the file must keep the wrong byte.
  scl[12] ^= 1;
  WriteFile(dir.File("a.scl"), scl);
  const HostRun run = RunHost({"repair", dir.File("a.scl")});
  EXPECT_NE(run.code, 0);
  EXPECT_TRUE(ReadFile(dir.File("a.scl")) == scl);
}

TEST(WcxhostLabelAndCreate, MakeLabelAndListANewDisk) {
  TempDir dir;
  const std::string image = dir.File("new.trd");
  EXPECT_EQ(RunHost({"create", "--label", "MYDISK", "--tracks", "40", "--sides", "1", image}).code, 0);
  // 40 tracks * 1 side * 16 sectors * 256 bytes = 163840.
  EXPECT_EQ(std::filesystem::file_size(image), 163840u);
  // Labels are padded with spaces to 8 characters, and the quotes make the padding visible.
  EXPECT_EQ(RunHost({"label", image}).out, "\"MYDISK  \"\n");
  EXPECT_EQ(RunHost({"label", image, "OTHER"}).code, 0);
  EXPECT_EQ(RunHost({"label", image}).out, "\"OTHER   \"\n");
  EXPECT_EQ(RunHost({"check", image}).code, 0);
  const HostRun list = RunHost({"list", image});
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.out, "");
  // create does not replace an existing image, not even an empty disk.
  const HostRun again = RunHost({"create", image});
  EXPECT_EQ(again.code, E_ECREATE);
  EXPECT_TRUE(Contains(again.err, "The image exists already")) << again.err;
  // A track count that is not offered is a command line error, code 2. The label below has 9
  // characters, one more than fits, and fails with code 1 instead.
  EXPECT_EQ(RunHost({"create", "--tracks", "60", dir.File("odd.trd")}).code, 2);
  EXPECT_EQ(RunHost({"label", image, "TOO LONG!"}).code, 1);
}

}  // namespace WCX_UNITY_ID
}  // namespace
}  // namespace e2e

namespace e2e {
namespace {
namespace WCX_UNITY_ID {

// wcxhost answers no question: Pelmo's offer to give back deleted files' space is written out,
// the refusal stays, and wcxhost says how to compact.
TEST(WcxhostPack, SaysHowToCompactWhenTheFilesFitOnlyAfterCompaction) {
  TempDir dir;
  const std::string image = dir.File("s.trd");
  ASSERT_EQ(RunHost({"create", "--tracks", "40", "--sides", "1", image}).code, 0);
  // The disk has 640 sectors, 624 of them behind track 0. Each file needs 235, so two leave 154
  // free and a third does not fit. Deleting f1.C does not help until compaction closes its gap,
  // after which 389 are free.
  for (const char* name : {"f1.C", "f2.C", "f3.C"}) WriteFile(dir.File(name), Pattern(60000, 1));
  ASSERT_EQ(RunHost({"pack", image, dir.File("f1.C"), dir.File("f2.C")}).code, 0);
  ASSERT_EQ(RunHost({"delete", image, "000!   f1.C"}).code, 0);
  const Bytes before = ReadFile(image);
  const HostRun run = RunHost({"pack", image, dir.File("f3.C")});
  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(Contains(run.err, "Pelmo: The files fit into this TRD image only once the space of 1 deleted file"));
  EXPECT_TRUE(Contains(run.err, "Pelmo error: Not enough space in TRD image."));
  EXPECT_TRUE(Contains(run.err, "wcxhost: run \"wcxhost compact ")) << run.err;
  EXPECT_TRUE(Contains(run.err, "s.trd\" to give back the deleted files' space, then pack again")) << run.err;
  EXPECT_TRUE(ReadFile(image) == before);
  // The advice in the message has to work: after compact, the very same pack succeeds.
  ASSERT_EQ(RunHost({"compact", image}).code, 0);
  EXPECT_EQ(RunHost({"pack", image, dir.File("f3.C")}).code, 0);
}

}  // namespace WCX_UNITY_ID
}  // namespace
}  // namespace e2e
