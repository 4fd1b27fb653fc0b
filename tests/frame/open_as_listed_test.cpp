// Listing, packing and deletion open an archive the same way but for what each needs: only the
// writers test every entry, and only packing refuses, with its text, a catalogue it cannot read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/pack_util.h"
#include "common/plugin_test_util.h"

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;

const std::string kCannotModify = "SCL archive is corrupted or protected and cannot be modified.";

Bytes TwoFileScl() {
  SclBuilder b;
  b.Add({.name = "boot", .type = 'B', .start = 100, .length = 100, .data = Bytes(100, 1)});
  b.Add({.name = "data", .type = 'D', .start = 0, .length = 300, .data = Bytes(300, 3)});
  return b.Build();
}

// The count byte promises a second descriptor that the file does not hold.
Bytes CutCatalogue() {
  Bytes bytes = TwoFileScl();
  bytes.resize(9 + 14);
  return bytes;
}

Bytes WrongSum() {
  Bytes bytes = TwoFileScl();
  bytes.back() ^= 0xFF;
  return bytes;
}

struct OpeningCase {
  const char* name;
  Bytes (*archive)();
  int listed;
  int packed;
  std::vector<std::string> packBoxes;
  int deleted;
  std::vector<std::string> deleteBoxes;
};

class OpenAsListed : public ::testing::TestWithParam<OpeningCase> {};

TEST_P(OpenAsListed, EachFlowGetsItsOwnAnswer) {
  const OpeningCase& c = GetParam();
  TempDir dir;
  const std::string archive = dir.File("a.scl");
  const Bytes original = c.archive();
  WriteFile(archive, original);

  {
    BoxWatch boxes;
    EXPECT_EQ(ListArchive(archive).openResult, c.listed);
    EXPECT_TRUE(boxes.Take().empty());
  }

  WriteFile(dir.File("x.C"), Bytes(10, 7));
  const PackOutcome packed = Pack(archive, dir.path(), {"x.C"});
  EXPECT_EQ(packed.code, c.packed);
  EXPECT_EQ(packed.boxes, c.packBoxes);
  EXPECT_EQ(ReadFile(archive), original);

  BoxWatch boxes;
  EXPECT_EQ(DeleteNames(archive, {"000!   boot.B"}), c.deleted);
  std::vector<std::string> shown;
  for (const plat::CapturedBox& box : boxes.Take()) shown.push_back(box.text);
  EXPECT_EQ(shown, c.deleteBoxes);
  EXPECT_EQ(ReadFile(archive), original);
}

INSTANTIATE_TEST_SUITE_P(
    Archives, OpenAsListed,
    ::testing::Values(
        // Listing does not test, so a wrong sum shows only when the files are tested.
        OpeningCase{"wrong_sum", WrongSum, 0, E_BAD_ARCHIVE, {kCannotModify},
                    E_BAD_ARCHIVE, {kCannotModify}},
        // Deletion hands the reader's failure on as it is; packing refuses with its text.
        OpeningCase{"cut_catalogue", CutCatalogue, E_BAD_ARCHIVE, E_BAD_ARCHIVE, {kCannotModify},
                    E_BAD_ARCHIVE, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace WCX_UNITY_ID
}  // namespace
