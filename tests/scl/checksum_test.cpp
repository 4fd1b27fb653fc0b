// The SCL checksum is verified while the host tests the archive.
#include <gtest/gtest.h>

#include <memory>

#include "common/plugin_test_util.h"

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;

Bytes FourFiles() {
  SclBuilder b;
  for (int i = 0; i < 4; ++i) {
    Bytes data(300 + 100 * i);
    for (std::size_t j = 0; j < data.size(); ++j) data[j] = static_cast<std::uint8_t>(j + i);
    b.Add({.name = "file" + std::to_string(i), .type = 'C', .start = 0,
           .length = static_cast<std::uint16_t>(data.size()), .data = data});
  }
  return b.Build();
}

// Walks the whole archive with one operation per entry; the codes it got.
std::vector<int> Walk(const std::string& path, const std::vector<int>& operations,
                      std::vector<plat::CapturedBox>* boxesShown = nullptr) {
  OpenedArchive opened = Open(path, PK_OM_EXTRACT);
  EXPECT_NE(opened.handle, nullptr) << opened.openResult;
  std::vector<int> codes;
  if (opened.handle == nullptr) return codes;
  auto header = std::make_unique<tHeaderDataExW>();
  BoxWatch boxes;
  TempDir out;
  for (std::size_t i = 0; ReadHeaderExW(opened.handle, header.get()) == 0; ++i) {
    const int op = operations[std::min(i, operations.size() - 1)];
    std::u16string target = HostPath(out.File("f" + std::to_string(i)));
    codes.push_back(ProcessFileW(opened.handle, op, nullptr, op == PK_EXTRACT ? target.data() : nullptr));
  }
  CloseArchive(opened.handle);
  if (boxesShown != nullptr) *boxesShown = boxes.Take();
  return codes;
}

const char* const kChecksumText =
    "Archive checksum is wrong.\nProbably some files in SCL archive are corrupt.";

TEST(SclChecksum, SoundArchiveTestsCleanly) {
  TempDir dir;
  WriteFile(dir.File("a.scl"), FourFiles());
  std::vector<plat::CapturedBox> boxes;
  EXPECT_EQ(Walk(dir.File("a.scl"), {PK_TEST}, &boxes), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_TRUE(boxes.empty());
}

class ChangedByte : public ::testing::TestWithParam<std::size_t> {};

// Whichever file holds the changed byte, only the last entry reports it.
TEST_P(ChangedByte, FailsOnlyAtTheLastEntryWithTheBox) {
  TempDir dir;
  Bytes image = FourFiles();
  const std::size_t dataStart = 9 + 14 * 4;
  const std::size_t at = dataStart + GetParam();
  ASSERT_LT(at, image.size() - 4);
  image[at] ^= 0x40;
  WriteFile(dir.File("a.scl"), image);
  std::vector<plat::CapturedBox> boxes;
  EXPECT_EQ(Walk(dir.File("a.scl"), {PK_TEST}, &boxes), (std::vector<int>{0, 0, 0, E_BAD_DATA}));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, kChecksumText);
}

INSTANTIATE_TEST_SUITE_P(Positions, ChangedByte,
                         ::testing::Values(0u, 255u, 512u, 1000u, 1535u, 2300u));

TEST(SclChecksum, ChangedDescriptorByteIsCaught) {
  TempDir dir;
  Bytes image = FourFiles();
  image[9 + 14 + 3] ^= 1;  // a name byte of the second descriptor
  WriteFile(dir.File("a.scl"), image);
  EXPECT_EQ(Walk(dir.File("a.scl"), {PK_TEST}), (std::vector<int>{0, 0, 0, E_BAD_DATA}));
}

TEST(SclChecksum, ExtraByteBeforeTheSumIsCaught) {
  TempDir dir;
  Bytes image = FourFiles();
  image.resize(image.size() - 4);
  image.push_back(0);
  AppendSclChecksum(image);  // the sum is right, the byte count is not
  WriteFile(dir.File("a.scl"), image);
  std::vector<plat::CapturedBox> boxes;
  EXPECT_EQ(Walk(dir.File("a.scl"), {PK_TEST}, &boxes), (std::vector<int>{0, 0, 0, E_BAD_DATA}));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, kChecksumText);
}

TEST(SclChecksum, NoComparisonWithoutATest) {
  TempDir dir;
  Bytes image = FourFiles();
  image[image.size() - 1] ^= 0xFF;
  WriteFile(dir.File("a.scl"), image);
  EXPECT_EQ(Walk(dir.File("a.scl"), {PK_EXTRACT}), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(Walk(dir.File("a.scl"), {PK_SKIP}), (std::vector<int>{0, 0, 0, 0}));
}

// A host that tests only some files still gets the whole archive verified: files skipped or
// extracted before the first test join the sum when it starts.
TEST(SclChecksum, FilesBeforeTheFirstTestAreVerifiedToo) {
  const struct {
    const char* label;
    std::vector<int> operations;
    int changedAt;  // offset into the files' data of a changed byte, or -1
    std::vector<int> codes;
  } cases[] = {
      {"skipped_then_tested", {PK_SKIP, PK_SKIP, PK_TEST}, -1, {0, 0, 0, 0}},
      {"extracted_then_tested", {PK_EXTRACT, PK_TEST}, -1, {0, 0, 0, 0}},
      {"only_a_middle_file_tested", {PK_SKIP, PK_TEST, PK_SKIP}, -1, {0, 0, 0, 0}},
      {"damage_in_a_skipped_file", {PK_SKIP, PK_SKIP, PK_TEST}, 10, {0, 0, 0, E_BAD_DATA}},
      {"damage_in_an_extracted_file", {PK_EXTRACT, PK_TEST, PK_SKIP}, 300, {0, 0, 0, E_BAD_DATA}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    Bytes image = FourFiles();
    if (c.changedAt >= 0) image[9 + 14 * 4 + c.changedAt] ^= 0x40;
    WriteFile(dir.File("a.scl"), image);
    std::vector<plat::CapturedBox> boxes;
    EXPECT_EQ(Walk(dir.File("a.scl"), c.operations, &boxes), c.codes);
    EXPECT_EQ(boxes.size(), c.changedAt >= 0 ? 1u : 0u);
  }
}

TEST(SclChecksum, OnceOnEveryOperationVerifies) {
  TempDir dir;
  Bytes image = FourFiles();
  image[9 + 14 * 4 + 2000] ^= 1;  // inside the last file
  WriteFile(dir.File("a.scl"), image);
  // The first test switches verification on; skips and extractions after it are verified too.
  EXPECT_EQ(Walk(dir.File("a.scl"), {PK_TEST, PK_SKIP, PK_EXTRACT, PK_SKIP}),
            (std::vector<int>{0, 0, 0, E_BAD_DATA}));
}

TEST(SclChecksum, EntryReachingIntoTheSumFailsItsTestWithoutABox) {
  TempDir dir;
  SclBuilder b;
  b.Add({.name = "a", .type = 'C', .start = 0, .length = 256, .data = Bytes(256, 1)});
  b.Add({.name = "b", .type = 'C', .start = 0, .length = 10, .data = Bytes(10, 1)});
  Bytes image = b.Build();
  image[9 + 14 + 13] = 2;  // the last file claims two sectors, one is there
  image.resize(image.size() - 4);
  AppendSclChecksum(image);
  WriteFile(dir.File("a.scl"), image);
  std::vector<plat::CapturedBox> boxes;
  EXPECT_EQ(Walk(dir.File("a.scl"), {PK_TEST}, &boxes), (std::vector<int>{0, E_BAD_DATA}));
  EXPECT_TRUE(boxes.empty());
}

// One file of one sector that runs two bytes into the stored sum. Its data limit is the size
// less the sum, in extraction as in verification: a limit of the whole size would let the
// extraction through and leave verification to fail later, with the box.
Bytes SectorIntoTheSum(std::uint16_t lengthField) {
  Bytes image = {'S', 'I', 'N', 'C', 'L', 'A', 'I', 'R', 1};
  const Bytes descriptor = Descriptor({.name = "last", .type = 'C', .start = 0, .length = lengthField, .sectors = 1});
  image.insert(image.end(), descriptor.begin(), descriptor.end());
  image.resize(image.size() + 254, 0x11);
  AppendSclChecksum(image);
  return image;
}

TEST(SclDataLimit, ExcludesTheStoredSum) {
  const struct {
    const char* label;
    std::uint16_t lengthField;
    int operation;
    int code;
  } cases[] = {{"whole_sector_extracted", 256, PK_EXTRACT, E_BAD_DATA},
               {"ten_bytes_extracted", 10, PK_EXTRACT, 0},
               {"ten_bytes_tested", 10, PK_TEST, E_BAD_DATA}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const Bytes image = SectorIntoTheSum(c.lengthField);
    ASSERT_EQ(image.size(), 9u + 14 + 254 + 4);
    WriteFile(dir.File("a.scl"), image);
    std::vector<plat::CapturedBox> boxes;
    EXPECT_EQ(Walk(dir.File("a.scl"), {c.operation}, &boxes), (std::vector<int>{c.code}));
    EXPECT_TRUE(boxes.empty());
  }
}

}  // namespace WCX_UNITY_ID
}  // namespace
