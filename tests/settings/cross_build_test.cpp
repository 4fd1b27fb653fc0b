// A settings file moves between the Windows and the Linux builds: each build reads what the
// other wrote, byte values of the text fields included. The fixtures were written by each
// build's own save of FixtureSettings() (regenerate with the disabled test below).
#include <string>

#include "tests/settings/settings_test_support.h"

namespace settings_test {
namespace {
namespace WCX_UNITY_ID {

using testing_support::Bytes;
using testing_support::ReadFile;

Settings FixtureSettings() {
  Settings s;
  s.QuorbCompatible = true;
  s.FileNameNumbering = 1;
  // Bytes outside printable ASCII and a byte after the text's end.
  Fill(s.FileNameNumberingSeparator, {0xA0, 0x7F, '#', 0, 0x5A, 0, 0xFF});
  s.SmartLenDetect = false;
  s.ExtendedExtension = true;
  s.DetectHobeta = false;
  s.ExtractHobeta = true;
  s.ShowDeletedFiles = true;
  s.AutoJoinLargeFiles = false;
  Fill(s.AutojoinedFilePrefix, {0x80, 'a', '=', '[', ';', ' ', 'f', 0xFE});
  return s;
}

std::string FixturePath(const std::string& name) {
  return plat::NativePath(std::string(WCX_SOURCE_DIR) + "/tests/settings/fixtures/" + name);
}

#ifdef _WIN32
const char* const kOwnFixture = "written-by-windows.cfg";
#else
const char* const kOwnFixture = "written-by-linux.cfg";
#endif

std::string WithoutCarriageReturns(const Bytes& bytes) {
  std::string text;
  for (auto b : bytes) {
    if (b != '\r') {
      text += static_cast<char>(b);
    }
  }
  return text;
}

TEST_F(SettingsTest, FilesWrittenByEitherBuildLoadIdentically) {
  for (const char* name : {"written-by-windows.cfg", "written-by-linux.cfg"}) {
    SCOPED_TRACE(name);
    const Bytes fixture = ReadFile(FixturePath(name));
    ASSERT_FALSE(fixture.empty()) << "missing fixture " << FixturePath(name);
    ResetSettingsForTests();
    testing_support::WriteFile(SettingsFile(), fixture);
    StartUpHere();
    EXPECT_EQ(GetSettings(), FixtureSettings());
  }
}

TEST_F(SettingsTest, SavingReproducesThisBuildsFixture) {
  StartUpHere();
  SetSettings(FixtureSettings(), true);
  const Bytes fixture = ReadFile(FixturePath(kOwnFixture));
  ASSERT_FALSE(fixture.empty()) << "missing fixture " << FixturePath(kOwnFixture);
  EXPECT_EQ(WithoutCarriageReturns(ReadFile(SettingsFile())), WithoutCarriageReturns(fixture));
}

// Run with --gtest_also_run_disabled_tests to write this build's fixture into the source tree.
TEST_F(SettingsTest, DISABLED_RegenerateThisBuildsFixture) {
  StartUpHere();
  SetSettings(FixtureSettings(), true);
  testing_support::WriteFile(FixturePath(kOwnFixture), ReadFile(SettingsFile()));
}

}  // namespace WCX_UNITY_ID
}  // namespace
}  // namespace settings_test
