// Start-up: where the settings file is looked for, and the plug-in path that is too long.
#include <string>
#include <vector>

#include "tests/settings/settings_test_support.h"

namespace settings_test {
namespace {
namespace WCX_UNITY_ID {

using testing_support::HostPath;
using testing_support::ReadFile;

void StartUpAt(const std::u16string& module) {
  StartUpFromPath(module.c_str(), static_cast<std::uint32_t>(module.size()));
}

class ModulePathLengthTest : public SettingsTest, public ::testing::WithParamInterface<int> {};

TEST_P(ModulePathLengthTest, ThePathMustLeaveRoomForTheFileName) {
  const std::uint32_t length = static_cast<std::uint32_t>(GetParam());
  const bool accepted = length <= 251;
  WriteSection({"QuorbCompatible=1", "FileNameNumbering=0"});
  const testing_support::Bytes fileBefore = ReadFile(SettingsFile());

  const std::u16string folder = HostPath(dir_.File(""));  // ends with the separator
  ASSERT_LT(folder.size(), 240u) << "the scratch folder's path is too long for this test";
  const std::u16string module = folder + std::u16string(length - folder.size(), u'm');
  ASSERT_EQ(module.size(), length);

  std::vector<plat::CapturedBox> boxes;
  {
    BoxCapture capture;
    StartUpAt(module);
    boxes = plat::TakeCapturedBoxes();
  }

  if (accepted) {
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(CurrentPath(), folder + kProduct.settingsFileName);
    EXPECT_TRUE(GetSettings().QuorbCompatible) << "the file was read";
    EXPECT_EQ(GetSettings().FileNameNumbering, 0u);
    return;
  }
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Path of plugin DLL is too long.");
  EXPECT_EQ(boxes[0].title, kProduct.errorTitle);
#ifndef _WIN32
  EXPECT_EQ(boxes[0].flags & plat::kMbIconError, plat::kMbIconError);
#endif
  EXPECT_TRUE(CurrentPath().empty());
  EXPECT_EQ(GetSettings(), Settings{}) << "the file beside the plug-in must not be read";
  // Nor written, nor read later.
  SetSettings(Unusual(), true);
  EXPECT_EQ(ReadFile(SettingsFile()), fileBefore);
  EXPECT_EQ(LoadSettingsFile(), Unusual());
}

// 251 + 9 characters of the file name leave exactly the terminator; 261 and more do not even
// fit the buffer.
INSTANTIATE_TEST_SUITE_P(Lengths, ModulePathLengthTest, ::testing::Values(251, 252, 260, 261, 400));

struct SeparatorCase {
  const char16_t* module;    // after the scratch folder
  const char16_t* settings;  // expected, after the scratch folder; empty: no settings file
};

void PrintTo(const SeparatorCase& c, std::ostream* os) {
  *os << plat::Utf16ToUtf8(c.module);
}

class SeparatorTest : public SettingsTest, public ::testing::WithParamInterface<SeparatorCase> {};

TEST_P(SeparatorTest, TheFileNameReplacesEverythingAfterTheLastSeparator) {
  const std::u16string folder = HostPath(dir_.path());
  BoxCapture capture;
  StartUpAt(folder + GetParam().module);
  EXPECT_TRUE(plat::TakeCapturedBoxes().empty());
  const std::u16string expected = GetParam().settings;
  EXPECT_EQ(CurrentPath(), expected.empty() ? expected : folder + expected);
  EXPECT_EQ(GetSettings(), Settings{});
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SeparatorTest,
    ::testing::Values(SeparatorCase{u"/Kavro.wcx", u"/Kavro.cfg"},
                      SeparatorCase{u"\\Kavro.wcx64", u"\\Kavro.cfg"},
                      SeparatorCase{u"/sub.dir\\plug.wcx", u"/sub.dir\\Kavro.cfg"},
                      SeparatorCase{u"\\sub.dir/plug.wcx", u"\\sub.dir/Kavro.cfg"},
                      SeparatorCase{u"/sub/", u"/sub/Kavro.cfg"}));

TEST_F(SettingsTest, StartUpAsksTheOsForTheModulesOwnPath) {
  // Without a module handle the OS names the file that holds the code: this test program.
  const std::u16string program = plat::Utf8ToUtf16(plat::ExecutablePath());
  const auto slash = program.find_last_of(u"/\\");
  ASSERT_NE(slash, std::u16string::npos) << plat::ExecutablePath();
  if (program.size() > 251) {
    GTEST_SKIP() << "the test program's path is too long to hold a settings file beside it";
  }
  BoxCapture capture;
  StartUp(nullptr);
  EXPECT_TRUE(plat::TakeCapturedBoxes().empty());
  EXPECT_EQ(CurrentPath(), program.substr(0, slash + 1) + kProduct.settingsFileName);
}

TEST_F(SettingsTest, APathWithoutAFolderGivesNoSettingsFile) {
  // No OS returns this for a loaded module; a bare name would follow the current directory.
  WriteSection({"QuorbCompatible=1"});
  BoxCapture capture;
  for (const std::u16string module : {u"Kavro.wcx", u""}) {
    StartUpAt(module);
    EXPECT_TRUE(CurrentPath().empty());
    EXPECT_EQ(GetSettings(), Settings{});
  }
  EXPECT_TRUE(plat::TakeCapturedBoxes().empty());
}

}  // namespace WCX_UNITY_ID
}  // namespace
}  // namespace settings_test
