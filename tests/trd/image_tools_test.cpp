// Pelmo's image tools through its private exports: the check's findings, the repair of the
// system sector, compaction, the label and new images, each writer under the fault sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/change_sweep.h"
#include "common/pack_util.h"
#include "common/plugin_test_util.h"

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;

// Builds a file whose bytes depend only on its size and seed, so a later call with the same
// arguments gives the same contents to compare with. Keep sectors at 255 or less: the length field
// has 16 bits, and 256 * 256 would wrap to 0.
TrdosFile Code(const std::string& name, int sectors, std::uint8_t seed) {
  return {.name = name, .type = 'C', .start = 0x6000,
          .length = static_cast<std::uint16_t>(sectors * 256), .data = Pattern(sectors * 256, seed)};
}

// Three live files with two deleted ones between them: 5 + 3 + 7 + 2 + 4 sectors from track 1.
TrdBuilder Scattered() {
  // A position is track * 16 + sector, and track 1 begins at 16. ONE takes 16 to 20, GONE 21 to
  // 23, TWO 24 to 30, LOST 31 and 32, THREE 33 to 36, so the first free position is 37. Many
  // offsets and expected numbers below rest on this layout.
  TrdBuilder b;
  b.Add(Code("ONE", 5, 1)).AddDeleted(Code("GONE", 3, 2)).Add(Code("TWO", 7, 3));
  b.AddDeleted(Code("LOST", 2, 4)).Add(Code("THREE", 4, 5));
  return b;
}

// The count is stored low byte first: 2523, which is 0x9DB, becomes DB 09. The first free position
// is left alone, so a test can make the two fields disagree.
void SetFreeCount(Bytes& image, std::uint32_t count) {
  image[0x8E5] = static_cast<std::uint8_t>(count);
  image[0x8E6] = static_cast<std::uint8_t>(count >> 8);
}

// Several entries can break the same rule, so repeated codes collapse into one; the tests compare
// which rules were broken, not how often or in what order.
std::set<std::string> Codes(const std::vector<CheckFinding>& findings) {
  std::set<std::string> codes;
  for (const CheckFinding& f : findings) codes.insert(f.code);
  return codes;
}

// The set must name every code the image provokes, side effects included. The image is a function,
// so it is built when its test runs and not during static initialisation.
struct CheckCase {
  const char* name;
  std::function<Bytes()> image;
  std::set<std::string> codes;
};

const CheckCase kCheckCases[] = {
    {"consistent", [] { return Scattered().Build(); }, {}},
    {"empty new disk", [] { return TrdBuilder().Build(); }, {}},
    {"first free inside a file",
     [] {
       // The free count that Build wrote still agrees with where the files end, so moving only the
       // stored position must not bring up the free count code as well.
       Bytes i = Scattered().Build();
       i[0x8E1] = 2;  // track 1, sector 2: inside ONE
       i[0x8E2] = 1;
       return i;
     },
     {"TRD-FIRST-FREE"}},
    {"wrong free count", [] { Bytes i = Scattered().Build(); SetFreeCount(i, 7); return i; }, {"TRD-FREE-COUNT"}},
    {"wrong file and deleted counts",
     [] {
       Bytes i = Scattered().Build();
       // The stored file count includes deleted entries: it should be 5 here, so 3, the number of
       // live files, is wrong. The deleted count should be 2.
       i[0x8E4] = 3;
       i[0x8F4] = 0;
       return i;
     },
     {"TRD-FILE-COUNT", "TRD-DELETED-COUNT"}},
    {"no disk type", [] { Bytes i = Scattered().Build(); i[0x8E3] = 0; return i; }, {"TRD-DISK-TYPE"}},
    {"identification", [] { Bytes i = Scattered().Build(); i[0x8E7] = 0x11; return i; }, {"TRD-ID"}},
    // 70400 bytes: cut short behind the last file, the free count still that of the whole disk.
    {"cut short behind the last file",
     [] {
       Bytes i = Scattered().Build(275);
       SetFreeCount(i, 2560 - 37);
       return i;
     },
     {"TRD-IMAGE-SHORT"}},
    {"cut short inside a file", [] { return Scattered().Build(30); }, {"TRD-IMAGE-SHORT", "TRD-PAST-IMAGE"}},
    {"longer than its disk type",
     [] {
       Bytes i = Scattered().Build();
       i[0x8E3] = 0x19;  // 640 sectors
       SetFreeCount(i, 640 - 37);
       return i;
     },
     {"TRD-IMAGE-LONG"}},
    {"file past the disk type",
     [] {
       TrdBuilder b;
       // 16 + 3 * 255 = 781 sectors: they fit the image of 1280 but not the 640 that the disk type
       // below allows. 255 is the largest file Code can make.
       b.Add(Code("BIG", 255, 1)).Add(Code("BIG2", 255, 2)).Add(Code("BIG3", 255, 3));
       Bytes i = b.Build(1280);
       i[0x8E3] = 0x19;  // 640 sectors; the files end at 781
       SetFreeCount(i, 0);
       return i;
     },
     {"TRD-IMAGE-LONG", "TRD-PAST-DISK"}},
    {"overlap",
     [] {
       Bytes i = Scattered().Build();
       i[16 * 2 + 14] = 2;  // TWO starts inside ONE
       i[16 * 2 + 15] = 1;
       return i;
     },
     {"TRD-OVERLAP"}},
    {"track 0", [] { Bytes i = Scattered().Build(); i[14] = 9; i[15] = 0; return i; }, {"TRD-TRACK0"}},
    {"first sector past the track", [] { Bytes i = Scattered().Build(); i[16 * 4 + 14] = 16; return i; }, {"TRD-BAD-SECTOR", "TRD-FIRST-FREE", "TRD-FREE-COUNT"}},
    {"never-used entry between live ones", [] { Bytes i = Scattered().Build(); i[16] = 0; return i; }, {"TRD-NEVER-USED"}},
    {"smaller than the catalogue", [] { return Bytes(2303, 0); }, {"TRD-SIZE"}},
};

class TrdCheck : public testing::TestWithParam<CheckCase> {};

// A damaged image is still a successful check: the call returns 0 and the damage shows only in the
// findings. Comparing whole sets fails on a code too many as well as on a missing one.
TEST_P(TrdCheck, ReportsExactlyTheInconsistencies) {
  TempDir dir;
  const std::string image = dir.File("disk.trd");
  WriteFile(image, GetParam().image());
  std::vector<CheckFinding> findings;
  ASSERT_EQ(CheckArchive(image, &findings), 0);
  EXPECT_EQ(Codes(findings), GetParam().codes);
  for (const CheckFinding& f : findings) EXPECT_FALSE(f.text.empty()) << f.code;
}

INSTANTIATE_TEST_SUITE_P(Cases, TrdCheck, testing::ValuesIn(kCheckCases),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so the spaces and hyphens of the case names are
                           // replaced. Two names that differ only in such characters would clash.
                           std::string name = info.param.name;
                           std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                           return name;
                         });

// Fixes the wording as well as the code. Entries are counted from 0 with deleted ones included, so
// TWO, behind ONE and GONE, is entry 2, and its name keeps the padding to eight characters.
TEST(TrdCheckText, NamesTheEntryThatHoldsTheStoredFirstFreePosition) {
  TempDir dir;
  Bytes bytes = Scattered().Build();
  bytes[0x8E1] = 10;  // position 26: inside TWO (24 to 30)
  bytes[0x8E2] = 1;
  WriteFile(dir.File("d.trd"), bytes);
  std::vector<CheckFinding> findings;
  ASSERT_EQ(CheckArchive(dir.File("d.trd"), &findings), 0);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].text,
            "the first free position is 26 (track 1, sector 10), the files end at 37 (track 2, sector 5); "
            "it lies inside entry 2 \"TWO     \"");
}

TEST(TrdCheckText, AMissingFileIsAnOpenFailure) {
  TempDir dir;
  std::vector<CheckFinding> findings;
  EXPECT_EQ(CheckArchive(dir.File("none.trd"), &findings), E_EOPEN);
  EXPECT_TRUE(findings.empty());
}

// --- repair ------------------------------------------------------------------------------

TEST(TrdRepair, RewritesOnlyTheBookkeepingFromTheCatalogue) {
  TempDir dir;
  const std::string image = dir.File("d.trd");
  const Bytes good = Scattered().Build();
  Bytes bad = good;
  // Only the sector byte changes; the track byte stays 2, so the stored position becomes 2 * 16 +
  // 2 = 34, inside THREE. Comparing the whole file with the good image afterwards also proves that
  // no byte outside these fields was touched.
  bad[0x8E1] = 2;
  bad[0x8E4] = 9;
  bad[0x8F4] = 0;
  SetFreeCount(bad, 1);
  WriteFile(image, bad);
  EXPECT_EQ(ChangeImage(PrivateRepairImageW, image).code, 0);
  EXPECT_EQ(ReadFile(image), good);
  std::vector<CheckFinding> findings;
  ASSERT_EQ(CheckArchive(image, &findings), 0);
  EXPECT_TRUE(findings.empty());
}

// 1280 sectors fit both 80 tracks on one side and 40 tracks on two, so the size can't decide and
// the type byte stays 0. 2560 and 640 sectors each belong to a single geometry.
TEST(TrdRepair, SetsTheDiskTypeOnlyWhereTheSizeNamesOne) {
  for (const std::uint32_t sectors : {2560u, 640u, 1280u}) {
    SCOPED_TRACE(sectors);
    TempDir dir;
    Bytes bytes = Scattered().Build(sectors);
    bytes[0x8E3] = 0;
    WriteFile(dir.File("d.trd"), bytes);
    EXPECT_EQ(ChangeImage(PrivateRepairImageW, dir.File("d.trd")).code, 0);
    const std::uint8_t expected = sectors == 2560 ? 0x16 : sectors == 640 ? 0x19 : 0;
    EXPECT_EQ(ReadFile(dir.File("d.trd"))[0x8E3], expected);
  }
}

TEST(TrdRepair, KeepsTheWholeDisksFreeCountOfACutShortImage) {
  TempDir dir;
  Bytes bytes = Scattered().Build(275);
  // The count must stay 2523 and not become 275 - 37 = 238, the sectors left in the shortened
  // file. The wrong file count below gives the repair something to write, so the free count is put
  // to the test.
  SetFreeCount(bytes, 2560 - 37);
  bytes[0x8E4] = 4;
  WriteFile(dir.File("d.trd"), bytes);
  EXPECT_EQ(ChangeImage(PrivateRepairImageW, dir.File("d.trd")).code, 0);
  bytes[0x8E4] = 5;
  EXPECT_EQ(ReadFile(dir.File("d.trd")), bytes);
}

TEST(TrdRepair, LeavesAConsistentImageAndItsTimesAlone) {
  TempDir dir;
  const std::string image = dir.File("d.trd");
  WriteFile(image, Scattered().Build());
  const auto before = std::filesystem::last_write_time(image);
  const auto inode = std::filesystem::status(image).permissions();
  // The time is set back a day so that even a rewrite with identical bytes would show as a newer
  // time.
  std::filesystem::last_write_time(image, before - std::chrono::hours(24));
  EXPECT_EQ(ChangeImage(PrivateRepairImageW, image).code, 0);
  EXPECT_EQ(std::filesystem::last_write_time(image), before - std::chrono::hours(24));
  EXPECT_EQ(std::filesystem::status(image).permissions(), inode);
  EXPECT_EQ(ReadFile(image), Scattered().Build());
}

// The code is the one that both repair and compaction must return for this image.
struct Refusal {
  const char* name;
  std::function<Bytes()> image;
  int code;
};

// Where a row also sets the file count to 1, there is a field that repair would normally correct;
// the refusal has to come before that correction reaches the file.
const Refusal kRefusals[] = {
    {"overlap", [] { Bytes i = Scattered().Build(); i[16 * 2 + 14] = 2; i[16 * 2 + 15] = 1; return i; }, E_BAD_ARCHIVE},
    {"track 0", [] { Bytes i = Scattered().Build(); i[14] = 9; i[15] = 0; i[0x8E4] = 1; return i; }, E_BAD_ARCHIVE},
    {"never used between", [] { Bytes i = Scattered().Build(); i[16] = 0; i[0x8E4] = 1; return i; }, E_BAD_ARCHIVE},
    {"past the image", [] { Bytes i = Scattered().Build(30); i[0x8E4] = 1; return i; }, E_BAD_ARCHIVE},
    {"not TR-DOS", [] { Bytes i = Scattered().Build(); i[0x8E7] = 0; return i; }, E_UNKNOWN_FORMAT},
};

// Both operations take positions and lengths from the catalogue, so they have to refuse when it
// contradicts itself. The folder listing shows that no working file stays behind after a refusal.
TEST(TrdRepairAndCompact, RefuseAnInconsistentCatalogueUnchanged) {
  for (const Refusal& r : kRefusals) {
    for (const auto change : {PrivateRepairImageW, PrivateCompactImageW}) {
      SCOPED_TRACE(r.name);
      TempDir dir;
      const Bytes bytes = r.image();
      WriteFile(dir.File("d.trd"), bytes);
      const ChangeOutcome out = ChangeImage(change, dir.File("d.trd"));
      EXPECT_EQ(out.code, r.code);
      EXPECT_EQ(ReadFile(dir.File("d.trd")), bytes);
      EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"d.trd"});
      if (r.code == E_BAD_ARCHIVE) {
        EXPECT_EQ(out.boxes.size(), 1u);
      }
    }
  }
}

// --- compaction ----------------------------------------------------------------------------

TEST(TrdCompact, MovesTheLiveFilesTogetherInCatalogueOrder) {
  // TWO moves from 24 to 21 and THREE from 33 to 28, so the files end at 32. The expected image is
  // built from the live files alone, which also requires the deleted entries to leave the
  // catalogue, the counts to follow and the vacated sectors to be zero.
  TempDir dir;
  const std::string image = dir.File("d.trd");
  Bytes before = Scattered().Build();
  before[0x8F5] = 'L';  // label, password area and disk type stay
  before[0x8EA] = 'P';
  WriteFile(image, before);
  ASSERT_EQ(ChangeImage(PrivateCompactImageW, image).code, 0);
  const Bytes after = ReadFile(image);
  ASSERT_EQ(after.size(), before.size());

  TrdBuilder expected;
  expected.Add(Code("ONE", 5, 1)).Add(Code("TWO", 7, 3)).Add(Code("THREE", 4, 5));
  Bytes want = expected.Build();
  want[0x8F5] = 'L';
  want[0x8EA] = 'P';
  EXPECT_EQ(after, want);
  std::vector<CheckFinding> findings;
  ASSERT_EQ(CheckArchive(image, &findings), 0);
  EXPECT_TRUE(findings.empty());
}

TEST(TrdCompact, FilesStoredOutOfCatalogueOrderMoveWithoutClobberingEachOther) {
  TempDir dir;
  // Catalogue: A at 40, deleted, B at 16: compaction reads from the old image, not the new.
  TrdBuilder b;
  // After compaction A belongs at 16 to 18 and B at 19 to 38. Moving A first within one buffer
  // would destroy the start of B, which lies at 16 to 35 until then.
  b.Add(Code("A", 3, 1)).AddDeleted(Code("X", 2, 2)).Add(Code("B", 20, 3));
  Bytes bytes = b.Build();
  // Splits a position into the entry's sector and track bytes: 40 becomes sector 8 of track 2.
  auto place = [&](int entry, int position) {
    bytes[16 * entry + 14] = static_cast<std::uint8_t>(position % 16);
    bytes[16 * entry + 15] = static_cast<std::uint8_t>(position / 16);
  };
  // Swap the data of A and B on the disk.
  Bytes raw(bytes.size(), 0);
  // Takes over just the catalogue and the system sector; the file data is laid out anew below with
  // the seeds 1 and 3 that the entries were made with.
  std::copy(bytes.begin(), bytes.begin() + 2304, raw.begin());
  const Bytes a = Pattern(3 * 256, 1);
  const Bytes bb = Pattern(20 * 256, 3);
  std::copy(bb.begin(), bb.end(), raw.begin() + 16 * 256);
  std::copy(a.begin(), a.end(), raw.begin() + 40 * 256);
  bytes = raw;
  place(2, 16);
  place(1, 36);
  place(0, 40);
  // A is now the last file on the disk and ends at 40 + 3 = 43. The first free position and the
  // free count must agree with that, or the image would be inconsistent before compaction starts.
  bytes[0x8E1] = 43 % 16;
  bytes[0x8E2] = 43 / 16;
  SetFreeCount(bytes, 2560 - 43);
  WriteFile(dir.File("d.trd"), bytes);
  ASSERT_EQ(ChangeImage(PrivateCompactImageW, dir.File("d.trd")).code, 0);
  TrdBuilder expected;
  expected.Add(Code("A", 3, 1)).Add(Code("B", 20, 3));
  EXPECT_EQ(ReadFile(dir.File("d.trd")), expected.Build());
}

// With no gap to close the file must not be written at all, which the time set back by an hour
// would reveal.
TEST(TrdCompact, AnImageWithoutDeletedFilesStaysAsItIs) {
  TempDir dir;
  TrdBuilder b;
  b.Add(Code("ONE", 5, 1)).Add(Code("TWO", 7, 3));
  const Bytes bytes = b.Build();
  WriteFile(dir.File("d.trd"), bytes);
  const auto time = std::filesystem::last_write_time(dir.File("d.trd")) - std::chrono::hours(1);
  std::filesystem::last_write_time(dir.File("d.trd"), time);
  ASSERT_EQ(ChangeImage(PrivateCompactImageW, dir.File("d.trd")).code, 0);
  EXPECT_EQ(ReadFile(dir.File("d.trd")), bytes);
  EXPECT_EQ(std::filesystem::last_write_time(dir.File("d.trd")), time);
}

TEST(TrdCompact, SectorsBehindEveryFileKeepWhatTheyHold) {
  TempDir dir;
  Bytes bytes = Scattered().Build();
  bytes[100 * 256] = 0xAB;  // behind every claimed sector: no file's, kept
  WriteFile(dir.File("d.trd"), bytes);
  ASSERT_EQ(ChangeImage(PrivateCompactImageW, dir.File("d.trd")).code, 0);
  const Bytes after = ReadFile(dir.File("d.trd"));
  EXPECT_EQ(after[100 * 256], 0xAB);
  // The sectors that the moved and deleted files left are cleared.
  for (std::size_t i = (16 + 16) * 256; i < 37 * 256; ++i) ASSERT_EQ(after[i], 0) << i;
}

TEST(TrdCompact, OnlyDeletedFilesLeavesAnEmptyDisk) {
  TempDir dir;
  TrdBuilder b;
  // LAST has to be live at first so that DeleteNames can remove it; after that no live file is
  // left for compaction to keep.
  b.AddDeleted(Code("GONE", 3, 2)).Add(Code("LAST", 1, 1));
  Bytes bytes = b.Build();
  WriteFile(dir.File("d.trd"), bytes);
  ASSERT_EQ(DeleteNames(dir.File("d.trd"), {"001!   LAST.C"}), 0);
  ASSERT_EQ(ChangeImage(PrivateCompactImageW, dir.File("d.trd")).code, 0);
  const Bytes after = ReadFile(dir.File("d.trd"));
  EXPECT_EQ(after[0x8E4], 0);
  EXPECT_EQ(after[0x8E1], 0);
  EXPECT_EQ(after[0x8E2], 1);
  // The whole disk behind track 0 is free: 2560 - 16 = 2544. The shift binds tighter than the
  // bitwise or, so the high byte is moved up before the two are joined.
  EXPECT_EQ(after[0x8E5] | after[0x8E6] << 8, 2544);
}

// --- label and new images --------------------------------------------------------------------

TEST(TrdLabel, ShowsSetsAndRefusesMoreThanEightCharacters) {
  TempDir dir;
  const std::string image = dir.File("d.trd");
  WriteFile(image, Scattered().Build());
  EXPECT_EQ(ReadLabel(image), u"        ");
  EXPECT_EQ(SetLabel(image, u"GAMES").code, 0);
  EXPECT_EQ(ReadLabel(image), u"GAMES   ");
  Bytes expected = Scattered().Build();
  std::copy_n("GAMES   ", 8, expected.begin() + 0x8F5);
  EXPECT_EQ(ReadFile(image), expected);
  const ChangeOutcome tooLong = SetLabel(image, u"NINECHARS");
  EXPECT_EQ(tooLong.code, 1);
  EXPECT_EQ(tooLong.boxes, std::vector<std::string>{"A disk label holds at most 8 characters."});
  EXPECT_EQ(ReadFile(image), expected);
  EXPECT_EQ(SetLabel(image, u"").code, 0);
  EXPECT_EQ(ReadLabel(image), u"        ");
}

// The size is tracks * sides * 16 sectors * 256 bytes, so 80 * 2 gives 655360. Two of the
// geometries below share 327680 bytes, and only the disk type byte and not the size tells them
// apart.
struct Geometry {
  int tracks, sides;
  std::uint8_t diskType;
  std::size_t size;
};

TEST(TrdCreate, MakesAnEmptyFormattedDiskOfEachGeometry) {
  for (const Geometry g : {Geometry{80, 2, 0x16, 655360}, Geometry{40, 2, 0x17, 327680},
                           Geometry{80, 1, 0x18, 327680}, Geometry{40, 1, 0x19, 163840}}) {
    SCOPED_TRACE(g.diskType);
    TempDir dir;
    const std::string image = dir.File("new.trd");
    ASSERT_EQ(CreateImage(image, g.tracks, g.sides, u"FRESH").code, 0);
    const Bytes bytes = ReadFile(image);
    ASSERT_EQ(bytes.size(), g.size);
    Bytes expected(g.size, 0);
    expected[0x8E1] = 0;
    expected[0x8E2] = 1;
    expected[0x8E3] = g.diskType;
    // Track 0 is not available to files: 655360 / 256 - 16 = 2544 for the largest disk.
    const std::size_t freeSectors = g.size / 256 - 16;
    expected[0x8E5] = static_cast<std::uint8_t>(freeSectors);
    expected[0x8E6] = static_cast<std::uint8_t>(freeSectors >> 8);
    expected[0x8E7] = 0x10;
    std::fill_n(expected.begin() + 0x8EA, 9, ' ');
    std::copy_n("FRESH   ", 8, expected.begin() + 0x8F5);
    EXPECT_EQ(bytes, expected);
    std::vector<CheckFinding> findings;
    ASSERT_EQ(CheckArchive(image, &findings), 0);
    EXPECT_TRUE(findings.empty());
  }
}

// Without a label, creating must give byte for byte what packing an empty list into a new archive
// gives, so both ways of making a disk have to change together. An existing file is refused
// whatever it holds, and an unsupported track count leaves no file behind.
TEST(TrdCreate, TheDefaultIsPackersNewImageAndAnExistingFileIsNeverWrittenOver) {
  TempDir dir;
  ASSERT_EQ(CreateImage(dir.File("new.trd"), 80, 2, nullptr).code, 0);
  ASSERT_EQ(Pack(dir.File("packed.trd"), dir.path(), {}).code, 0);
  EXPECT_EQ(ReadFile(dir.File("new.trd")), ReadFile(dir.File("packed.trd")));
  WriteFile(dir.File("other.trd"), Bytes{1, 2, 3});
  const ChangeOutcome out = CreateImage(dir.File("other.trd"), 80, 2, nullptr);
  EXPECT_EQ(out.code, E_ECREATE);
  EXPECT_EQ(ReadFile(dir.File("other.trd")), (Bytes{1, 2, 3}));
  EXPECT_EQ(CreateImage(dir.File("odd.trd"), 42, 2, nullptr).code, 1);
  EXPECT_FALSE(FileExists(dir.File("odd.trd")));
}

// --- every fallible call of each writer, failed in turn ------------------------------------------

TEST(TrdImageToolsSweep, EveryFailureLeavesTheOldImageOrTheNew) {
  // The repair needs a wrong field to correct: a consistent image is left unwritten, so there
  // would be no write to fail.
  const auto damaged = [] {
    Bytes i = Scattered().Build();
    i[0x8E1] = 2;
    return i;
  };
  // Each row has to make a real change. Scattered gives compaction its deleted files, and creation
  // has no starting image because it refuses a path that already exists.
  const ChangeSweepCase cases[] = {
      {"repair", damaged, [](const std::string& a) { return ChangeImage(PrivateRepairImageW, a); }},
      {"compact", [] { return Scattered().Build(); }, [](const std::string& a) { return ChangeImage(PrivateCompactImageW, a); }},
      {"label", [] { return Scattered().Build(); }, [](const std::string& a) { return SetLabel(a, u"SWEEP"); }},
      {"create", nullptr, [](const std::string& a) { return CreateImage(a, 40, 2, u"SWEEP"); }},
  };
  for (const ChangeSweepCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunChangeSweep(c, "TRD image is corrupted or protected and cannot be modified.");
  }
}

}  // namespace WCX_UNITY_ID
}  // namespace
