// wcxhost config: the dialog on Windows (see config_dialog_test.cpp); on Linux, until the
// plug-ins have a dialog there, the settings file's path and the ten values.
#include <filesystem>

#include "e2e/e2e_support.h"

namespace e2e {
namespace {

TEST(WcxHostConfig, PrintsTheSettingsFileAndTheTenValues) {
  if (kWindows) GTEST_SKIP() << "on Windows wcxhost config opens the plug-in's dialog";
  TempDir install;
  std::error_code ec;
  const std::string plugin = install.File(PluginFileName("Pelmo"));
  std::filesystem::copy_file(BuiltPlugin("Pelmo"), plugin, ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::string file = install.File("Pelmo.cfg");

  const HostRun defaults = RunHost({"--plugin", plugin, "config"});
  ASSERT_EQ(defaults.code, 0) << defaults.err;
  const std::vector<std::string> expectedDefaults = {
      "Settings file: " + file + " (not written yet)",
      "QuorbCompatible=0",
      "FileNameNumbering=2",
      "FileNameNumberingSeparator=\"!   \"",
      "SmartLenDetect=1",
      "ExtendedExtension=0",
      "DetectHobeta=1",
      "ExtractHobeta=0",
      "ShowDeletedFiles=0",
      "AutoJoinLargeFiles=1",
      "AutojoinedFilePrefix=\"  \"",
  };
  EXPECT_EQ(Lines(defaults.out), expectedDefaults);
  EXPECT_FALSE(testing_support::FileExists(file)) << "printing writes nothing";

  // Values read as the plug-in reads them: clamped numbering, a bad checksum ignored.
  WriteText(file, SettingsText("Pelmo", {"QuorbCompatible=5", "FileNameNumbering=7", "ShowDeletedFiles=1",
                                         "FileNameNumberingSeparator=7E2200000000000000A0",
                                         "AutojoinedFilePrefix=41000000000000000000"}));
  const HostRun written = RunHost({"--plugin", plugin, "config"});
  ASSERT_EQ(written.code, 0) << written.err;
  const std::vector<std::string> lines = Lines(written.out);
  ASSERT_EQ(lines.size(), 11u) << written.out;
  EXPECT_EQ(lines[0], "Settings file: " + file);
  EXPECT_EQ(lines[1], "QuorbCompatible=1");
  EXPECT_EQ(lines[2], "FileNameNumbering=2");
  EXPECT_EQ(lines[3], "FileNameNumberingSeparator=\"~\\x22\"");
  EXPECT_EQ(lines[8], "ShowDeletedFiles=1");
  EXPECT_EQ(lines[10], "AutojoinedFilePrefix=\"  \"");
}

}  // namespace
}  // namespace e2e
