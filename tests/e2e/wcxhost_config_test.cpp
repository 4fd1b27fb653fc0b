// wcxhost config: the dialog on Windows (see config_dialog_test.cpp); on Linux, until the
// plug-ins have a dialog there, the settings file's path and the ten values.
#include <cstdlib>
#include <filesystem>

#include "e2e/e2e_support.h"

namespace e2e {
namespace {
namespace WCX_UNITY_ID {

// The file in use is the plug-in's own by the plug-ins' rule: beside the plug-in when a file is
// there, else in the host's settings folder (--config-dir here).
TEST(WcxHostConfig, PrintsTheSettingsFileAndTheTenValues) {
  if (kWindows) GTEST_SKIP() << "on Windows wcxhost config opens the plug-in's dialog";
  TempDir install;
  TempDir config;
  std::error_code ec;
  const std::string plugin = install.File(PluginFileName("Pelmo"));
  std::filesystem::copy_file(BuiltPlugin("Pelmo"), plugin, ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::string file = config.File("Pelmo.cfg");
  const std::vector<std::string> command = {"--config-dir", config.path(), "--plugin", plugin, "config"};

  const HostRun defaults = RunHost(command);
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
  const HostRun written = RunHost(command);
  ASSERT_EQ(written.code, 0) << written.err;
  const std::vector<std::string> lines = Lines(written.out);
  ASSERT_EQ(lines.size(), 11u) << written.out;
  EXPECT_EQ(lines[0], "Settings file: " + file);
  EXPECT_EQ(lines[1], "QuorbCompatible=1");
  EXPECT_EQ(lines[2], "FileNameNumbering=2");
  EXPECT_EQ(lines[3], "FileNameNumberingSeparator=\"~\\x22\"");
  EXPECT_EQ(lines[8], "ShowDeletedFiles=1");
  EXPECT_EQ(lines[10], "AutojoinedFilePrefix=\"  \"");

  // A file beside the plug-in (a portable installation) is the one in use.
  const std::string beside = install.File("Pelmo.cfg");
  WriteText(beside, SettingsText("Pelmo", {"ExtractHobeta=1"}));
  const HostRun portable = RunHost(command);
  ASSERT_EQ(portable.code, 0) << portable.err;
  const std::vector<std::string> portableLines = Lines(portable.out);
  ASSERT_EQ(portableLines.size(), 11u) << portable.out;
  EXPECT_EQ(portableLines[0], "Settings file: " + beside);
  EXPECT_EQ(portableLines[1], "QuorbCompatible=0");
  EXPECT_EQ(portableLines[7], "ExtractHobeta=1");
}

// Without --config-dir wcxhost tells the plug-ins Double Commander's own folder, so that both
// name the same file.
TEST(WcxHostConfig, DefaultsToDoubleCommandersFolder) {
  if (kWindows) GTEST_SKIP() << "Total Commander's folder: see the Windows checks";
  TempDir install;
  std::error_code ec;
  const std::string plugin = install.File(PluginFileName("Kavro"));
  std::filesystem::copy_file(BuiltPlugin("Kavro"), plugin, ec);
  ASSERT_FALSE(ec) << ec.message();
  // A private home (and configuration folder) for each run: never the user's.
  TempDir home;
  const struct {
    std::string xdgConfigHome;
    std::string file;
  } cases[] = {{"", home.File(".config/doublecmd/Kavro.cfg")},
               {home.File("xdg"), home.File("xdg/doublecmd/Kavro.cfg")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdgConfigHome);
    const HostRun run = RunHost({"HOME=" + home.path(), "XDG_CONFIG_HOME=" + c.xdgConfigHome, BuiltHost(),
                                 "--plugin", plugin, "config"},
                                "env");
    ASSERT_EQ(run.code, 0) << run.err;
    ASSERT_FALSE(Lines(run.out).empty());
    EXPECT_EQ(Lines(run.out)[0], "Settings file: " + c.file + " (not written yet)");
  }
}

// On Windows wcxhost tells the plug-ins Total Commander's folder: that of %COMMANDER_INI% when
// it is set, else %APPDATA%\GHISLER. Which file was read shows in the names listed: the
// settings there ask for Hobeta files.
TEST(WcxHostConfig, DefaultsToTotalCommandersFolder) {
  if (!kWindows) GTEST_SKIP() << "Double Commander's folder: see DefaultsToDoubleCommandersFolder";
#if defined(_WIN32)
  TempDir dir;
  const std::string archive = dir.File("a.scl");
  testing_support::SclBuilder scl;
  scl.Add({.name = "GAME", .type = 'C', .start = 32768, .length = 300, .data = Pattern(300, 1)});
  testing_support::WriteFile(archive, scl.Build());
  const std::string hobeta = SettingsText("Kavro", {"ExtractHobeta=1"});
  const std::string withIni = dir.File("tc"), withoutIni = dir.File("tc-empty");
  const std::string appData = dir.File("appdata");
  std::filesystem::create_directories(withIni);
  std::filesystem::create_directories(withoutIni);
  std::filesystem::create_directories(appData + "/GHISLER");
  WriteText(withIni + "/Kavro.cfg", hobeta);
  WriteText(appData + "/GHISLER/Kavro.cfg", hobeta);
  const struct {
    const char* label;
    std::string commanderIni;
    bool hobetaNames;
  } cases[] = {
      {"the folder of %COMMANDER_INI%", plat::NativePath(withIni + "/wincmd.ini"), true},
      {"%COMMANDER_INI% wins over %APPDATA%", plat::NativePath(withoutIni + "/wincmd.ini"), false},
      {"else %APPDATA%\\GHISLER", "", true},
  };
  const std::string oldIni = plat::EnvironmentVariable("COMMANDER_INI");
  const std::string oldAppData = plat::EnvironmentVariable("APPDATA");
  // wcxhost inherits this process's environment; nothing outside the test's folder is named.
  _putenv_s("APPDATA", plat::NativePath(appData).c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    _putenv_s("COMMANDER_INI", c.commanderIni.c_str());
    const int code = plat::RunProcess({BuiltHost(), "list", archive}, dir.File("out.txt"), dir.File("err.txt"));
    EXPECT_EQ(code, 0) << ReadText(dir.File("err.txt"));
    const std::string listed = ReadText(dir.File("out.txt"));
    EXPECT_EQ(listed.find("GAME.$C") != std::string::npos, c.hobetaNames) << listed;
  }
  _putenv_s("COMMANDER_INI", oldIni.c_str());
  _putenv_s("APPDATA", oldAppData.c_str());
#endif
}

}  // namespace WCX_UNITY_ID
}  // namespace
}  // namespace e2e
