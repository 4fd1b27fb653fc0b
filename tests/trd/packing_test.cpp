// Packing into new and existing TRD images through the exported PackFilesW.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/pack_util.h"
#include "common/plugin_test_util.h"
#include "frame/wcx.h"
#include "frame/whole_files.h"

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;

// Packs small sources into images and compares the result byte by byte: catalogue entries, file
// data and the system sector. Positions are counted in sectors of 256 bytes from the start of the
// image, 16 to a track, and files begin at position 16, behind track 0. Most expected numbers
// follow from the position where the last file ends: its remainder and quotient by 16 are the
// first free sector and track, and the image's sector count less that position is the free space.
// Refused packs are checked for an unchanged image and for sources still in place.
const char kCannotModify[] = "TRD image is corrupted or protected and cannot be modified.";

// The archive lies in the same folder as the sources, so one folder listing shows whether a source
// was moved away or an image was left behind. The folder is declared first because the archive
// path is built from it during initialisation.
struct Fixture {
  TempDir dir;
  std::string archive = dir.File("a.trd");
  std::string Source(const std::string& name, const Bytes& bytes) const {
    WriteFile(dir.File(name), bytes);
    return name;
  }
};

// The low byte comes first: 0xF0 and 0x09 give 0x09F0, which is 2544.
std::uint16_t U16(const Bytes& image, std::size_t at) {
  return static_cast<std::uint16_t>(image[at] | image[at + 1] << 8);
}

// Whole sectors of an image, and data put into them.
Bytes Sectors(const Bytes& image, int from, int count) {
  return Bytes(image.begin() + from * 256, image.begin() + (from + count) * 256);
}
void PutSectors(Bytes& image, int from, const Bytes& data) {
  std::copy(data.begin(), data.end(), image.begin() + from * 256);
}

// A catalogue entry: descriptor, first sector, first track.
Bytes Entry(const std::string& name, std::uint8_t first, int sectors, int position, int length = -1) {
  // Without a length the file fills its sectors completely; a given one describes a last sector
  // that is only partly used, such as 300 bytes in 2 sectors.
  if (length < 0) length = sectors * 256;
  Bytes e(16, ' ');
  for (std::size_t i = 0; i < name.size() && i < 8; ++i) e[i] = static_cast<std::uint8_t>(name[i]);
  // A nonzero value replaces the first letter of the name; 1 marks the entry as deleted.
  if (first != 0) e[0] = first;
  e[8] = 'C';
  e[9] = e[10] = 0;
  e[11] = static_cast<std::uint8_t>(length);
  e[12] = static_cast<std::uint8_t>(length >> 8);
  e[13] = static_cast<std::uint8_t>(sectors);
  // Position 40 becomes sector 8 of track 2. The track must fit in one byte, so positions end at
  // 4095.
  e[14] = static_cast<std::uint8_t>(position % 16);
  e[15] = static_cast<std::uint8_t>(position / 16);
  return e;
}

TEST(TrdPacking, NothingToPackMakesTheEmptyImage) {
  Fixture f;
  ASSERT_EQ(Pack(f.archive, f.dir.path(), {}).code, 0);
  const Bytes image = ReadFile(f.archive);
  ASSERT_EQ(image.size(), 655360u);
  Bytes expected(655360, 0);
  // The first free position is sector 0 of track 1. The sector byte at 0x8E1 stays zero, and since
  // the whole image is compared, a stray byte anywhere fails the test.
  expected[0x8E2] = 1;
  expected[0x8E3] = 0x16;
  expected[0x8E5] = 0xF0;
  expected[0x8E6] = 0x09;  // 2544 free sectors
  expected[0x8E7] = 0x10;
  std::fill_n(expected.begin() + 0x8EA, 9, ' ');
  std::fill_n(expected.begin() + 0x8F5, 8, ' ');
  EXPECT_EQ(image, expected);
}

// Files handed over whole (a conversion) make the same image as ever: track 0, then every
// file's sectors one after another from track 1, then zeros to the disk's last byte, whether
// the files leave most of the disk free, fill it to its last sector, or there are none.
TEST(TrdPacking, WholeFilesMakeTheImageByteForByte) {
  const struct {
    const char* name;
    std::vector<int> sectors;  // of each file
  } cases[] = {
      {"no files", {}},
      {"two small files", {1, 27}},
      {"files up to the disk's last sector", {255, 255, 255, 255, 255, 255, 255, 255, 255, 249}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    std::vector<Bytes> data;
    std::vector<WcxWholeFile> files;
    Bytes expected(655360, 0);
    int position = 16;
    for (std::size_t i = 0; i < c.sectors.size(); ++i) {
      data.push_back(Pattern(static_cast<std::size_t>(c.sectors[i]) * 256, static_cast<std::uint8_t>(i + 1)));
      const Bytes entry = Entry("f" + std::to_string(i), 0, c.sectors[i], position);
      WcxWholeFile whole;
      std::copy(entry.begin(), entry.begin() + 14, whole.descriptor);
      whole.sectors = data.back().data();
      files.push_back(whole);
      std::copy(entry.begin(), entry.end(), expected.begin() + 16 * static_cast<std::ptrdiff_t>(i));
      PutSectors(expected, position, data.back());
      position += c.sectors[i];
    }
    const int count = static_cast<int>(files.size());
    const int free = 2560 - position;
    expected[0x8E1] = static_cast<std::uint8_t>(position % 16);
    expected[0x8E2] = static_cast<std::uint8_t>(position / 16);
    expected[0x8E3] = 0x16;
    expected[0x8E4] = static_cast<std::uint8_t>(count);
    expected[0x8E5] = static_cast<std::uint8_t>(free);
    expected[0x8E6] = static_cast<std::uint8_t>(free >> 8);
    expected[0x8E7] = 0x10;
    std::fill_n(expected.begin() + 0x8EA, 9, ' ');
    std::fill_n(expected.begin() + 0x8F5, 8, ' ');
    std::u16string path = HostPath(f.archive);
    ASSERT_EQ(PackWholeFilesW(path.data(), files.data(), count, 0), 0);
    EXPECT_EQ(ReadFile(f.archive), expected);
  }
}

// A host that names a file twice means it once: it is packed once and, with the move flag,
// deleted once, without a box about a source that could not be deleted.
TEST(TrdPacking, ASourceNamedTwiceIsPackedOnce) {
  for (int flags : {0, int{PK_PACK_MOVE_FILES}}) {
    SCOPED_TRACE(flags);
    Fixture f;
    f.Source("x.C", Pattern(300));
    const PackOutcome out = Pack(f.archive, f.dir.path(), {"x.C", "x.C"}, flags);
    EXPECT_EQ(out.code, 0);
    EXPECT_TRUE(out.boxes.empty());
    EXPECT_EQ(ReadFile(f.archive)[0x8E4], 1) << "files in the catalogue";
    EXPECT_EQ(FolderNames(f.dir.path()).size(), flags != 0 ? 1u : 2u);
  }
}

TEST(TrdPacking, OneCodeFileGoesToTrackOne) {
  Fixture f;
  const Bytes game = Pattern(6912);
  f.Source("GAME.C", game);
  ASSERT_EQ(Pack(f.archive, f.dir.path(), {"GAME.C"}).code, 0);
  const Bytes image = ReadFile(f.archive);
  ASSERT_EQ(image.size(), 655360u);
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 16), Entry("GAME", 0, 27, 16));
  EXPECT_EQ(Bytes(image.begin() + 4096, image.begin() + 4096 + 6912), game);
  EXPECT_EQ(image[0x8E1], 11);
  // 6912 bytes are 27 sectors, so the file ends at 16 + 27 = 43, which is track 2, sector 11, and
  // 2560 - 43 = 2517 sectors stay free.
  EXPECT_EQ(image[0x8E2], 2);
  EXPECT_EQ(image[0x8E4], 1);
  EXPECT_EQ(U16(image, 0x8E5), 2517);
  EXPECT_EQ(image[0x8F4], 0);
}

TEST(TrdPacking, DeletedEntriesBehindTheLastLiveFileAreReused) {
  Fixture f;
  TrdBuilder b;
  b.Add({.name = "one", .data = Pattern(256)});
  b.AddDeleted({.name = "gone", .data = Pattern(512)});
  b.Add({.name = "two", .data = Pattern(256)});
  b.AddDeleted({.name = "late", .data = Pattern(768)});
  Bytes old = b.Build();
  old[0x8F4] = 7;  // wrong counts are recomputed
  WriteFile(f.archive, old);
  f.Source("new.C", Pattern(300, 4));
  ASSERT_EQ(Pack(f.archive, f.dir.path(), {"new.C"}).code, 0);
  const Bytes image = ReadFile(f.archive);
  // one at 16, gone at 17-18, two at 19; the new file takes entry 3 and position 20.
  EXPECT_EQ(image[16], 1);
  EXPECT_EQ(Bytes(image.begin() + 48, image.begin() + 64), Entry("new", 0, 2, 20, 300));
  EXPECT_EQ(Bytes(image.begin() + 20 * 256, image.begin() + 20 * 256 + 300), Pattern(300, 4));
  EXPECT_EQ(image[20 * 256 + 300], 0) << "the rest of the sector is cleared";
  // Only "gone" is still deleted, since "late" gave up its entry and its sectors. The file count
  // of 4 includes the deleted entry, and the data end at 20 + 2 = 22, track 1, sector 6.
  EXPECT_EQ(image[0x8F4], 1);
  EXPECT_EQ(image[0x8E4], 4);
  EXPECT_EQ(image[0x8E1], 6);
  EXPECT_EQ(image[0x8E2], 1);
  EXPECT_EQ(U16(image, 0x8E5), 2560 - 22);
}

TEST(TrdPacking, EntriesBehindTheNewOnesEndTheCatalogue) {
  Fixture f;
  TrdBuilder b;
  b.Add({.name = "one", .data = Pattern(256)});
  b.AddRawEntry(Entry("stale", 1, 1, 40));
  b.AddRawEntry(Entry("stale2", 1, 1, 41));
  WriteFile(f.archive, b.Build());
  f.Source("new.C", Pattern(10));
  ASSERT_EQ(Pack(f.archive, f.dir.path(), {"new.C"}).code, 0);
  const Bytes image = ReadFile(f.archive);
  // The new file takes entry 1. Entry 2 then gets a zero first byte, which ends the catalogue,
  // while its other 15 bytes stay as they were.
  EXPECT_EQ(image[32], 0);
  const Bytes stale = Entry("stale2", 1, 1, 41);
  EXPECT_EQ(Bytes(image.begin() + 33, image.begin() + 48), Bytes(stale.begin() + 1, stale.end()));
}

TEST(TrdPacking, FullCatalogueRefusesTheNextFile) {
  Fixture f;
  TrdBuilder b;
  for (int i = 0; i < 127; ++i) b.Add({.name = "f" + std::to_string(i), .data = Pattern(10)});
  const Bytes old = b.Build();
  WriteFile(f.archive, old);
  f.Source("a.C", Pattern(5));
  f.Source("b.C", Pattern(5));
  const PackOutcome out = Pack(f.archive, f.dir.path(), {"a.C", "b.C"}, PK_PACK_MOVE_FILES);
  EXPECT_EQ(out.code, E_TOO_MANY_FILES);
  EXPECT_EQ(out.boxes, std::vector<std::string>{"TRD image cannot contain more than 128 files."});
  EXPECT_EQ(ReadFile(f.archive), old);
  EXPECT_EQ(FolderNames(f.dir.path()), (std::vector<std::string>{"a.C", "a.trd", "b.C"}));
  ASSERT_EQ(Pack(f.archive, f.dir.path(), {"a.C"}).code, 0);
  EXPECT_EQ(ReadFile(f.archive)[0x8E4], 128);
  // A full catalogue says so before the file is looked at: one that cannot even be opened is
  // refused as one too many, not as unreadable.
  const PackOutcome missing = Pack(f.archive, f.dir.path(), {"gone.C"});
  EXPECT_EQ(missing.code, E_TOO_MANY_FILES);
  EXPECT_EQ(missing.boxes, std::vector<std::string>{"TRD image cannot contain more than 128 files."});
}

TEST(TrdPacking, FileOneSectorTooLongDoesNotFitAndTheImageNeverGrows) {
  Fixture f;
  TrdBuilder b;
  b.Add({.name = "one", .data = Pattern(256)});
  // 16 + 1 used; an image of 40 sectors has 23 left.
  const Bytes old = b.Build(40);
  WriteFile(f.archive, old);
  // One byte more than 23 sectors needs a 24th, which the image does not have. The second source
  // fills the 23 exactly and ends at position 40, track 2, sector 8.
  f.Source("big.C", Pattern(23 * 256 + 1));
  f.Source("fits.C", Pattern(23 * 256));
  const PackOutcome out = Pack(f.archive, f.dir.path(), {"big.C"});
  EXPECT_EQ(out.code, 1);
  EXPECT_EQ(out.boxes, std::vector<std::string>{"Not enough space in TRD image."});
  EXPECT_EQ(ReadFile(f.archive), old);
  ASSERT_EQ(Pack(f.archive, f.dir.path(), {"fits.C"}).code, 0);
  const Bytes image = ReadFile(f.archive);
  EXPECT_EQ(image.size(), 40u * 256);
  EXPECT_EQ(U16(image, 0x8E5), 0);
  EXPECT_EQ(image[0x8E1], 8);
  EXPECT_EQ(image[0x8E2], 2);
}

TEST(TrdPacking, ImageOfOddLengthCountsItsPartialSector) {
  Fixture f;
  TrdBuilder b;
  b.Add({.name = "one", .data = Pattern(256)});
  Bytes old = b.Build(40);
  old.resize(old.size() - 100);
  WriteFile(f.archive, old);
  f.Source("x.C", Pattern(256));
  ASSERT_EQ(Pack(f.archive, f.dir.path(), {"x.C"}).code, 0);
  const Bytes image = ReadFile(f.archive);
  EXPECT_EQ(image.size(), old.size());
  // 40 * 256 - 100 = 10140 bytes count as 40 sectors, of which 16 + 1 + 1 are used.
  EXPECT_EQ(U16(image, 0x8E5), 40 - 18);
  // The last, partial sector cannot take a whole one.
  f.Source("y.C", Pattern(22 * 256));
  // The free count says 22, but 22 whole sectors from position 18 would end at byte 10240, past
  // the 10140 the image has, so the pack is refused.
  EXPECT_EQ(Pack(f.archive, f.dir.path(), {"y.C"}).code, 1);
}

TEST(TrdPacking, DataEndingAtTheLastPositionWrapTheFreeTrack) {
  Fixture f;
  TrdBuilder b;
  for (int i = 0; i < 15; ++i) b.Add({.name = "p" + std::to_string(i), .data = Pattern(255 * 256)});
  // 16 + 15 * 255 = 3841: one more file of 255 sectors ends exactly at 4096. A disk type that
  // TR-DOS does not know leaves the image file as the only bound.
  Bytes old = b.Build(4096);
  old[0x8E3] = 0;
  WriteFile(f.archive, old);
  f.Source("last.C", Pattern(255 * 256));
  ASSERT_EQ(Pack(f.archive, f.dir.path(), {"last.C"}).code, 0);
  const Bytes image = ReadFile(f.archive);
  ASSERT_EQ(image.size(), 1048576u);
  EXPECT_EQ(image[0x8E1], 0);
  EXPECT_EQ(image[0x8E2], 0);
  EXPECT_EQ(U16(image, 0x8E5), 0);
}

// The entries are raw 16-byte records, so a case can describe a catalogue that ordinary adding
// would not produce. An empty box text leaves the message unchecked.
struct RefusedCase {
  const char* label;
  std::vector<Bytes> entries;
  bool showDeleted;
  int code;
  std::string box;
};

class TrdRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(TrdRefused, NothingIsWritten) {
  const RefusedCase& c = GetParam();
  Settings settings;
  settings.ShowDeletedFiles = c.showDeleted;
  ScopedSettings scoped(settings);
  Fixture f;
  TrdBuilder b;
  for (const Bytes& e : c.entries) b.AddRawEntry(e);
  const Bytes old = b.Build();
  WriteFile(f.archive, old);
  f.Source("x.C", Pattern(10));
  const PackOutcome out = Pack(f.archive, f.dir.path(), {"x.C"}, PK_PACK_MOVE_FILES);
  EXPECT_EQ(out.code, c.code);
  if (!c.box.empty()) {
    EXPECT_EQ(out.boxes, std::vector<std::string>{c.box});
  }
  EXPECT_EQ(ReadFile(f.archive), old);
  EXPECT_EQ(FolderNames(f.dir.path()), (std::vector<std::string>{"a.trd", "x.C"}));
}

// "gone" would end at 2555 + 10 = 2565, past the 2560 sectors of the image. "low" ends at position
// 8, still inside track 0. Message texts are compared exactly, and the last one has no full stop,
// so it cannot use the shared constant.
INSTANTIATE_TEST_SUITE_P(
    Trd, TrdRefused,
    ::testing::Values(
        RefusedCase{"neverUsedEntryBetweenLiveFiles",
                    {Entry("one", 0, 1, 16), Bytes(16, 0), Entry("two", 0, 1, 17)},
                    false, E_BAD_ARCHIVE, kCannotModify},
        RefusedCase{"deletedFileBeyondTheEndShown",
                    {Entry("one", 0, 1, 16), Entry("gone", 1, 10, 2555), Entry("two", 0, 1, 17)},
                    true, E_BAD_ARCHIVE, kCannotModify},
        RefusedCase{"lastFileEndsInTheCatalogue",
                    {Entry("low", 0, 1, 7)},
                    false, E_BAD_ARCHIVE,
                    "TRD image is corrupted or protected and cannot be modified"}),
    [](const auto& info) { return std::string(info.param.label); });

// Hidden, the deleted file is not tested and the image is no corrupted one; but it still
// claims the disk's last sectors, so no new file finds room behind it.
TEST(TrdPacking, DeletedFileBeyondTheEndPassesTheCheckWhenHidden) {
  Fixture f;
  TrdBuilder b;
  b.AddRawEntry(Entry("one", 0, 1, 16));
  b.AddRawEntry(Entry("gone", 1, 10, 2555));
  b.AddRawEntry(Entry("two", 0, 1, 17));
  const Bytes old = b.Build();
  WriteFile(f.archive, old);
  f.Source("x.C", Pattern(10));
  const PackOutcome out = Pack(f.archive, f.dir.path(), {"x.C"});
  EXPECT_EQ(out.code, 1);
  EXPECT_EQ(out.boxes, std::vector<std::string>{"Not enough space in TRD image."});
  EXPECT_EQ(ReadFile(f.archive), old);
}

struct ClaimedCase {
  const char* label;
  std::vector<Bytes> entries;
  std::uint32_t kept;        // the entry whose sectors lie furthest on the disk
  int newSectors;
  std::uint32_t newEntry;
  int newPosition;
  int deleted;
};
void PrintTo(const ClaimedCase& c, std::ostream* out) { *out << c.label; }

class TrdClaimedSectors : public ::testing::TestWithParam<ClaimedCase> {};

// New data never go over a sector that an entry of the catalogue's used part claims, whatever
// its place in the catalogue: real images do not always keep their files in catalogue order,
// and a deleted file the catalogue still lists can be brought back (it is listed with "Show
// deleted files") until its space is given back. Its entry and sectors stay as they were.
TEST_P(TrdClaimedSectors, NewDataGoBehindThem) {
  const ClaimedCase& c = GetParam();
  for (const bool showDeleted : {false, true}) {
    SCOPED_TRACE(showDeleted ? "deleted files shown" : "deleted files hidden");
    Settings settings;
    settings.ShowDeletedFiles = showDeleted;
    ScopedSettings scoped(settings);
    Fixture f;
    TrdBuilder b;
    for (const Bytes& e : c.entries) b.AddRawEntry(e);
    Bytes old = b.Build();
    const Bytes& keptEntry = c.entries[c.kept];
    const int keptAt = keptEntry[15] * 16 + keptEntry[14];
    const Bytes keptData = Pattern(keptEntry[13] * 256, 9);
    PutSectors(old, keptAt, keptData);
    WriteFile(f.archive, old);
    f.Source("x.C", Pattern(c.newSectors * 256, 2));
    ASSERT_EQ(Pack(f.archive, f.dir.path(), {"x.C"}).code, 0);
    const Bytes image = ReadFile(f.archive);
    EXPECT_EQ(Bytes(image.begin() + 16 * c.kept, image.begin() + 16 * c.kept + 16), keptEntry);
    EXPECT_EQ(Sectors(image, keptAt, keptEntry[13]), keptData);
    EXPECT_EQ(Bytes(image.begin() + 16 * c.newEntry, image.begin() + 16 * c.newEntry + 16),
              Entry("x", 0, c.newSectors, c.newPosition));
    EXPECT_EQ(Sectors(image, c.newPosition, c.newSectors), Pattern(c.newSectors * 256, 2));
    const int end = c.newPosition + c.newSectors;
    EXPECT_EQ(image[0x8E1], end % 16);
    EXPECT_EQ(image[0x8E2], end / 16);
    EXPECT_EQ(U16(image, 0x8E5), 2560 - end);
    EXPECT_EQ(image[0x8E4], c.newEntry + 1);
    EXPECT_EQ(image[0x8F4], c.deleted);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Trd, TrdClaimedSectors,
    ::testing::Values(
        // The last entry ends at 18; the deleted entry behind it is given up with its sectors.
        ClaimedCase{"earlierLiveFileReachesFurther",
                    {Entry("far", 0, 4, 30), Entry("near", 0, 2, 16), Entry("gone", 1, 20, 40)},
                    0, 3, 2, 34, 0},
        // The highest live file ends at 19.
        ClaimedCase{"listedDeletedFileReachesFurther",
                    {Entry("one", 0, 2, 16), Entry("gone", 1, 5, 40), Entry("two", 0, 1, 18)},
                    1, 30, 3, 45, 1}),
    [](const auto& info) { return std::string(info.param.label); });

// The system sector fields that no writer computes: disk type, label and the nine bytes that
// some TR-DOS versions keep a password in.
Bytes OwnSystemBytes(const Bytes& image) {
  Bytes own = {image[0x8E3]};
  own.insert(own.end(), image.begin() + 0x8EA, image.begin() + 0x8F3);
  own.insert(own.end(), image.begin() + 0x8F5, image.begin() + 0x8FD);
  return own;
}

struct DiskTypeCase {
  const char* label;
  std::uint8_t diskType;
  std::uint32_t imageSectors;
  std::uint32_t lastSector;  // data may lie below this
};
void PrintTo(const DiskTypeCase& c, std::ostream* out) { *out << c.label; }

class TrdDiskType : public ::testing::TestWithParam<DiskTypeCase> {};

// The disk type says how many sectors the disk has, whatever the image file's size: no data go
// beyond them, and the free-sector count counts none of the file's sectors behind them.
TEST_P(TrdDiskType, BoundsWhereDataMayGo) {
  const DiskTypeCase& c = GetParam();
  Fixture f;
  TrdBuilder b;
  b.AddRawEntry(Entry("one", 0, 1, 16));
  b.AddRawEntry(Entry("near", 0, 20, c.lastSector - 30));  // leaves 10 sectors
  Bytes old = b.Build(c.imageSectors);
  old[0x8E3] = c.diskType;
  const char label[] = "MY DISK SECRET99 ";
  std::copy(label, label + 8, old.begin() + 0x8F5);
  std::copy(label + 8, label + 17, old.begin() + 0x8EA);
  WriteFile(f.archive, old);
  f.Source("big.C", Pattern(10 * 256 + 1));
  const PackOutcome out = Pack(f.archive, f.dir.path(), {"big.C"});
  EXPECT_EQ(out.code, 1);
  EXPECT_EQ(out.boxes, std::vector<std::string>{"Not enough space in TRD image."});
  EXPECT_EQ(ReadFile(f.archive), old);

  f.Source("small.C", Pattern(4 * 256, 5));
  ASSERT_EQ(Pack(f.archive, f.dir.path(), {"small.C"}).code, 0);
  Bytes image = ReadFile(f.archive);
  EXPECT_EQ(U16(image, 0x8E5), 6);
  f.Source("rest.C", Pattern(6 * 256, 6));
  ASSERT_EQ(Pack(f.archive, f.dir.path(), {"rest.C"}).code, 0);
  image = ReadFile(f.archive);
  ASSERT_EQ(image.size(), old.size());
  EXPECT_EQ(Bytes(image.begin() + 48, image.begin() + 64), Entry("rest", 0, 6, c.lastSector - 6));
  EXPECT_EQ(image[0x8E1], c.lastSector % 16);
  EXPECT_EQ(image[0x8E2], c.lastSector / 16);
  EXPECT_EQ(U16(image, 0x8E5), 0);
  EXPECT_EQ(OwnSystemBytes(image), OwnSystemBytes(old));
  EXPECT_EQ(Bytes(image.begin() + c.lastSector * 256, image.end()),
            Bytes(old.begin() + c.lastSector * 256, old.end()));
  f.Source("byte.C", Pattern(1));
  EXPECT_EQ(Pack(f.archive, f.dir.path(), {"byte.C"}).code, 1) << "the disk is full";
}

INSTANTIATE_TEST_SUITE_P(
    Trd, TrdDiskType,
    ::testing::Values(
        DiskTypeCase{"type16in640KiB", 0x16, 2560, 2560},
        DiskTypeCase{"type16in1MiB", 0x16, 4096, 2560},
        DiskTypeCase{"type17", 0x17, 2560, 1280},
        DiskTypeCase{"type18", 0x18, 2560, 1280},
        DiskTypeCase{"type19", 0x19, 2560, 640},
        DiskTypeCase{"type19InAShorterFile", 0x19, 600, 600},
        DiskTypeCase{"unknownTypeByTheFile", 0x00, 3000, 3000}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(TrdPacking, FailedNewImageIsRemoved) {
  Fixture f;
  f.Source("x.C", Pattern(10));
  // The first source can be read and the second does not exist, so the failure comes with a new
  // image under way. Despite the move flag the first source must still be there.
  const PackOutcome out = Pack(f.archive, f.dir.path(), {"x.C", "missing.C"}, PK_PACK_MOVE_FILES);
  EXPECT_EQ(out.code, E_EOPEN);
  EXPECT_EQ(FolderNames(f.dir.path()), std::vector<std::string>{"x.C"});
}

TEST(TrdPacking, ReplacedImageKeepsItsCreationTime) {
  Fixture f;
  TrdBuilder b;
  b.Add({.name = "one", .data = Pattern(256)});
  WriteFile(f.archive, b.Build());
  const std::uint64_t created = 130000000000000000ull;
  // Not every file system lets the creation time be set, and without a known old value there is
  // nothing to compare.
  if (!SetCreationTime(f.archive, created)) {
    GTEST_SKIP() << "this file system keeps no creation time that can be set";
  }
  f.Source("x.C", Pattern(10));
  ASSERT_EQ(Pack(f.archive, f.dir.path(), {"x.C"}, PK_PACK_MOVE_FILES).code, 0);
  EXPECT_EQ(ReadFile(f.archive)[0x8E4], 2);
  EXPECT_EQ(CreationTime(f.archive), created);
  // The source was moved into the image, and no helper file may remain beside it.
  EXPECT_EQ(FolderNames(f.dir.path()), std::vector<std::string>{"a.trd"});
}

#if !defined(_WIN32)
TEST(TrdPacking, BackslashIsPartOfASourceName) {
  const Bytes image = PackBackslashSources("a.trd");
  ASSERT_EQ(image.size(), 655360u);
  EXPECT_EQ(image[0x8E4], 3);
  for (std::size_t i = 0; i < 3; ++i) {
    const BackslashSource& s = kBackslashSources[i];
    SCOPED_TRACE(s.stored);
    const std::uint8_t* e = image.data() + 16 * i;
    // All eight name bytes are compared, so the stored form includes its padding.
    EXPECT_EQ(std::string(e, e + 8), s.stored);
    EXPECT_EQ(e[8], 'C');
    EXPECT_EQ(U16(image, 16 * i + 11), s.length);
    // The data of source i are expected at position 16 + i, which holds only while each source
    // fits in one sector.
    const std::size_t at = (16 + i) * 256;
    EXPECT_EQ(Bytes(image.begin() + at, image.begin() + at + s.length), Pattern(s.length, s.seed));
  }
}
#endif

}  // namespace WCX_UNITY_ID
}  // namespace
