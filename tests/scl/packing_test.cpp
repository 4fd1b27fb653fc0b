// Packing into new and existing SCL archives through the exported PackFilesW.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/pack_util.h"
#include "common/plugin_test_util.h"
#include "frame/wcx.h"
#include "trdos/descriptor.h"
#include "trdos/entry_derivation.h"
#include "trdos/hobeta.h"

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;

// Drives the packer from outside: each test writes sources and perhaps an old archive into a
// temporary folder, calls Pack, and then checks the return code, the message boxes, the archive
// bytes and the names left in the folder. Expected archives are built independently with
// SclBuilder, so one comparison covers catalogue, sector data and sum together. The failure tests
// also check that an old archive is byte for byte the same, or that a new one is gone. Faults and
// actions injected through plat stay set until ClearFaults, so the tests that use them clear them
// right after the call.
const char kCannotModify[] = "SCL archive is corrupted or protected and cannot be modified.";
// 65280 is 255 sectors of 256 bytes, the most that the one-byte sector count of a descriptor can
// hold.
const char kTooLarge[] = "Cannot pack files larger than 65280 bytes.";

Bytes TwoFileScl() { return LoaderAndCode<SclBuilder>().Build(); }

// A folder holding the sources, the archive path, and the archive's bytes before the call.
struct Fixture {
  // Must stay declared before archive, whose initializer calls dir.File.
  TempDir dir;
  std::string archive = dir.File("a.scl");
  // Returns the name it was given, relative to the folder, which is the form that the item list of
  // Pack takes.
  std::string Source(const std::string& name, const Bytes& bytes) const {
    WriteFile(dir.File(name), bytes);
    return name;
  }
};

TEST(SclPacking, NothingToPackMakesTheEmptyArchive) {
  // An empty list and a list holding just a folder must give the same result, since a folder has
  // no descriptor of its own in an SCL.
  for (const std::vector<std::string>& items :
       {std::vector<std::string>{}, std::vector<std::string>{"dir/"}}) {
    Fixture f;
    std::filesystem::create_directory(f.dir.File("dir"));
    const PackOutcome out = Pack(f.archive, f.dir.path(), items);
    EXPECT_EQ(out.code, 0);
    EXPECT_TRUE(out.boxes.empty());
    // Signature, a file count of 0, and the sum as four bytes, low byte first. The letters of
    // SINCLAIR add up to 597, which is 0x0255, hence 55 02 00 00.
    EXPECT_EQ(ReadFile(f.archive),
              (Bytes{'S', 'I', 'N', 'C', 'L', 'A', 'I', 'R', 0, 0x55, 0x02, 0x00, 0x00}));
  }
}

TEST(SclPacking, NewArchiveHoldsThePlainFilesInListOrder) {
  Fixture f;
  const Bytes game = Pattern(6912);
  const Bytes text = Pattern(300, 9);
  f.Source("GAME.C", game);
  f.Source("notes.T", text);
  // A file of no bytes still gets a descriptor, but adds no sectors.
  f.Source("empty.C", {});
  std::filesystem::create_directory(f.dir.File("dir"));
  f.Source("dir/inner.D", Pattern(10));
  const PackOutcome out = Pack(f.archive, f.dir.path(), {"GAME.C", "notes.T", "empty.C", "dir/", "dir/inner.D"});
  ASSERT_EQ(out.code, 0);
  SclBuilder expected;
  expected.Add({.name = "GAME", .type = 'C', .start = 0, .length = 6912, .data = game});
  expected.Add({.name = "notes", .type = 'T', .start = 0, .length = 300, .data = text});
  expected.Add({.name = "empty", .type = 'C', .start = 0, .length = 0, .data = {}});
  // The folder part of dir/inner.D is dropped, and the dir/ item itself leaves no entry between
  // empty and inner.
  expected.Add({.name = "inner", .type = 'D', .start = 0, .length = 10, .data = Pattern(10)});
  EXPECT_EQ(ReadFile(f.archive), expected.Build());
  // Without the move flag all sources stay, and no temporary file may remain beside the archive.
  EXPECT_EQ(FolderNames(f.dir.path()),
            (std::vector<std::string>{"GAME.C", "a.scl", "dir", "empty.C", "notes.T"}));
}

TEST(SclPacking, ExistingArchiveKeepsItsFilesFirstAndGetsARightSum) {
  Fixture f;
  WriteFile(f.archive, TwoFileScl());
  f.Source("x.C", Pattern(1000, 11));
  const PackOutcome out = Pack(f.archive, f.dir.path(), {"x.C"});
  ASSERT_EQ(out.code, 0);
  SclBuilder expected = LoaderAndCode<SclBuilder>();
  expected.Add({.name = "x", .type = 'C', .start = 0, .length = 1000, .data = Pattern(1000, 11)});
  EXPECT_EQ(ReadFile(f.archive), expected.Build());
  EXPECT_EQ(FolderNames(f.dir.path()), (std::vector<std::string>{"a.scl", "x.C"}));
}

TEST(SclPacking, BytesAfterTheOldSumAreNotCarriedOver) {
  Fixture f;
  Bytes old = TwoFileScl();
  // Such an archive fails the test (its length is wrong), so it is refused.
  old.push_back(0x42);
  WriteFile(f.archive, old);
  f.Source("x.C", Pattern(10));
  const PackOutcome out = Pack(f.archive, f.dir.path(), {"x.C"});
  EXPECT_EQ(out.code, E_BAD_ARCHIVE);
  EXPECT_EQ(ReadFile(f.archive), old);
}

TEST(SclPacking, TheFile256FailsTheWholeCall) {
  Fixture f;
  SclBuilder b;
  for (int i = 0; i < 254; ++i) b.Add({.name = "f" + std::to_string(i), .data = Bytes(1, 1)});
  const Bytes old = b.Build();
  WriteFile(f.archive, old);
  f.Source("a.C", Pattern(5));
  f.Source("b.C", Pattern(5));
  const PackOutcome out = Pack(f.archive, f.dir.path(), {"a.C", "b.C"});
  EXPECT_EQ(out.code, E_TOO_MANY_FILES);
  EXPECT_EQ(out.boxes, std::vector<std::string>{"SCL archive cannot contain more than 255 files."});
  EXPECT_EQ(ReadFile(f.archive), old);
  EXPECT_EQ(FolderNames(f.dir.path()), (std::vector<std::string>{"a.C", "a.scl", "b.C"}));
  // The 255th fits.
  EXPECT_EQ(Pack(f.archive, f.dir.path(), {"a.C"}).code, 0);
  EXPECT_EQ(ReadFile(f.archive)[8], 255);
  // A full archive says so before it looks at the file: one that cannot even be opened is
  // refused as one too many, not as unreadable.
  const PackOutcome missing = Pack(f.archive, f.dir.path(), {"gone.C"});
  EXPECT_EQ(missing.code, E_TOO_MANY_FILES);
  EXPECT_EQ(missing.boxes, std::vector<std::string>{"SCL archive cannot contain more than 255 files."});
}

// One row of the size table. The label becomes part of the test's name, so it may hold only
// letters and digits and must be unique. For rows that expect a failure, sectors is not looked at.
struct SizeCase {
  const char* label;
  std::string name;
  Bytes bytes;
  int code;
  int sectors;  // of the packed file, when it packs
};

class SclSizeLimits : public ::testing::TestWithParam<SizeCase> {};

// Without "Extra-large (>65280 bytes) files support": with it a larger plain file becomes a chain.
Settings WithoutChains() {
  Settings settings;
  settings.AutoJoinLargeFiles = false;
  return settings;
}

TEST_P(SclSizeLimits, PackOrFailWithTheSizeBox) {
  const SizeCase& c = GetParam();
  const ScopedSettings withoutChains(WithoutChains());
  Fixture f;
  f.Source(c.name, c.bytes);
  const PackOutcome out = Pack(f.archive, f.dir.path(), {c.name});
  EXPECT_EQ(out.code, c.code);
  if (c.code == 0) {
    const Bytes archive = ReadFile(f.archive);
    ASSERT_GE(archive.size(), 23u);
    EXPECT_EQ(archive[9 + 13], c.sectors);
    EXPECT_EQ(archive.size(), 9 + 14 + 256u * c.sectors + 4);
  } else {
    EXPECT_EQ(out.boxes, std::vector<std::string>{kTooLarge});
    EXPECT_FALSE(FileExists(f.archive)) << "a new archive is removed again";
  }
}

// The largest file a descriptor can hold, wrapped in a 17-byte Hobeta header, which gives 65297
// bytes on disk.
Bytes FullHobeta() {
  TrdosFile file{.name = "BIG", .type = 'C', .start = 0, .length = 65280, .data = Pattern(65280)};
  return Hobeta(file);
}

// The limit applies to what gets stored, not to the source's size. A 65297-byte Hobeta file fits
// because its header is taken off, leaving 65280. The same size filled with ones has no valid
// header, so it would be stored whole and is refused. One byte more is too long even for a Hobeta
// file.
INSTANTIATE_TEST_SUITE_P(
    Scl, SclSizeLimits,
    ::testing::Values(SizeCase{"largest", "max.C", Bytes(65280, 1), 0, 255},
                      SizeCase{"oneTooMany", "over.C", Bytes(65281, 1), E_NOT_SUPPORTED, 0},
                      SizeCase{"largestHobeta", "big.$C", FullHobeta(), 0, 255},
                      SizeCase{"hobetaNameButPlain", "big.$C", Bytes(65297, 1), E_NOT_SUPPORTED, 0},
                      SizeCase{"beyondEveryHobeta", "huge.$C", Bytes(65298, 1), E_NOT_SUPPORTED, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// The descriptor that one packed file gets in a new archive.
Bytes PackedDescriptor(const std::string& name, const Bytes& bytes, Bytes* data = nullptr) {
  Fixture f;
  f.Source(name, bytes);
  const PackOutcome out = Pack(f.archive, f.dir.path(), {name});
  // EXPECT and not ASSERT, because a fatal gtest assertion cannot be used in a function that
  // returns a value.
  EXPECT_EQ(out.code, 0) << name;
  const Bytes archive = ReadFile(f.archive);
  if (archive.size() < 23) return {};
  // With one file in the archive, the sectors lie between the end of its descriptor at 23 and the
  // 4-byte sum.
  if (data) data->assign(archive.begin() + 23, archive.end() - 4);
  return Bytes(archive.begin() + 9, archive.begin() + 23);
}

Bytes DescriptorOf(const TrdosFile& file) { return Descriptor(file); }

TEST(SclPacking, BasicFilesTakeTheirFieldsFromTheMarker) {
  Bytes program = Pattern(296);
  // The bytes 80 AA mark where the program ends. Found at offset 292, they set both start and
  // length to 292, while all 296 bytes are still stored. Without them both fields fall back to the
  // file size.
  program[292] = 0x80;
  program[293] = 0xAA;
  EXPECT_EQ(PackedDescriptor("NAME.B", program),
            DescriptorOf({.name = "NAME", .type = 'B', .start = 292, .length = 292, .data = program}));
  const Bytes plain = Pattern(296);
  EXPECT_EQ(PackedDescriptor("NAME.B", plain),
            DescriptorOf({.name = "NAME", .type = 'B', .start = 296, .length = 296, .data = plain}));
  // Only a one-character extension makes a BASIC program of it.
  EXPECT_EQ(PackedDescriptor("NAME.BX", program),
            DescriptorOf({.name = "NAME", .type = 'B', .start = 0, .length = 296, .data = program}));
}

TEST(SclPacking, StampedFileGetsBackItsStartAndLength) {
  Fixture f;
  f.Source("GAME.C", Pattern(7000));  // the size changed since it was extracted
  // The stamp carries start and length in the file's creation time, so the test can run only where
  // that time can be set.
  if (!SetCreationTime(f.dir.File("GAME.C"), MakeStamp(32768, 6912))) {
    GTEST_SKIP() << "this file system keeps no creation time that can be set";
  }
  ASSERT_EQ(Pack(f.archive, f.dir.path(), {"GAME.C"}).code, 0);
  const Bytes archive = ReadFile(f.archive);
  // Start and length come from the stamp, but the sector count follows the real size: 7000 bytes
  // need 28 sectors, where 6912 would need 27.
  EXPECT_EQ(Bytes(archive.begin() + 9, archive.begin() + 23),
            DescriptorOf({.name = "GAME", .type = 'C', .start = 32768, .length = 6912, .sectors = 28}));
}

TEST(SclPacking, HobetaFilesAreRecognisedOrStoredWhole) {
  const TrdosFile game{.name = "GAME", .type = 'C', .start = 16384, .length = 6912, .data = Pattern(6912)};
  const Bytes hobeta = Hobeta(game);
  ASSERT_EQ(hobeta.size(), 6929u);
  Bytes data;
  // The name and fields come from the Hobeta header, so OTHER does not appear in the descriptor,
  // and the data is stored without the header.
  EXPECT_EQ(PackedDescriptor("OTHER.$C", hobeta, &data), DescriptorOf(game));
  EXPECT_EQ(data, SectorData(game));

  Bytes broken = hobeta;
  // With a wrong checksum the file no longer counts as Hobeta. It is packed as plain data, all
  // 6929 bytes with the header, under the name and type taken from the file name.
  broken[15] ^= 1;  // checksum
  EXPECT_EQ(PackedDescriptor("OTHER.$C", broken, &data),
            DescriptorOf({.name = "OTHER", .type = 'C', .start = 0, .length = 6929, .data = broken}));
  // Only the first 6929 bytes are compared, as the rest of the last sector is fill.
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 6929), broken);

  Fixture f;
  Bytes badSize = hobeta;
  badSize[14] = 26;  // says 6656 bytes, under a checksum that is right for it
  // The checksum is made right again so that the file is still recognised as Hobeta and the size
  // check is what fails. Here the call ends with an error instead of storing the file whole.
  WriteU16(badSize.data() + 15, HobetaChecksum(badSize.data()));
  f.Source("GAME.$C", badSize);
  const PackOutcome out = Pack(f.archive, f.dir.path(), {"GAME.$C"});
  EXPECT_EQ(out.code, E_BAD_DATA);
  EXPECT_EQ(out.boxes, std::vector<std::string>{"Bad hobeta file: invalid size in hobeta header"});
  EXPECT_FALSE(FileExists(f.archive));
}

TEST(SclPacking, QuorbCompatibleBasicGetsItsAutostartBack) {
  const Bytes program = Pattern(1234);
  Bytes data;
  const Bytes descriptor = PackedDescriptor("boot.0   04D2 000A 04B0 0000 FF 00", program, &data);
  Bytes stored = program;
  // The packer appends the marker and the line, low byte first. That makes 1238 bytes, which need
  // 5 sectors.
  stored.insert(stored.end(), {0x80, 0xAA, 0x0A, 0x00});
  EXPECT_EQ(descriptor,
            DescriptorOf({.name = "boot", .type = 'B', .start = 1234, .length = 1200, .data = stored}));
  EXPECT_EQ(data, SectorData({.data = stored}));
  EXPECT_EQ(descriptor[13], 5);

  // The marker makes a 65277-byte program one byte too long.
  Fixture f;
  // FEFD is 65277, and the four marker bytes bring it to 65281, one above the limit.
  f.Source("big.0   FEFD 000A 04B0 0000 FF 00", Bytes(65277, 1));
  const PackOutcome out = Pack(f.archive, f.dir.path(), {"big.0   FEFD 000A 04B0 0000 FF 00"});
  EXPECT_EQ(out.code, E_NOT_SUPPORTED);
  EXPECT_EQ(out.boxes, std::vector<std::string>{kTooLarge});
}

TEST(SclPacking, ArchiveThatIsNoSclIsLeftAlone) {
  // An empty file, a file one byte shorter than the smallest archive of 13 bytes, and one of full
  // length with a wrong last letter in the signature. Even the empty file is treated as an
  // existing archive of unknown format, not as a place for a new one.
  for (const Bytes& old : {Bytes{}, Bytes(12, 'S'), Bytes{'S', 'I', 'N', 'C', 'L', 'A', 'I', 'X', 0, 0, 0, 0, 0}}) {
    Fixture f;
    WriteFile(f.archive, old);
    f.Source("x.C", Pattern(10));
    const PackOutcome out = Pack(f.archive, f.dir.path(), {"x.C"});
    EXPECT_EQ(out.code, E_UNKNOWN_FORMAT);
    EXPECT_TRUE(out.boxes.empty());
    EXPECT_EQ(ReadFile(f.archive), old);
    EXPECT_EQ(FolderNames(f.dir.path()), (std::vector<std::string>{"a.scl", "x.C"}));
  }
}

// One refusal, one box: the checksum box of the test is left to the refusal.
TEST(SclPacking, ArchiveWithAWrongSumIsRefusedInOneBox) {
  Fixture f;
  Bytes old = TwoFileScl();
  old[200] ^= 0xFF;
  WriteFile(f.archive, old);
  f.Source("x.C", Pattern(10));
  const PackOutcome out = Pack(f.archive, f.dir.path(), {"x.C"});
  EXPECT_EQ(out.code, E_BAD_ARCHIVE);
  EXPECT_EQ(out.boxes, (std::vector<std::string>{kCannotModify}));
  EXPECT_EQ(ReadFile(f.archive), old);
  EXPECT_EQ(FolderNames(f.dir.path()), (std::vector<std::string>{"a.scl", "x.C"}));
}

// The old files' sectors are summed as they are copied, not by a reading before: a wrong sum
// found only there is refused as the test refuses it, the archive unchanged, the temporary file
// gone and a moved source kept. The large archive's sectors go in several pieces of a megabyte.
TEST(SclPacking, WrongSumFoundInTheCopyIsRefusedInOneBox) {
  SclBuilder large;
  for (int i = 0; i < 20; ++i) {
    large.Add({.name = "F" + std::to_string(i), .type = 'C', .start = 0, .length = 65280,
               .data = Pattern(65280, static_cast<std::uint8_t>(i))});
  }
  const Bytes largeScl = large.Build();
  struct Case {
    const char* what;
    Bytes archive;
    std::size_t changedFromEnd;  // the changed byte, counted back from the archive's end
  };
  const Case cases[] = {
      {"a byte of the stored sum", TwoFileScl(), 1},
      {"the last byte of the last file", TwoFileScl(), 5},
      {"the last byte of the last file, large", largeScl, 5},
      {"a byte of the stored sum, large", largeScl, 4},
      {"a byte of the first file, large", largeScl, largeScl.size() - (9 + 20 * 14)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    Bytes old = c.archive;
    old[old.size() - c.changedFromEnd] ^= 0x01;
    WriteFile(f.archive, old);
    f.Source("x.C", Pattern(10));
    const PackOutcome out = Pack(f.archive, f.dir.path(), {"x.C"}, PK_PACK_MOVE_FILES);
    EXPECT_EQ(out.code, E_BAD_ARCHIVE);
    EXPECT_EQ(out.boxes, (std::vector<std::string>{kCannotModify}));
    EXPECT_EQ(ReadFile(f.archive), old);
    EXPECT_EQ(FolderNames(f.dir.path()), (std::vector<std::string>{"a.scl", "x.C"}));
  }
}

TEST(SclPacking, EmptyArchiveWithAWrongSumFailsWithoutABox) {
  Fixture f;
  // The right sum is 0x0255, so this one is too high by one. Unlike an archive with files in it,
  // the result is E_BAD_DATA and no box appears.
  const Bytes old = {'S', 'I', 'N', 'C', 'L', 'A', 'I', 'R', 0, 0x56, 0x02, 0, 0};
  WriteFile(f.archive, old);
  f.Source("x.C", Pattern(10));
  const PackOutcome out = Pack(f.archive, f.dir.path(), {"x.C"}, PK_PACK_MOVE_FILES);
  EXPECT_EQ(out.code, E_BAD_DATA);
  EXPECT_TRUE(out.boxes.empty());
  EXPECT_EQ(ReadFile(f.archive), old);
  EXPECT_EQ(FolderNames(f.dir.path()), (std::vector<std::string>{"a.scl", "x.C"}));
}

TEST(SclPacking, MissingSourceFailsAndRemovesTheNewArchive) {
  Fixture f;
  f.Source("x.C", Pattern(10));
  const PackOutcome out = Pack(f.archive, f.dir.path(), {"x.C", "missing.C"}, PK_PACK_MOVE_FILES);
  EXPECT_EQ(out.code, E_EOPEN);
  EXPECT_TRUE(out.boxes.empty());
  // The new archive is gone, and x.C is kept in spite of the move flag because the call failed.
  EXPECT_EQ(FolderNames(f.dir.path()), std::vector<std::string>{"x.C"});
}

// Each source is let go once collected and opened again when its bytes are written behind the
// new catalogue. A source that another program changed in between is not packed under a
// descriptor made from what it was: the call fails and the archive stays as it was.
TEST(SclPacking, SourceChangedAfterItWasCollectedFailsWithTheArchiveUntouched) {
  struct Change {
    const char* what;
    void (*apply)(const std::string& path);
  };
  const Change changes[] = {
      {"shortened", [](const std::string& path) { std::filesystem::resize_file(path, 10); }},
      {"grown", [](const std::string& path) { std::filesystem::resize_file(path, 2000); }},
      // Only the size tells these apart from what was collected.
      {"grown, its last-write time put back",
       [](const std::string& path) {
         const auto written = std::filesystem::last_write_time(path);
         std::filesystem::resize_file(path, 1300);
         std::filesystem::last_write_time(path, written);
       }},
      {"shortened, its last-write time put back",
       [](const std::string& path) {
         const auto written = std::filesystem::last_write_time(path);
         std::filesystem::resize_file(path, 700);
         std::filesystem::last_write_time(path, written);
       }},
      {"rewritten with the same size", [](const std::string& path) { WriteFile(path, Pattern(1000, 9)); }},
      {"replaced by another file of the same size",
       [](const std::string& path) {
         WriteFile(path + ".new", Pattern(1000, 9));
         std::filesystem::rename(path + ".new", path);
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    Fixture f;
    const Bytes old = TwoFileScl();
    WriteFile(f.archive, old);
    f.Source("x.C", Pattern(1000));
    f.Source("y.C", Pattern(20));
    // Written long ago, so that any change is seen in the last-write time too.
    std::filesystem::last_write_time(f.dir.File("x.C"),
                                     std::filesystem::last_write_time(f.dir.File("x.C")) - std::chrono::hours(24 * 400));
    // The first write is the new catalogue's, made after every source was collected.
    struct Context {
      const Change* change;
      std::string path;
    } context{&change, f.dir.File("x.C")};
    plat::InjectAction(plat::Fault::kFileWrite, 1, [](void* c) {
      auto* context = static_cast<Context*>(c);
      context->change->apply(context->path);
    }, &context);
    const PackOutcome out = Pack(f.archive, f.dir.path(), {"x.C", "y.C"}, PK_PACK_MOVE_FILES);
    plat::ClearFaults();
    EXPECT_EQ(out.code, E_EREAD);
    EXPECT_TRUE(out.boxes.empty());
    EXPECT_EQ(ReadFile(f.archive), old);
    EXPECT_EQ(FolderNames(f.dir.path()), (std::vector<std::string>{"a.scl", "x.C", "y.C"}));
  }
}

// A host that names a file twice means it once: it is packed once and, with the move flag,
// deleted once, without a box about a source that could not be deleted.
TEST(SclPacking, ASourceNamedTwiceIsPackedOnce) {
  for (int flags : {0, int{PK_PACK_MOVE_FILES}}) {
    SCOPED_TRACE(flags);
    Fixture f;
    WriteFile(f.archive, TwoFileScl());
    f.Source("x.C", Pattern(10));
    f.Source("y.C", Pattern(20));
    const PackOutcome out = Pack(f.archive, f.dir.path(), {"x.C", "y.C", "x.C"}, flags);
    EXPECT_EQ(out.code, 0);
    EXPECT_TRUE(out.boxes.empty());
    EXPECT_EQ(ReadFile(f.archive)[8], 4);
    EXPECT_EQ(FolderNames(f.dir.path()).size(), flags != 0 ? 1u : 3u);
  }
}

// Without --move, a small source is read while it is open for its collection, so a change
// after it does not reach the archive: it holds the bytes its descriptor was made from. A
// larger source is opened again for its bytes and, changed, fails the call as above.
TEST(SclPacking, SourceChangedAfterItWasCollectedIsPackedAsItWasReadOrRefused) {
  const struct {
    const char* what;
    std::size_t size;
    int code;
  } cases[] = {{"read at collection", 1000, 0}, {"opened again for its bytes", 20000, E_EREAD}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    const Bytes old = TwoFileScl();
    WriteFile(f.archive, old);
    const Bytes original = Pattern(c.size);
    f.Source("x.C", original);
    std::filesystem::last_write_time(f.dir.File("x.C"),
                                     std::filesystem::last_write_time(f.dir.File("x.C")) - std::chrono::hours(24 * 400));
    const std::string path = f.dir.File("x.C");
    plat::InjectAction(plat::Fault::kFileWrite, 1, [](void* p) {
      WriteFile(*static_cast<const std::string*>(p), Pattern(500, 9));
    }, const_cast<std::string*>(&path));
    const PackOutcome out = Pack(f.archive, f.dir.path(), {"x.C"});
    plat::ClearFaults();
    EXPECT_EQ(out.code, c.code);
    const Bytes after = ReadFile(f.archive);
    if (c.code != 0) {
      EXPECT_EQ(after, old);
      continue;
    }
    const std::size_t sectors = (c.size + 255) / 256;
    ASSERT_EQ(after.size(), old.size() + 14 + sectors * 256);
    EXPECT_EQ(Bytes(after.end() - 4 - static_cast<std::ptrdiff_t>(sectors * 256),
                    after.end() - 4 - static_cast<std::ptrdiff_t>(sectors * 256 - c.size)),
              original);
    EXPECT_EQ(after[9 + 2 * 14 + 11] | (after[9 + 2 * 14 + 12] << 8), static_cast<int>(c.size))
        << "the length field of what was read";
  }
}

TEST(SclPacking, MoveDeletesTheSourcesOnlyAfterSuccess) {
  Fixture f;
  WriteFile(f.archive, TwoFileScl());
  std::filesystem::create_directory(f.dir.File("dir"));
  f.Source("dir/x.C", Pattern(10));
  f.Source("y.C", Pattern(20));
  // The folder is listed before its file. As sources are deleted from last to first, dir is
  // already empty when its turn comes.
  const PackOutcome out = Pack(f.archive, f.dir.path(), {"dir/", "dir/x.C", "y.C"}, PK_PACK_MOVE_FILES);
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(FolderNames(f.dir.path()), std::vector<std::string>{"a.scl"});
  EXPECT_EQ(ReadFile(f.archive)[8], 4);
}

TEST(SclPacking, SourceLeftBehindIsReportedWithTheArchiveUpdated) {
  Fixture f;
  WriteFile(f.archive, TwoFileScl());
  f.Source("x.C", Pattern(10));
  f.Source("y.C", Pattern(20));
  // The sources go last to first: y.C is deleted, x.C stays.
  plat::InjectFault(plat::Fault::kFileDelete, 2);
  const PackOutcome out = Pack(f.archive, f.dir.path(), {"x.C", "y.C"}, PK_PACK_MOVE_FILES);
  plat::ClearFaults();
  // The archive is already replaced when the deletion fails, so the call returns 1 but the new
  // files stay in it: 2 old and 2 new make 4.
  EXPECT_EQ(out.code, 1);
  EXPECT_EQ(out.boxes, std::vector<std::string>{"Error deleting source files/directories"});
  EXPECT_EQ(ReadFile(f.archive)[8], 4);
  EXPECT_EQ(FolderNames(f.dir.path()), (std::vector<std::string>{"a.scl", "x.C"}));
}

TEST(SclPacking, ReplacedArchiveKeepsItsCreationTime) {
  Fixture f;
  WriteFile(f.archive, TwoFileScl());
  const std::uint64_t created = 130000000000000000ull;  // 2012
  if (!SetCreationTime(f.archive, created)) {
    GTEST_SKIP() << "this file system keeps no creation time that can be set";
  }
  f.Source("x.C", Pattern(10));
  ASSERT_EQ(Pack(f.archive, f.dir.path(), {"x.C"}).code, 0);
  EXPECT_EQ(ReadFile(f.archive)[8], 3);
  EXPECT_EQ(CreationTime(f.archive), created);

  // An archive that only the file system gave a creation time (its birth, or else its last
  // write) keeps that one as well, though no attribute of the old file carries it over.
  const std::string plain = f.dir.File("plain.scl");
  WriteFile(plain, TwoFileScl());
  const std::uint64_t born = CreationTime(plain);
  ASSERT_NE(born, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(Pack(plain, f.dir.path(), {"x.C"}).code, 0);
  EXPECT_EQ(ReadFile(plain)[8], 3);
  EXPECT_EQ(CreationTime(plain), born);
}

TEST(SclPacking, ArchiveOpenElsewhereIsNotTouched) {
  Fixture f;
  const Bytes old = TwoFileScl();
  WriteFile(f.archive, old);
  f.Source("x.C", Pattern(10));
  // A host that is listing the archive holds it open for reading.
  OpenedArchive listing = Open(f.archive, PK_OM_LIST);
  ASSERT_NE(listing.handle, nullptr);
  const PackOutcome out = Pack(f.archive, f.dir.path(), {"x.C"}, PK_PACK_MOVE_FILES);
  // Closed before the checks, so that the archive is no longer held open when they read it and
  // when the folder is cleaned up.
  EXPECT_EQ(CloseArchive(listing.handle), 0);
  EXPECT_EQ(out.code, E_EOPEN);
  EXPECT_EQ(ReadFile(f.archive), old);
  EXPECT_EQ(FolderNames(f.dir.path()), (std::vector<std::string>{"a.scl", "x.C"}));
}

#if !defined(_WIN32)
TEST(SclPacking, BackslashIsPartOfASourceName) {
  const Bytes scl = PackBackslashSources("a.scl");
  // Three descriptors of 14 bytes and three files of one sector each: 9 + 42 + 768 + 4 = 823
  // bytes.
  ASSERT_EQ(scl.size(), 9u + 3 * 14 + 3 * 256 + 4);
  EXPECT_EQ(scl[8], 3);
  for (std::size_t i = 0; i < 3; ++i) {
    const BackslashSource& s = kBackslashSources[i];
    SCOPED_TRACE(s.stored);
    const std::uint8_t* d = scl.data() + 9 + 14 * i;
    EXPECT_EQ(std::string(d, d + 8), s.stored);
    EXPECT_EQ(d[kDescType], 'C');
    EXPECT_EQ(DescLength(d), s.length);
    // The data begins at 9 + 3 * 14 = 51. Each file fills one sector, so file i starts at 51 + 256
    // * i.
    const Bytes data(scl.begin() + 51 + 256 * i, scl.begin() + 51 + 256 * i + s.length);
    EXPECT_EQ(data, Pattern(s.length, s.seed));
  }
}
#endif

}  // namespace WCX_UNITY_ID
}  // namespace
