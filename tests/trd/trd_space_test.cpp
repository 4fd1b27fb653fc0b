// The reckoning of where data may lie on a TRD image and where its free space begins.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/image_builder.h"
#include "trd/trd_space.h"

namespace {
namespace WCX_UNITY_ID {

using testing_support::Bytes;

// The catalogue and the system sector, with the given entries (first byte, sectors, position).
struct Claim {
  // First byte of the entry: 0 for never used, 1 for deleted, otherwise the first letter of a live
  // file's name.
  std::uint8_t first;
  int sectors;
  // Counted in sectors from the start of the image: 18 is track 1, sector 2. Up to 4095 fits the
  // track byte.
  int position;
  int sectorByte = -1;  // the raw first-sector byte, instead of position % 16
};
// Sets just the bytes that the reckoning needs: first byte, sector count, sector and track of each
// entry, and the disk type at 0x8E3. More than 128 claims would run into the system sector.
Bytes Head(const std::vector<Claim>& claims, std::uint8_t diskType = 0x16) {
  Bytes head(2304, 0);
  for (std::size_t i = 0; i < claims.size(); ++i) {
    std::uint8_t* e = head.data() + 16 * i;
    e[0] = claims[i].first;
    e[13] = static_cast<std::uint8_t>(claims[i].sectors);
    e[14] = static_cast<std::uint8_t>(claims[i].sectorByte >= 0 ? claims[i].sectorByte : claims[i].position % 16);
    e[15] = static_cast<std::uint8_t>(claims[i].position / 16);
  }
  head[0x8E3] = diskType;
  return head;
}

// The counts are tracks times sides times 16, so 0x16 gives 80 * 2 * 16 = 2560. An unknown type
// gives 0, and the bound cases below show that the file size alone then decides.
TEST(TrdSpace, DiskTypesGiveTheirSectors) {
  EXPECT_EQ(TrdDiskTypeSectors(0x16), 2560u);
  EXPECT_EQ(TrdDiskTypeSectors(0x17), 1280u);
  EXPECT_EQ(TrdDiskTypeSectors(0x18), 1280u);
  EXPECT_EQ(TrdDiskTypeSectors(0x19), 640u);
  for (const int unknown : {0x00, 0x15, 0x1A, 0xFF}) EXPECT_EQ(TrdDiskTypeSectors(static_cast<std::uint8_t>(unknown)), 0u);
}

struct ClaimCase {
  const char* label;
  std::vector<Claim> claims;
  // How many slots from the start of the catalogue count as used; entries behind them are ignored.
  std::uint32_t used;
  std::uint32_t end;
};
// GoogleTest finds this by argument-dependent lookup and prints the label in place of the raw
// bytes of the struct.
void PrintTo(const ClaimCase& c, std::ostream* out) { *out << c.label; }

class TrdClaimedEndCase : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(TrdClaimedEndCase, IsBehindEverySectorOfTheUsedPart) {
  const ClaimCase& c = GetParam();
  EXPECT_EQ(TrdClaimedEnd(Head(c.claims).data(), c.used), c.end);
}

// The end is the largest position plus sector count, not that of the last file: {5, 40} before {2,
// 16} gives 45. Without entries it is 16, just behind track 0, but an entry may end lower, as 9 +
// 1 = 10 does. A sector byte of 16 on track 2 does not count as 2 * 16 + 16; it is placed at 4097,
// beyond the 4096 addressable sectors, and so ends at 4100.
INSTANTIATE_TEST_SUITE_P(
    Trd, TrdClaimedEndCase,
    ::testing::Values(
        ClaimCase{"emptyCatalogue", {}, 0, 16},
        ClaimCase{"inCatalogueOrder", {{'A', 2, 16}, {'B', 3, 18}}, 2, 21},
        ClaimCase{"earlierLiveFileReachesFurther", {{'A', 5, 40}, {'B', 2, 16}}, 2, 45},
        ClaimCase{"listedDeletedFileReachesFurther", {{'A', 2, 16}, {1, 4, 50}, {'B', 1, 18}}, 3, 54},
        ClaimCase{"neverUsedEntryClaimsItsSectorsToo", {{'A', 2, 16}, {0, 4, 50}, {'B', 1, 18}}, 3, 54},
        ClaimCase{"entriesBehindTheUsedPartClaimNothing", {{'A', 2, 16}, {1, 4, 50}}, 1, 18},
        ClaimCase{"lastFileEndsLow", {{'A', 1, 9}}, 1, 10},
        ClaimCase{"sectorByteBeyondTheTrack", {{'A', 2, 16}, {'B', 3, 32, 16}}, 2, 4097 + 3},
        ClaimCase{"lastPossibleSector", {{'A', 255, 4095}}, 1, 4095 + 255}),
    [](const auto& info) { return std::string(info.param.label); });

struct BoundCase {
  const char* label;
  std::uint8_t diskType;
  std::uint64_t imageSize;
  std::uint32_t dataEnd;
  std::uint32_t countedEnd;  // the free-sector count's bound
};
void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.label; }

class TrdBoundCase : public ::testing::TestWithParam<BoundCase> {};

// Data go on the file's whole sectors only; the free-sector count counts a partial last sector
// too, as it always has. Either way no more than the disk type gives.
TEST_P(TrdBoundCase, FileAndDiskTypeBoundTheData) {
  const BoundCase& c = GetParam();
  const Bytes head = Head({}, c.diskType);
  EXPECT_EQ(TrdDataEnd(head.data(), c.imageSize), c.dataEnd);
  // With the free space beginning at sector 16, what is left is the bound less 16; at the bound
  // and 300 sectors past it the count must be 0 and not wrap or go negative.
  EXPECT_EQ(TrdFreeSectors(head.data(), c.imageSize, 16), c.countedEnd - 16);
  EXPECT_EQ(TrdFreeSectors(head.data(), c.imageSize, c.countedEnd), 0);
  EXPECT_EQ(TrdFreeSectors(head.data(), c.imageSize, c.countedEnd + 300), 0) << "never below 0";
}

// 40 * 256 - 100 bytes hold 39 whole sectors and a partial one, hence 39 and 40. At 640 * 256 + 1
// bytes the partial sector lies past the 640 of type 0x19, so both bounds are 640.
INSTANTIATE_TEST_SUITE_P(
    Trd, TrdBoundCase,
    ::testing::Values(
        BoundCase{"full80Tracks2Sides", 0x16, 655360, 2560, 2560},
        BoundCase{"largerFileOf80Tracks2Sides", 0x16, 1048576, 2560, 2560},
        BoundCase{"shorterFileOf80Tracks2Sides", 0x16, 40 * 256, 40, 40},
        BoundCase{"partialLastSector", 0x16, 40 * 256 - 100, 39, 40},
        BoundCase{"type17", 0x17, 655360, 1280, 1280},
        BoundCase{"type18", 0x18, 655360, 1280, 1280},
        BoundCase{"type19", 0x19, 655360, 640, 640},
        BoundCase{"type19PartialAtItsEnd", 0x19, 640 * 256 + 1, 640, 640},
        BoundCase{"unknownTypeByTheFile", 0x00, 1048576, 4096, 4096},
        BoundCase{"unknownTypePartial", 0xFF, 3000 * 256 + 7, 3000, 3001}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace WCX_UNITY_ID
}  // namespace
