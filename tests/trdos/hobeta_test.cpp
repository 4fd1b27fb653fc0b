/*
 * Tests the Hobeta checksum, the making of a 17-byte header from a catalogue descriptor, and the
 * sorting of a file into plain, Hobeta or broken. Headers are compared with bytes written out by
 * hand and with those of the test builder. For recognition one valid file is built and then
 * altered in small ways. Where an alteration has to get past the checksum test, the checksum is
 * computed again afterwards.
 */
#include "trdos/hobeta.h"

#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "frame/wcx.h"
#include "trdos_fixture.h"

namespace {
namespace WCX_UNITY_ID {

using namespace trdos_test;

// The 27-sector code file of the examples: "GAME", start 16384, length 6912.
TrdosFile Game() {
  // 6912 bytes fill 27 sectors of 256 exactly, so the body is as long as the file and needs no
  // padding.
  Bytes data(6912);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return TrdosFile{.name = "GAME", .type = 'C', .start = 16384, .length = 6912, .data = data,
                  .sectors = 27};
}

// Stores the sum low byte first. The sum covers bytes 0 to 14, so the old checksum still in bytes
// 15 and 16 does not disturb it. The file must hold at least 17 bytes.
void SetChecksum(Bytes& file) {
  const std::uint16_t sum = HobetaChecksum(file.data());
  file[15] = static_cast<std::uint8_t>(sum);
  file[16] = static_cast<std::uint8_t>(sum >> 8);
}

TEST(HobetaChecksum, IsTheSumOfWeightedBytes) {
  // The fixed seed brings the same headers up again on the next run, so a failure can be repeated.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 200; ++round) {
    // Bytes 15 and 16 are random as well but missing from the expected sum, so a checksum that
    // read its own field would fail here.
    std::uint8_t header[17];
    for (std::uint8_t& b : header) b = static_cast<std::uint8_t>(byte(random));
    std::uint32_t expected = 0;
    for (std::uint32_t i = 0; i < 15; ++i) expected += 257 * header[i] + i;
    ASSERT_EQ(HobetaChecksum(header), static_cast<std::uint16_t>(expected));
  }
  const std::uint8_t ones[17] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34};
  // 257 * 255 is 65535, so the sum is 15 * 65535 + 105 = 983130, which leaves 90 after wrapping at
  // 65536. The last two bytes, 0x12 and 0x34, must not count.
  EXPECT_EQ(HobetaChecksum(ones), static_cast<std::uint16_t>((15 * 255 * 257 + 105) & 0xFFFF));
}

// --- Hobeta entries --------------------------------------------------------------------------

TEST(MakeHobetaEntry, GameExampleHeader) {
  const TrdosFile game = Game();
  MemorySession memory(LoneFileImage(game, kLoneDataOffset + 27 * 256), MakeSettings(true, true, false));
  const TrdosEntry entry = CatalogueEntry(memory.session, 0, 0, kLoneDataOffset);

  ASSERT_TRUE(entry.hobeta);
  EXPECT_EQ(entry.length + kHobetaHeaderSize, 6929u);
  // Bytes 0 to 14 add up to 595, and 595 * 257 + 105 = 153020. Less 2 * 65536 that is 21948, or
  // 0x55BC, stored low byte first.
  const std::uint8_t expected[17] = {'G', 'A', 'M', 'E', ' ', ' ', ' ', ' ', 'C',
                                     0x00, 0x40, 0x00, 0x1B,  // start, length
                                     0x00, 0x1B,              // 27 sectors of body
                                     0xBC, 0x55};             // checksum 0x55BC
  EXPECT_EQ(Bytes(entry.hobetaHeader, entry.hobetaHeader + 17), Bytes(expected, expected + 17));
  // The same header as the test builder's own Hobeta file.
  const Bytes file = testing_support::Hobeta(game);
  EXPECT_EQ(Bytes(entry.hobetaHeader, entry.hobetaHeader + 17), Bytes(file.begin(), file.begin() + 17));
}

TEST(MakeHobetaEntry, NoSectorsGivesAHeaderOnly) {
  const TrdosFile empty{.name = "EMPTY", .type = 'C', .start = 1, .length = 0, .sectors = 0};
  // The image ends where the data would begin, so there is no body to find.
  MemorySession memory(LoneFileImage(empty, kLoneDataOffset), MakeSettings(true, true, false));
  const TrdosEntry entry = CatalogueEntry(memory.session, 0, 0, kLoneDataOffset);
  ASSERT_TRUE(entry.hobeta);
  EXPECT_EQ(entry.length, 0u);
  EXPECT_EQ(entry.hobetaHeader[13], 0);
  EXPECT_EQ(entry.hobetaHeader[14], 0);
  EXPECT_EQ(ReadU16(entry.hobetaHeader + 15), HobetaChecksum(entry.hobetaHeader));
}

TEST(MakeHobetaEntry, CopiesAllThirteenDescriptorBytes) {
  // Pelmo's 16-byte descriptors carry the disk position after byte 13: it stays out.
  std::uint8_t trd[16] = {0x01, 'E', 'L', 'L', 'O', 0xA0, ' ', 0x00, 'Z',
                          0x34, 0x12, 0x78, 0x56, 200, 0x0E, 0x07};
  TrdosEntry entry{};
  MakeHobetaEntry(entry, trd);
  EXPECT_TRUE(entry.hobeta);
  // Byte 13 of the descriptor counts sectors. It becomes the high byte of the body size and the
  // low byte is 0, so 200 sectors give 0xC800 = 51200 bytes.
  EXPECT_EQ(entry.length, 200u * 256);
  EXPECT_EQ(0, std::memcmp(entry.hobetaHeader, trd, 13));
  EXPECT_EQ(entry.hobetaHeader[13], 0);
  EXPECT_EQ(entry.hobetaHeader[14], 200);
  EXPECT_EQ(ReadU16(entry.hobetaHeader + 15), HobetaChecksum(entry.hobetaHeader));
}

// --- recognising Hobeta files ----------------------------------------------------------------

enum class Outcome { kPlain, kHobeta, kBadSize };

struct RecogniseCase {
  // Becomes part of the test's name, where GoogleTest accepts letters, digits and underscores and
  // wants no name twice in a suite.
  const char* what;
  Bytes file;
  Outcome outcome;
};

// Works on a copy, so kGame stays as it was. Without fixChecksum the old checksum no longer fits
// the header; with it the changed header gets as far as the size test.
Bytes Changed(Bytes file, std::size_t at, std::uint8_t value, bool fixChecksum) {
  file[at] = value;
  if (fixChecksum) SetChecksum(file);
  return file;
}

Bytes Appended(Bytes file, std::size_t count) {
  file.resize(file.size() + count, 0xEE);
  return file;
}

const Bytes kGame = testing_support::Hobeta(Game());

class RecogniseTest : public ::testing::TestWithParam<RecogniseCase> {};

TEST_P(RecogniseTest, SortsTheFile) {
  const RecogniseCase& c = GetParam();
  HobetaFile hobeta;
  // The fill is not zero, so a false in isHobeta has to be stored by the call itself.
  std::memset(&hobeta, 0x5A, sizeof hobeta);
  const Result result = RecogniseHobeta(c.file.data(), c.file.size(), &hobeta);
  switch (c.outcome) {
    case Outcome::kPlain:
      EXPECT_TRUE(result.Ok());
      EXPECT_FALSE(hobeta.isHobeta);
      break;
    case Outcome::kHobeta:
      ASSERT_TRUE(result.Ok());
      ASSERT_TRUE(hobeta.isHobeta);
      EXPECT_EQ(0, std::memcmp(hobeta.descriptor, c.file.data(), 13));
      // The body is a pointer into the caller's buffer, not a copy, so that buffer must live as
      // long as the body is used.
      EXPECT_EQ(hobeta.body, c.file.data() + 17);
      EXPECT_EQ(hobeta.bodySize, c.file.size() - 17);
      break;
    case Outcome::kBadSize:
      EXPECT_TRUE(result.Failed());
      EXPECT_TRUE(result.Shown());
      EXPECT_FALSE(result.HasOsError());
      EXPECT_EQ(result.HostCode(), E_BAD_DATA);
      // Stops on a null text, which the string comparison below could not report as clearly.
      ASSERT_NE(result.Text(), nullptr);
      EXPECT_STREQ(result.Text(), "Bad hobeta file: invalid size in hobeta header");
      break;
  }
}

// With one byte more, 6913 bytes follow the header. That is no whole number of sectors, so the
// file is plain although its checksum holds. With 256 more the body is 28 whole sectors against 27
// in the header, and that is an error. A low size byte of 1 claims 0x1B01 = 6913 bytes and fails
// the same way.
INSTANTIATE_TEST_SUITE_P(
    Files, RecogniseTest,
    ::testing::Values(
        RecogniseCase{"valid", kGame, Outcome::kHobeta},
        RecogniseCase{"one_byte_more", Appended(kGame, 1), Outcome::kPlain},
        RecogniseCase{"one_byte_less", Bytes(kGame.begin(), kGame.end() - 1), Outcome::kPlain},
        RecogniseCase{"shorter_than_a_header", Bytes(kGame.begin(), kGame.begin() + 16), Outcome::kPlain},
        RecogniseCase{"empty_file", Bytes{}, Outcome::kPlain},
        RecogniseCase{"checksum_low_byte_wrong", Changed(kGame, 15, kGame[15] ^ 1, false),
                      Outcome::kPlain},
        RecogniseCase{"checksum_high_byte_wrong", Changed(kGame, 16, kGame[16] ^ 0x80, false),
                      Outcome::kPlain},
        RecogniseCase{"name_changed_after_checksum", Changed(kGame, 0, 'X', false), Outcome::kPlain},
        // 6656 bytes claimed for a body of 6912.
        RecogniseCase{"body_size_too_small", Changed(kGame, 14, 0x1A, true), Outcome::kBadSize},
        RecogniseCase{"body_size_low_byte_set", Changed(kGame, 13, 0x01, true), Outcome::kBadSize},
        // A body longer than the header says: the size test comes after the checksum test.
        RecogniseCase{"extra_sector_valid_checksum", Appended(kGame, 256), Outcome::kBadSize},
        RecogniseCase{"header_only", testing_support::Hobeta(TrdosFile{.name = "E", .sectors = 0}),
                      Outcome::kHobeta}),
    [](const ::testing::TestParamInfo<RecogniseCase>& info) { return std::string(info.param.what); });

TEST(RecogniseHobeta, LargestFileIs65297Bytes) {
  const Bytes big = testing_support::Hobeta(
      TrdosFile{.name = "BIG", .length = 65280, .data = Bytes(65280, 0x42), .sectors = 255});
  // The sector count is one byte, so 255 is its limit: 255 * 256 + 17 = 65297.
  ASSERT_EQ(big.size(), 65297u);
  HobetaFile hobeta{};
  ASSERT_TRUE(RecogniseHobeta(big.data(), big.size(), &hobeta).Ok());
  EXPECT_TRUE(hobeta.isHobeta);
  EXPECT_EQ(hobeta.bodySize, 65280u);
}

}  // namespace WCX_UNITY_ID
}  // namespace
