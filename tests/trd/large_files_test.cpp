// Chains of large-file parts are listed once more as one joined file.
#include <gtest/gtest.h>

#include <memory>

#include "common/plugin_test_util.h"

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;

// Fills n bytes from the index and a seed, wrapped to 8 bits. The i * 5 term alone repeats every
// 256 bytes, so i >> 8 is added to make each sector differ from the one before it; different seeds
// keep the parts distinguishable.
Bytes Data(std::size_t n, int seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i >> 8) + i * 5 + seed);
  return b;
}

// The data size and the length field are set separately, so a case can make them disagree: 65280
// bytes with a length field of 65279 fill all 255 sectors, yet the part does not count as full.
TrdosFile Part(std::uint8_t type, std::size_t bytes, std::uint16_t lengthField, int seed,
              std::uint16_t start = 0x6000, const std::string& name = "GAME") {
  return {.name = name, .type = type, .start = start, .length = lengthField,
          .data = Data(bytes, seed)};
}

// 65280 is 255 * 256, the most whole sectors that a one-byte sector count can express.
TrdosFile Full(std::uint8_t type, int seed) { return Part(type, 65280, 65280, seed); }

struct Named {
  std::string name;
  std::uint64_t size;
  bool operator==(const Named&) const = default;
};
// Quotes the name so that the leading spaces of a joined entry show in a failure message.
std::ostream& operator<<(std::ostream& os, const Named& n) {
  return os << '"' << n.name << "\" " << n.size;
}

// Lists the image under whatever settings are active at the call, which the settings test relies
// on. A failed open is recorded as a failure but does not stop the test, so callers check the size
// before they index.
std::vector<Named> List(const Bytes& image) {
  TempDir dir;
  WriteFile(dir.File("x.trd"), image);
  Listing listing = ListArchive(dir.File("x.trd"));
  EXPECT_EQ(listing.openResult, 0);
  std::vector<Named> out;
  for (const auto& e : listing.entries) out.push_back({e.name, e.size});
  return out;
}

TEST(LargeFiles, ChainOfTwoPartsIsJoined) {
  TrdBuilder b;
  b.Add(Full('C', 1)).Add(Part('0', 34720, 34720, 2));
  // The joined entry comes after the parts, with two spaces where they have their number. Its size
  // is the sum: 65280 + 34720 = 100000.
  EXPECT_EQ(List(b.Build()), (std::vector<Named>{{"000!   GAME.C", 65280},
                                                 {"001!   GAME.0", 34720},
                                                 {"  GAME.C", 100000}}));
}

TEST(LargeFiles, ThirdPartOfTheNextTypeJoinsToo) {
  TrdBuilder b;
  b.Add(Full('C', 1)).Add(Full('0', 2)).Add(Part('1', 10, 10, 3));
  EXPECT_EQ(List(b.Build()).back(), (Named{"  GAME.C", 65280 * 2 + 10}));
}

struct NoJoinCase {
  const char* label;
  std::vector<TrdosFile> files;
  std::uint64_t joinedSize;  // 0: no joined entry; else the size of the only joined entry
};

class Chains : public ::testing::TestWithParam<NoJoinCase> {};

// Builds the files in catalogue order, then picks out the joined entries from the listing and
// compares their count and size.
TEST_P(Chains, JoinOnlyWhatFollowsOn) {
  TrdBuilder b;
  for (const auto& f : GetParam().files) b.Add(f);
  auto listed = List(b.Build());
  std::vector<Named> joined;
  for (const auto& n : listed) {
    // Finding the two spaces at position 0 is a prefix test; entries of single parts start with a
    // number such as 000! instead.
    if (n.name.rfind("  ", 0) == 0) joined.push_back(n);
  }
  if (GetParam().joinedSize == 0) {
    // The message is evaluated only when the check fails, so joined[0] is not touched while the
    // vector is empty.
    EXPECT_TRUE(joined.empty()) << joined[0];
  } else {
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].size, GetParam().joinedSize);
  }
}

// A bad third part does not undo the chain before it: the first two still join to 2 * 65280 =
// 130560 bytes and the third is left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, Chains,
    ::testing::Values(
        NoJoinCase{"first_not_full", {Part('C', 65280, 65279, 1), Part('0', 100, 100, 2)}, 0},
        NoJoinCase{"file_between",
                   {Full('C', 1), Part('C', 100, 100, 5, 0x6000, "OTHER"), Part('0', 100, 100, 2)},
                   0},
        NoJoinCase{"different_start", {Full('C', 1), Part('0', 100, 100, 2, 0x6001)}, 0},
        NoJoinCase{"other_name", {Full('C', 1), Part('0', 100, 100, 2, 0x6000, "GAMF")}, 0},
        NoJoinCase{"wrong_second_type", {Full('C', 1), Part('1', 100, 100, 2)}, 0},
        NoJoinCase{"third_part_wrong_type",
                   {Full('C', 1), Full('0', 2), Part('2', 100, 100, 3)}, 130560},
        NoJoinCase{"third_part_repeats_type",
                   {Full('C', 1), Full('0', 2), Part('0', 100, 100, 3)}, 130560},
        NoJoinCase{"single_file", {Full('C', 1)}, 0},
        // The length field of a full part, but one sector short of full.
        NoJoinCase{"full_length_in_254_sectors",
                   {{.name = "GAME", .type = 'C', .start = 0x6000, .length = 65280,
                     .data = Data(254 * 256, 1), .sectors = 254},
                    Part('0', 100, 100, 2)},
                   0}),
    [](const auto& info) { return std::string(info.param.label); });

// Catalogue neighbours are not enough: the second part must also start at the sector where the
// first one ends.
TEST(LargeFiles, GapBetweenPartsPreventsJoining) {
  TrdBuilder b;
  b.Add(Full('C', 1)).Add(Part('X', 256, 256, 9, 0, "filler")).Add(Part('0', 100, 100, 2));
  Bytes image = b.Build();
  // Move the filler out of the catalogue: its sector stays as a gap between the parts.
  Bytes third(image.begin() + 32, image.begin() + 48);
  // Entries are 16 bytes, so this puts the third one into the second slot. The old third slot is
  // then zeroed, or the part would be listed twice.
  std::copy(third.begin(), third.end(), image.begin() + 16);
  std::fill(image.begin() + 32, image.begin() + 48, 0);
  auto listed = List(image);
  // Two entries are the two parts alone; a joined one would be the third.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].name, "001!   GAME.0");
}

TEST(LargeFiles, NamesEqualAfterTrailingControlBytesAreCut) {
  TrdosFile first = Full('C', 1);
  TrdosFile second = Part('0', 100, 100, 2);
  // Listed alone, the part shows its zero bytes as #00, but they do not count when the names are
  // compared. The joined entry takes the first part's name.
  second.rawName = {'G', 'A', 'M', 'E', 0, 0, 0, 0};
  TrdBuilder b;
  b.Add(first).Add(second);
  EXPECT_EQ(List(b.Build()), (std::vector<Named>{{"000!   GAME.C", 65280},
                                                 {"001!   GAME#00#00#00#00.0", 100},
                                                 {"  GAME.C", 65380}}));
}

TEST(LargeFiles, TwoIdenticalChainsGetADuplicateCounter) {
  TrdBuilder b;
  // The seeds differ between the chains, so the counter depends on the equal joined names and not
  // on equal contents.
  b.Add(Full('C', 1)).Add(Part('0', 100, 100, 2)).Add(Full('C', 3)).Add(Part('0', 100, 100, 4));
  auto listed = List(b.Build());
  ASSERT_EQ(listed.size(), 6u);
  EXPECT_EQ(listed[4], (Named{"  GAME.C", 65380}));
  EXPECT_EQ(listed[5], (Named{"  GAME.C[2]", 65380}));
}

TEST(LargeFiles, SettingsDecideWhetherToJoin) {
  TrdBuilder b;
  b.Add(Full('C', 1)).Add(Part('0', 100, 100, 2));
  const Bytes image = b.Build();
  Settings hobeta;
  hobeta.ExtractHobeta = true;
  {
    ScopedSettings s(hobeta);
    // Hobeta extraction alone turns joining off, leaving the two parts.
    EXPECT_EQ(List(image).size(), 2u);
  }
  // Added to the Hobeta setting, this one brings the joined entry back.
  hobeta.QuorbCompatible = true;
  {
    ScopedSettings s(hobeta);
    auto listed = List(image);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[2].name, "  GAME.C");  // the regular form even among Quorb names
  }
  Settings off;
  off.AutoJoinLargeFiles = false;
  ScopedSettings s(off);
  EXPECT_EQ(List(image).size(), 2u);
}

TEST(LargeFiles, JoinedFileExtractsInOnePieceWithoutStamp) {
  TempDir dir;
  TempDir out;
  TrdBuilder b;
  b.Add(Full('C', 1)).Add(Part('0', 34720, 34720, 2));
  WriteFile(dir.File("x.trd"), b.Build());
  OpenedArchive opened = Open(dir.File("x.trd"), PK_OM_EXTRACT);
  ASSERT_NE(opened.handle, nullptr);
  auto header = std::make_unique<tHeaderDataExW>();
  std::u16string target = HostPath(out.File("joined"));
  // Every header is followed by one ProcessFileW call, extracting or skipping, before the next
  // header is read.
  while (ReadHeaderExW(opened.handle, header.get()) == 0) {
    const bool joined = Narrow(header->FileName) == "  GAME.C";
    EXPECT_EQ(ProcessFileW(opened.handle, joined ? PK_EXTRACT : PK_SKIP, nullptr,
                           joined ? target.data() : nullptr),
              0);
  }
  CloseArchive(opened.handle);
  // The expected file is the data of both parts back to back, 100000 bytes with nothing before,
  // between or after them.
  Bytes expected = Data(65280, 1);
  Bytes tail = Data(34720, 2);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(ReadFile(out.File("joined")), expected);
}

}  // namespace WCX_UNITY_ID
}  // namespace
