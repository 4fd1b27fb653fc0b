// Where the settings live under Double Commander on Linux: beside the plug-in first, in the
// host's configuration folder when the plug-in's folder cannot be written or only the host's
// folder has a settings file. The tests run as root, whom the OS lets write into any folder, so
// the plug-in's folder is made read-only through the settings' writability check; one case
// uses a folder that even root cannot write (/proc/sys) with the OS's own check.
#if !defined(_WIN32)

#include <string>
#include <vector>

#include "frame/exports.h"
#include "host/extension_record.h"
#include "settings/host_dialog.h"
#include "tests/settings/settings_test_support.h"

namespace settings_test {
namespace {

using testing_support::FileExists;
using testing_support::HostPath;
using testing_support::ReadFile;

// The folders the writability check was asked about, and its answer.
std::vector<std::u16string> g_askedFolders;
bool g_writable = true;

bool SteeredCheck(const char16_t* folder) {
  g_askedFolders.emplace_back(folder);
  return g_writable;
}

class SettingsLocationTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    g_askedFolders.clear();
    g_writable = true;
    SetFolderWritableCheckForTests(&SteeredCheck);
  }
  void TearDown() override {
    SetFolderWritableCheckForTests(nullptr);
    SetHostDialogCalls(HostDialogCalls{});
    plat::SetHostMessageBox(nullptr);
    SettingsTest::TearDown();
  }

  std::string ConfigFile() const {
    return config_.File(plat::Utf16ToUtf8(kProduct.settingsFileName));
  }
  void WriteConfigSection(const std::vector<std::string>& lines) const {
    std::string text = std::string("[") + kProduct.word + "]\n";
    for (const auto& line : lines) text += line + "\n";
    testing_support::WriteFile(ConfigFile(), TextBytes(text));
  }

  testing_support::TempDir config_;
};

struct LocationCase {
  const char* name;
  bool pluginFolderWritable;
  bool fileBeside;
  bool fileInConfig;
  bool usesConfig;  // else the file beside the plug-in
};

void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

class LocationRuleTest : public SettingsLocationTest,
                         public ::testing::WithParamInterface<LocationCase> {};

// The file beside the plug-in sets Quorb names and hex numbering; the user's file in the
// configuration folder sets no numbering and 3-symbol extensions. Which of them were read shows
// in the settings; which one is used shows in the path and in where a save lands.
TEST_P(LocationRuleTest, TheHostsFolderTakesOverOnlyWhereItMust) {
  const LocationCase& c = GetParam();
  if (c.fileBeside) WriteSection({"QuorbCompatible=1", "FileNameNumbering=1"});
  if (c.fileInConfig) WriteConfigSection({"FileNameNumbering=0", "ExtendedExtension=1"});
  g_writable = c.pluginFolderWritable;
  StartUpHere();

  UseConfigurationFolder(config_.path().c_str());

  ASSERT_EQ(g_askedFolders.size(), 1u);
  EXPECT_EQ(g_askedFolders[0], HostPath(dir_.File(""))) << "the plug-in's own folder is checked";
  EXPECT_EQ(CurrentPath(), HostPath(c.usesConfig ? ConfigFile() : SettingsFile()));

  Settings expected;
  if (c.fileBeside) {
    // Read at start-up; a file in the configuration folder overrides it key by key.
    expected.QuorbCompatible = true;
    expected.FileNameNumbering = 1;
  }
  if (c.usesConfig && c.fileInConfig) {
    expected.FileNameNumbering = 0;
    expected.ExtendedExtension = true;
  }
  EXPECT_EQ(GetSettings(), expected);

  const testing_support::Bytes besideBefore =
      c.fileBeside ? ReadFile(SettingsFile()) : testing_support::Bytes{};
  const testing_support::Bytes configBefore =
      c.fileInConfig ? ReadFile(ConfigFile()) : testing_support::Bytes{};
  SetSettings(Unusual(), true);
  const std::string saved = c.usesConfig ? ConfigFile() : SettingsFile();
  const std::string untouched = c.usesConfig ? SettingsFile() : ConfigFile();
  ASSERT_TRUE(FileExists(saved));
  EXPECT_EQ(ParseIni(ReadFile(saved)).keys.size(), 10u);
  const bool untouchedExisted = c.usesConfig ? c.fileBeside : c.fileInConfig;
  EXPECT_EQ(FileExists(untouched), untouchedExisted);
  if (untouchedExisted) {
    EXPECT_EQ(ReadFile(untouched), c.usesConfig ? besideBefore : configBefore);
  }

  // The next start of the host finds the saved settings again.
  ResetSettingsForTests();
  StartUpHere();
  UseConfigurationFolder(config_.path().c_str());
  EXPECT_EQ(GetSettings(), Unusual());
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LocationRuleTest,
    ::testing::Values(
        LocationCase{"WritableWithFilesInBoth", true, true, true, false},
        LocationCase{"WritableWithFileBesideOnly", true, true, false, false},
        LocationCase{"WritableWithNoFile", true, false, false, false},
        LocationCase{"WritableWithFileInConfigOnly", true, false, true, true},
        LocationCase{"ReadOnlyWithFilesInBoth", false, true, true, true},
        LocationCase{"ReadOnlyWithFileBesideOnly", false, true, false, true},
        LocationCase{"ReadOnlyWithNoFile", false, false, false, true},
        LocationCase{"ReadOnlyWithFileInConfigOnly", false, false, true, true}),
    [](const ::testing::TestParamInfo<LocationCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsLocationTest, AFolderEvenRootCannotWriteIsJudgedByTheOs) {
  SetFolderWritableCheckForTests(nullptr);
  const std::u16string folder = u"/proc/sys/";
  if (plat::DirectoryWritable(folder.c_str())) GTEST_SKIP() << "/proc/sys is writable here";
  const std::u16string module = folder + u"Kavro.wcx";
  StartUpFromPath(module.c_str(), static_cast<std::uint32_t>(module.size()));
  ASSERT_EQ(CurrentPath(), folder + kProduct.settingsFileName);

  UseConfigurationFolder(config_.path().c_str());
  EXPECT_EQ(CurrentPath(), HostPath(ConfigFile()));
  EXPECT_EQ(GetSettings(), Settings{});
  SetSettings(Unusual(), true);
  EXPECT_TRUE(FileExists(ConfigFile()));

  ResetSettingsForTests();
  StartUpFromPath(module.c_str(), static_cast<std::uint32_t>(module.size()));
  UseConfigurationFolder(config_.path().c_str());
  EXPECT_EQ(GetSettings(), Unusual());
}

TEST_F(SettingsLocationTest, FoldersThatCannotHoldTheFileAreIgnored) {
  WriteSection({"QuorbCompatible=1"});
  g_writable = false;
  StartUpHere();
  const std::u16string beside = CurrentPath();
  for (const std::string& folder : {std::string(), std::string(300, 'c')}) {
    UseConfigurationFolder(folder.c_str());
    EXPECT_EQ(CurrentPath(), beside) << folder.size();
    EXPECT_TRUE(GetSettings().QuorbCompatible);
  }
}

TEST_F(SettingsLocationTest, WithoutAFileBesideThePluginNothingMoves) {
  // A plug-in path too long for its settings file runs on the defaults for good.
  plat::SetHostMessageBox(plat::CaptureCallback);
  plat::BeginBoxCapture();
  const std::u16string module = HostPath(dir_.File("")) + std::u16string(260, u'm');
  StartUpFromPath(module.c_str(), static_cast<std::uint32_t>(module.size()));
  plat::EndBoxCapture();
  EXPECT_EQ(plat::TakeCapturedBoxes().size(), 1u);
  WriteConfigSection({"QuorbCompatible=1"});
  g_writable = false;
  UseConfigurationFolder(config_.path().c_str());
  EXPECT_TRUE(CurrentPath().empty());
  EXPECT_EQ(GetSettings(), Settings{});
}

// The dialog procedure and dialog call of a fake host: never run, only compared.
std::int32_t FakeDialogBox(std::intptr_t, unsigned long, WcxDlgProc) { return 0; }
std::intptr_t FakeSendDlgMsg(std::uintptr_t, const char*, std::intptr_t, std::intptr_t, std::intptr_t) {
  return 0;
}

TEST_F(SettingsLocationTest, ExtensionInitializeCopiesTheFolderAndTheCallbacks) {
  WriteConfigSection({"ExtendedExtension=1"});
  g_writable = false;
  StartUpHere();
  wcxhost::ExtensionCalls calls;
  calls.messageBox = plat::CaptureCallback;
  calls.dialogBoxLfm = FakeDialogBox;
  calls.sendDlgMsg = FakeSendDlgMsg;
  // The host's folder name comes without the final "/" here.
  const std::string configFolder = config_.path();
  std::vector<unsigned char> record =
      wcxhost::MakeExtensionRecord(dir_.File(""), calls, &configFolder);
  ExtensionInitialize(record.data());
  // The host may free the record at once.
  std::fill(record.begin(), record.end(), 0xEE);

  EXPECT_EQ(CurrentPath(), HostPath(ConfigFile()));
  EXPECT_TRUE(GetSettings().ExtendedExtension);
  const HostDialogCalls kept = GetHostDialogCalls();
  EXPECT_EQ(kept.dialogBoxLfm, &FakeDialogBox);
  EXPECT_EQ(kept.sendDlgMsg, &FakeSendDlgMsg);
}

TEST_F(SettingsLocationTest, AShortRecordGivesOnlyWhatItHolds) {
  WriteConfigSection({"ExtendedExtension=1"});
  g_writable = false;
  StartUpHere();
  wcxhost::ExtensionCalls calls;
  calls.messageBox = plat::CaptureCallback;
  calls.dialogBoxLfm = FakeDialogBox;
  calls.sendDlgMsg = FakeSendDlgMsg;
  std::vector<unsigned char> record = wcxhost::MakeExtensionRecord(dir_.File(""), calls);
  // An older host's record that ends after the message-box slot: no dialogs.
  const auto shortSize =
      static_cast<std::uint32_t>(kExtCallbacksOffset + (kExtMessageBoxSlot + 1) * sizeof(void*));
  std::memcpy(record.data() + kExtStructSizeOffset, &shortSize, sizeof shortSize);
  ExtensionInitialize(record.data());
  const HostDialogCalls kept = GetHostDialogCalls();
  EXPECT_EQ(kept.dialogBoxLfm, nullptr);
  EXPECT_EQ(kept.sendDlgMsg, nullptr);
}

}  // namespace
}  // namespace settings_test

#endif
