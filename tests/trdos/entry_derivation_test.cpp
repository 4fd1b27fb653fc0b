/*
 * Checks how a listed entry is derived from a TR-DOS descriptor, the file's sectors and the
 * settings: its length, its Hobeta flag and the Quorb-compatible header block. Most cases build a
 * one-file image in memory, wrap it in a session with chosen settings and compare the entry that
 * CatalogueEntry returns; one goes through a mapped SCL archive, and two call ComputeSmartLength
 * directly. Particular care goes to the BASIC autostart marker, which may be read only inside both
 * the file's sectors and the archive. The last tests stand apart and check the file times that
 * carry a start and a length.
 */
#include "trdos/entry_derivation.h"

#include <random>

#include <gtest/gtest.h>

#include "trdos_fixture.h"

namespace {
namespace WCX_UNITY_ID {

using namespace trdos_test;
using testing_support::SclBuilder;
using testing_support::TempDir;

// A BASIC program of `program` bytes followed by the autostart marker and line.
Bytes BasicWithAutostart(std::size_t program, std::uint16_t line) {
  return WithBytes(Bytes(program, 0x11), program,
                   {0x80, 0xAA, static_cast<std::uint8_t>(line), static_cast<std::uint8_t>(line >> 8)});
}

// Length and sector count are given separately so that a case can make them disagree, such as 6900
// bytes in 28 sectors where 27 would do.
TrdosFile Code(std::uint16_t length, int sectors) {
  return TrdosFile{.name = "GAME", .type = 'C', .start = 16384, .length = length,
                  .data = Bytes(length, 0x55), .sectors = sectors};
}

// For type B, start holds the length of program and variables together and length that of the
// program alone, so the marker is looked for at offset start.
TrdosFile Basic(std::uint16_t start, std::uint16_t length, int sectors, Bytes data) {
  return TrdosFile{.name = "boot", .type = 'B', .start = start, .length = length,
                  .data = std::move(data), .sectors = sectors};
}

// The default BASIC example: program and variables 1000 bytes, program 900, autostart line 10.
TrdosFile BasicExample(int sectors) { return Basic(1000, 900, sectors, BasicWithAutostart(1000, 10)); }

// The image ends exactly with the file's last sector, so nothing that follows the file can
// influence the result.
TrdosEntry DeriveLone(const TrdosFile& file, const Settings& settings) {
  MemorySession memory(LoneFileImage(file, kLoneDataOffset + SectorData(file).size()), settings);
  return CatalogueEntry(memory.session, 0, 0, kLoneDataOffset);
}

bool AllZero(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// --- length and Hobeta wrapping --------------------------------------------------------------

struct LengthCase {
  const char* what;
  TrdosFile file;
  Settings settings;
  std::uint32_t length;
  bool hobeta;
};

class LengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(LengthTest, ListsTheDerivedLength) {
  const LengthCase& c = GetParam();
  const TrdosEntry entry = DeriveLone(c.file, c.settings);
  EXPECT_EQ(entry.length, c.length);
  EXPECT_EQ(entry.hobeta, c.hobeta);
  // A block that the settings do not call for must stay zero, which shows that the two kinds of
  // header do not leak into each other.
  if (!c.settings.QuorbCompatible) {
    EXPECT_TRUE(AllZero(entry.headerBlock, sizeof entry.headerBlock));
  }
  if (!c.hobeta) {
    EXPECT_TRUE(AllZero(entry.hobetaHeader, sizeof entry.hobetaHeader));
  }
}

// The arguments of MakeSettings are, in order, smart length, Hobeta and Quorb-compatible.
const Settings kSmart = MakeSettings(true, false, false);
const Settings kPlain = MakeSettings(false, false, false);
const Settings kHobetaSmart = MakeSettings(true, true, false);
const Settings kHobetaPlain = MakeSettings(false, true, false);
const Settings kQuorbHobeta = MakeSettings(true, true, true);

// A smart length is taken only if it needs exactly the sectors the file has: 6900 bytes need 27,
// so with 28 the entry lists 28 * 256 = 7168. BASIC adds four bytes for marker and line, 1000 + 4
// = 1004, which fits 4 sectors but not 5. Hobeta lists whole sectors whatever the smart setting,
// and Quorb mode switches Hobeta off.
INSTANTIATE_TEST_SUITE_P(
    Lengths, LengthTest,
    ::testing::Values(
        LengthCase{"code_exact_sectors_smart", Code(6900, 27), kSmart, 6900, false},
        LengthCase{"code_exact_sectors_plain", Code(6900, 27), kPlain, 6912, false},
        LengthCase{"code_extra_sector_smart", Code(6900, 28), kSmart, 7168, false},
        LengthCase{"code_extra_sector_plain", Code(6900, 28), kPlain, 7168, false},
        LengthCase{"code_fills_sectors", Code(6912, 27), kSmart, 6912, false},
        LengthCase{"code_too_long_for_sectors", Code(6913, 27), kSmart, 6912, false},
        LengthCase{"code_largest", Code(65280, 255), kSmart, 65280, false},
        LengthCase{"code_length_beyond_255_sectors", Code(65535, 255), kSmart, 65280, false},
        LengthCase{"no_sectors", Code(0, 0), kSmart, 0, false},
        LengthCase{"no_sectors_length_set", Code(5, 0), kSmart, 0, false},
        LengthCase{"empty_code_in_one_sector", Code(0, 1), kSmart, 256, false},
        LengthCase{"other_type_uses_length",
                   TrdosFile{.name = "DATA", .type = 'D', .length = 100, .data = Bytes(100, 1)}, kSmart,
                   100, false},
        LengthCase{"basic_detected", BasicExample(4), kSmart, 1004, false},
        LengthCase{"basic_detected_plain", BasicExample(4), kPlain, 1024, false},
        LengthCase{"basic_one_sector_too_many", BasicExample(5), kSmart, 1280, false},
        LengthCase{"basic_without_marker", Basic(1000, 900, 4, Bytes(1004, 0x11)), kSmart, 1024, false},
        LengthCase{"basic_marker_reversed",
                   Basic(1000, 900, 4, WithBytes(Bytes(1000, 0x11), 1000, {0xAA, 0x80, 10, 0})),
                   kSmart, 1024, false},
        LengthCase{"basic_program_longer_than_start",
                   Basic(900, 1000, 4, BasicWithAutostart(900, 10)), kSmart, 1024, false},
        LengthCase{"basic_without_variables", Basic(1000, 1000, 4, BasicWithAutostart(1000, 10)),
                   kSmart, 1004, false},
        LengthCase{"basic_no_sectors", Basic(0, 0, 0, {}), kSmart, 0, false},
        LengthCase{"hobeta_ignores_smart_length", Code(6900, 27), kHobetaSmart, 6912, true},
        LengthCase{"hobeta_plain", Code(6900, 27), kHobetaPlain, 6912, true},
        LengthCase{"hobeta_basic", BasicExample(4), kHobetaSmart, 1024, true},
        LengthCase{"hobeta_no_sectors", Code(0, 0), kHobetaSmart, 0, true},
        LengthCase{"quorb_excludes_hobeta", Code(6900, 27), kQuorbHobeta, 6900, false}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.what); });

// --- the Quorb-compatible header block -------------------------------------------------------

TEST(HeaderBlock, CodeFileBlockLayout) {
  Settings settings = MakeSettings(true, false, true);
  TrdosFile screen{.name = "screen", .type = 'C', .start = 16384, .length = 6912,
                  .data = Bytes(6912, 0), .sectors = 27};
  MemorySession memory(LoneFileImage(screen, kLoneDataOffset + 27 * 256), settings);
  // Has to be set before the entry is derived, since the block takes its time from the session; it
  // appears low byte first as 2D 1C 3B 5A.
  memory.session.dosTime = 0x5A3B1C2Du;
  const TrdosEntry entry = CatalogueEntry(memory.session, 0, 0, kLoneDataOffset);

  // The length occurs twice: as the 16-bit value of the tape header at offset 17 and as the 32-bit
  // length of the listed data at offset 25. They agree here because 6912 fills its 27 sectors; the
  // cases below make them differ.
  const std::uint8_t expected[32] = {
      0x01, 0xB0, 0x2D, 0x1C, 0x3B, 0x5A,                 // present, flags, dosTime
      0x03,                                               // tape type of a "C" file
      's', 'c', 'r', 'e', 'e', 'n', ' ', ' ', ' ', ' ',   // name and two spaces
      0x00, 0x1B, 0x00, 0x40, 0x00, 0x80, 0x00, 0x00,     // 6912, 16384, 32768, 0
      0x00, 0x1B, 0x00, 0x00,                             // length
      0xFF, 0x00, 0x00};
  EXPECT_EQ(Bytes(entry.headerBlock, entry.headerBlock + 32), Bytes(expected, expected + 32));
  EXPECT_EQ(entry.length, 6912u);
  EXPECT_FALSE(entry.hobeta);
}

struct BlockCase {
  const char* what;
  TrdosFile file;
  bool smart;
  // Expected length of the listed data, both in the entry and at offset 25 of the block.
  std::uint32_t length;
  // 3 for type C and 0 for type B; another type keeps its own letter.
  std::uint8_t tapeType;
  std::uint16_t dataLength;
  // Start address of a code file, or autostart line of a BASIC program, with 32768 when it has
  // none.
  std::uint16_t first;
  // Program length without variables for BASIC, otherwise 32768.
  std::uint16_t second;
};

class HeaderBlockTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(HeaderBlockTest, CarriesTheTapeHeader) {
  const BlockCase& c = GetParam();
  // Quorb mode is on for all these cases; only the smart setting varies.
  const TrdosEntry entry = DeriveLone(c.file, MakeSettings(c.smart, false, true));
  const std::uint8_t* b = entry.headerBlock;
  EXPECT_EQ(entry.length, c.length);
  EXPECT_EQ(b[0], 0x01);
  EXPECT_EQ(b[6], c.tapeType);
  EXPECT_EQ(ReadU16(b + 17), c.dataLength);
  EXPECT_EQ(ReadU16(b + 19), c.first);
  EXPECT_EQ(ReadU16(b + 21), c.second);
  EXPECT_EQ(ReadU16(b + 23), 0);
  EXPECT_EQ(ReadU32(b + 25), c.length);
  EXPECT_EQ(b[29], 0xFF);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, HeaderBlockTest,
    ::testing::Values(
        BlockCase{"basic_detected", BasicExample(4), true, 1000, 0, 1000, 10, 900},
        BlockCase{"basic_one_sector_too_many", BasicExample(5), true, 1280, 0, 1000, 10, 900},
        BlockCase{"basic_detected_plain", BasicExample(4), false, 1024, 0, 1000, 10, 900},
        BlockCase{"basic_without_marker", Basic(1000, 900, 4, Bytes(1000, 0x11)), true, 1024, 0, 1000,
                  32768, 900},
        BlockCase{"basic_autostart_line_0", Basic(1000, 900, 4, BasicWithAutostart(1000, 0)), true,
                  1000, 0, 1000, 32768, 900},
        BlockCase{"basic_marker_ends_the_sectors", Basic(1020, 1020, 4, BasicWithAutostart(1020, 7)),
                  true, 1020, 0, 1020, 7, 1020},
        BlockCase{"code_smart", Code(6900, 27), true, 6900, 3, 6900, 16384, 32768},
        BlockCase{"code_plain", Code(6900, 27), false, 6912, 3, 6900, 16384, 32768},
        BlockCase{"other_type_keeps_its_byte",
                  TrdosFile{.name = "DATA", .type = 'D', .start = 5, .length = 100, .data = Bytes(100, 1)},
                  true, 100, 'D', 100, 5, 32768}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.what); });

TEST(HeaderBlock, MarkerCrossingTheLastSectorIsNotTaken) {
  // The marker sits in the last two bytes of the file's sectors and the line after them, in
  // whatever follows in the archive.
  TrdosFile file = Basic(1022, 1000, 4, WithBytes(Bytes(1022, 0x11), 1022, {0x80, 0xAA}));
  Bytes image = LoneFileImage(file, kLoneDataOffset + 1026);
  image[kLoneDataOffset + 1024] = 10;
  MemorySession memory(image, MakeSettings(true, false, true));
  const TrdosEntry entry = CatalogueEntry(memory.session, 0, 0, kLoneDataOffset);
  EXPECT_EQ(entry.length, 1024u);
  EXPECT_EQ(ReadU16(entry.headerBlock + 19), 32768);
}

// --- never outside the archive ---------------------------------------------------------------

struct EdgeCase {
  const char* what;
  std::size_t imageBytes;     // of the file's data that the image holds
  std::size_t reportedBytes;  // of the file's data inside the archive size the session reports
  bool detected;
};

class ArchiveEndTest : public ::testing::TestWithParam<EdgeCase> {};

// The image and the size that the session reports are set separately, because the reported size is
// what must limit the read, even where more bytes are in memory.
TEST_P(ArchiveEndTest, MarkerIsReadOnlyInsideTheArchive) {
  const EdgeCase& c = GetParam();
  const TrdosFile file = BasicExample(4);
  MemorySession memory(LoneFileImage(file, kLoneDataOffset + c.imageBytes),
                       MakeSettings(true, false, true), kLoneDataOffset + c.reportedBytes);
  const TrdosEntry entry = CatalogueEntry(memory.session, 0, 0, kLoneDataOffset);
  EXPECT_EQ(entry.length, c.detected ? 1000u : 1024u);
  EXPECT_EQ(ReadU16(entry.headerBlock + 19), c.detected ? 10 : 32768);
}

// Marker and line take bytes 1000 to 1003 of the data, so 1004 is the smallest size at which they
// count; one byte less already hides them.
INSTANTIATE_TEST_SUITE_P(
    Edges, ArchiveEndTest,
    ::testing::Values(EdgeCase{"archive_ends_after_line", 1004, 1004, true},
                      // The image ends inside the line number: a read of it is a read past the end.
                      EdgeCase{"archive_ends_inside_line", 1003, 1003, false},
                      EdgeCase{"archive_ends_inside_marker", 1001, 1001, false},
                      EdgeCase{"archive_ends_before_marker", 1000, 1000, false},
                      // The marker is in memory, but beyond the archive size.
                      EdgeCase{"bytes_beyond_archive_size", 1004, 1003, false}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.what); });

// With nothing to read, the length comes from the descriptor alone: 4 sectors, 1024 bytes.
TEST(ComputeSmartLength, EmptyArchiveIsNeverRead) {
  const Bytes descriptor = testing_support::Descriptor(BasicExample(4));
  // An empty file is mapped as a token view that must never be dereferenced.
  const SmartLength smart = ComputeSmartLength(descriptor.data(), 0,
                                               reinterpret_cast<const std::uint8_t*>(1), 0);
  EXPECT_EQ(smart.smart, 1024u);
  EXPECT_EQ(smart.extra, 0u);
  // At this level 0 means no autostart; the header block shows the same state as 32768.
  EXPECT_EQ(smart.autostart, 0);
}

TEST(ComputeSmartLength, HugeDataOffsetDoesNotWrap) {
  const TrdosFile file = BasicExample(4);
  const Bytes image = LoneFileImage(file, kLoneDataOffset + 1004);
  // In 32 bits, 0xFFFFFFF0 + 1000 would wrap to 984, which lies inside the image and would pass a
  // bounds check. The sum must count as beyond the archive instead. The image serves as the
  // descriptor too, since the lone file's entry is at its start.
  const SmartLength smart = ComputeSmartLength(image.data(), 0xFFFFFFF0u, image.data(), image.size());
  EXPECT_EQ(smart.smart, 1024u);
  EXPECT_EQ(smart.autostart, 0);
}

// --- through a mapped archive file -----------------------------------------------------------

TEST(DeriveEntry, EntriesOfAMappedSclArchive) {
  SclBuilder scl;
  // The data follow one another, so the marker of the second file lies behind the 27 sectors of
  // the first; listing 1004 shows that the offset was carried on correctly.
  scl.Add(Code(6900, 27)).Add(BasicExample(4)).Add(BasicExample(5)).Add(Code(6900, 28));
  TempDir dir;
  const std::string path = dir.File("lengths.scl");
  testing_support::WriteFile(path, scl.Build());

  // Declared after the temporary directory and therefore destroyed before it, so the mapping is
  // gone by the time the directory goes.
  FileSession file(path, MakeSettings(true, false, false));
  ASSERT_TRUE(file.openResult.Ok());
  const std::vector<TrdosEntry> entries = SclEntries(file.session, scl);
  // Asserted, not expected, because the indexing below needs all four entries.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].length, 6900u);
  EXPECT_EQ(entries[1].length, 1004u);
  EXPECT_EQ(entries[2].length, 1280u);
  EXPECT_EQ(entries[3].length, 7168u);
}

// --- creation-time stamps --------------------------------------------------------------------

TEST(Stamp, KnownValues) {
  // A stamp counts 100 ns units and steps by 20 ms: 200000 * (length * 65536 + start) on top of
  // the stamp for 0, 0. Here 6912 * 65536 + 32768 = 453017600, and times 200000 that is
  // 90603520000000 above the second value.
  EXPECT_EQ(MakeStamp(32768, 6912), 120138219520100000ull);
  EXPECT_EQ(MakeStamp(0, 0), 120047616000100000ull);
  // 1984-02-21 04:55:45.910 UTC
  EXPECT_EQ(MakeStamp(65535, 65535), 120047616000100000ull + 200000ull * 0xFFFFFFFFull);
}

TEST(Stamp, RoundTripsAtTheCorners) {
  // The edges of the low byte, of the sign bit and of the full 16 bits, where a carry or sign
  // extension between the two packed fields would show.
  const std::uint16_t values[] = {0, 1, 255, 256, 32767, 32768, 65534, 65535};
  for (std::uint16_t start : values) {
    for (std::uint16_t length : values) {
      const auto fields = ReadStamp(MakeStamp(start, length));
      // Must be an ASSERT, since reading fields from an empty optional below would be undefined
      // behaviour.
      ASSERT_TRUE(fields.has_value()) << start << " " << length;
      EXPECT_EQ(fields->start, start);
      EXPECT_EQ(fields->length, length);
    }
  }
}

TEST(Stamp, RoundTripsARandomSample) {
  // The fixed seed gives the same sample on each run with the same standard library, so a failure
  // can be repeated.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> field(0, 65535);
  for (int i = 0; i < 20000; ++i) {
    const auto start = static_cast<std::uint16_t>(field(random));
    const auto length = static_cast<std::uint16_t>(field(random));
    const auto fields = ReadStamp(MakeStamp(start, length));
    ASSERT_TRUE(fields.has_value());
    ASSERT_EQ(fields->start, start);
    ASSERT_EQ(fields->length, length);
  }
}

TEST(Stamp, OtherTimesAreNoStamps) {
  const std::uint64_t stamp = MakeStamp(32768, 6912);
  const std::uint64_t largest = MakeStamp(65535, 65535);
  // A stamp lies an odd multiple of 100000 units (10 ms) above kStampBase, so one unit off, or an
  // even multiple, is refused. The subtraction of the base is unsigned: 51616 is 2^64 modulo
  // 100000, so kStampBase - 51616 wraps to a difference that looks like an odd multiple, and the
  // divisibility test alone would accept it. largest + 200000 is an odd multiple as well, but its
  // count no longer fits 32 bits.
  const std::uint64_t notStamps[] = {
      stamp - 1, stamp + 1, stamp + 50000,
      stamp + 100000,          // an even multiple of 10 ms
      kStampBase,              // the base itself is an even multiple (0)
      kStampBase + 200000,
      kStampBase - 100000,     // earlier times
      kStampBase - 51616,      // earlier, yet wraps to an odd multiple of 10 ms
      largest + 200000,        // past the largest stamp
      0, ~std::uint64_t{0},
      133000000000000000ull,   // an ordinary time in 2022
  };
  for (std::uint64_t time : notStamps) {
    EXPECT_FALSE(ReadStamp(time).has_value()) << time;
  }
}

}  // namespace WCX_UNITY_ID
}  // namespace
