// Where the settings live: a settings file beside the plug-in stays the one in use when it
// exists; otherwise the plug-in's own file in the folder where the host keeps its settings,
// which the host names right after loading (PackSetDefaultParams on every host, and Double
// Commander's configuration folder through ExtensionInitialize on Linux). A save that cannot
// reach the file is told in a box.
#include <cstring>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "host/extension_record.h"
#include "settings/host_dialog.h"
#include "tests/settings/settings_test_support.h"

namespace settings_test {
namespace {
namespace WCX_UNITY_ID {

using testing_support::FileExists;
using testing_support::HostPath;
using testing_support::ReadFile;

#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

class SettingsLocationTest : public SettingsTest {
 protected:
  void TearDown() override {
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

// The host's record, naming a file in folder as its suggestion (in the host's 8-bit text).
PackDefaultParamStruct DefaultParams(const std::string& file) {
  PackDefaultParamStruct params{};
  params.size = sizeof params;
  params.PluginInterfaceVersionLow = 22;
  params.PluginInterfaceVersionHi = 2;
  std::memcpy(params.DefaultIniName, file.c_str(), file.size() + 1);
  return params;
}

// How the host names its folder.
enum class Naming { kDefaultParams, kExtensionInitialize };

void NameFolder(Naming naming, const std::string& folderPath) {
  // The host names the folder in its own spelling (backslashes on Windows).
  const std::string folder = plat::Utf16ToUtf8(HostPath(folderPath));
  if (naming == Naming::kDefaultParams) {
    PackDefaultParamStruct params = DefaultParams(folder + (kWindows ? "\\pkplugin.ini" : "/wcx.ini"));
    PackSetDefaultParams(&params);
    return;
  }
#if !defined(_WIN32)
  wcxhost::ExtensionCalls calls;
  std::vector<unsigned char> record = wcxhost::MakeExtensionRecord("/nowhere/", calls, &folder);
  ExtensionInitialize(record.data());
#endif
}

struct LocationCase {
  const char* name;
  bool fileBeside;
  bool fileInConfig;
  Naming naming;
};

void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

class LocationRuleTest : public SettingsLocationTest,
                         public ::testing::WithParamInterface<LocationCase> {};

// The file beside the plug-in sets Quorb names and hex numbering; the user's file in the host's
// folder sets no numbering and 3-symbol extensions. Which of them was read shows in the
// settings; which one is used shows in the path and in where a save lands.
TEST_P(LocationRuleTest, AFileBesideThePluginWinsElseTheHostsFolder) {
  const LocationCase& c = GetParam();
  if (kWindows && c.naming == Naming::kExtensionInitialize) GTEST_SKIP() << "a Linux host's call";
  const bool usesConfig = !c.fileBeside;
  if (c.fileBeside) WriteSection({"QuorbCompatible=1", "FileNameNumbering=1"});
  if (c.fileInConfig) WriteConfigSection({"FileNameNumbering=0", "ExtendedExtension=1"});
  StartUpHere();

  NameFolder(c.naming, config_.path());

  EXPECT_EQ(CurrentPath(), HostPath(usesConfig ? ConfigFile() : SettingsFile()));
  Settings expected;
  if (c.fileBeside) {
    expected.QuorbCompatible = true;
    expected.FileNameNumbering = 1;
  } else if (c.fileInConfig) {
    expected.FileNameNumbering = 0;
    expected.ExtendedExtension = true;
  }
  EXPECT_EQ(GetSettings(), expected);

  const testing_support::Bytes besideBefore =
      c.fileBeside ? ReadFile(SettingsFile()) : testing_support::Bytes{};
  const testing_support::Bytes configBefore =
      c.fileInConfig ? ReadFile(ConfigFile()) : testing_support::Bytes{};
  {
    BoxCapture capture;
    SetSettings(Unusual(), true);
    EXPECT_TRUE(plat::TakeCapturedBoxes().empty()) << "the save reached its file";
  }
  const std::string saved = usesConfig ? ConfigFile() : SettingsFile();
  const std::string untouched = usesConfig ? SettingsFile() : ConfigFile();
  ASSERT_TRUE(FileExists(saved));
  EXPECT_EQ(ParseIni(ReadFile(saved)).keys.size(), 10u);
  const bool untouchedExisted = usesConfig ? c.fileBeside : c.fileInConfig;
  EXPECT_EQ(FileExists(untouched), untouchedExisted);
  if (untouchedExisted) {
    EXPECT_EQ(ReadFile(untouched), usesConfig ? besideBefore : configBefore);
  }

  // The next start of the host finds the saved settings again, in the same file.
  ResetSettingsForTests();
  StartUpHere();
  NameFolder(c.naming, config_.path());
  EXPECT_EQ(CurrentPath(), HostPath(saved));
  EXPECT_EQ(GetSettings(), Unusual());
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LocationRuleTest,
    ::testing::Values(LocationCase{"FilesInBoth", true, true, Naming::kDefaultParams},
                      LocationCase{"FileBesideOnly", true, false, Naming::kDefaultParams},
                      LocationCase{"NoFile", false, false, Naming::kDefaultParams},
                      LocationCase{"FileInConfigOnly", false, true, Naming::kDefaultParams},
                      LocationCase{"ConfigDirFilesInBoth", true, true, Naming::kExtensionInitialize},
                      LocationCase{"ConfigDirFileBesideOnly", true, false, Naming::kExtensionInitialize},
                      LocationCase{"ConfigDirNoFile", false, false, Naming::kExtensionInitialize},
                      LocationCase{"ConfigDirFileInConfigOnly", false, true, Naming::kExtensionInitialize}),
    [](const ::testing::TestParamInfo<LocationCase>& info) { return std::string(info.param.name); });

// Double Commander names the same folder twice (PackSetDefaultParams, then ExtensionInitialize);
// the second naming changes nothing, and settings changed in between stay.
TEST_F(SettingsLocationTest, TheSameFolderNamedTwiceIsOneFolder) {
  WriteConfigSection({"ExtendedExtension=1"});
  StartUpHere();
  NameFolder(Naming::kDefaultParams, config_.path());
  ASSERT_TRUE(GetSettings().ExtendedExtension);
  Settings changed = GetSettings();
  changed.DetectHobeta = false;
  SetSettings(changed, false);
  NameFolder(Naming::kDefaultParams, config_.path() + (kWindows ? "\\" : "/"));
  EXPECT_EQ(CurrentPath(), HostPath(ConfigFile()));
  EXPECT_FALSE(GetSettings().DetectHobeta);
}

TEST_F(SettingsLocationTest, RecordsThatNameNoFolderAreIgnored) {
  StartUpHere();
  const std::u16string beside = CurrentPath();
  PackSetDefaultParams(nullptr);
  for (const std::string& file : {std::string(), std::string("wcx.ini"), std::string(259, 'c')}) {
    PackDefaultParamStruct params = DefaultParams(file);
    PackSetDefaultParams(&params);
    EXPECT_EQ(CurrentPath(), beside) << file.size();
  }
  // A record too short to hold the name.
  PackDefaultParamStruct params = DefaultParams(config_.File("wcx.ini"));
  params.size = 12;
  PackSetDefaultParams(&params);
  EXPECT_EQ(CurrentPath(), beside);
  // The name fills the record to its end, without a terminator of its own.
  PackDefaultParamStruct full = DefaultParams("");
  std::memset(full.DefaultIniName, 'x', sizeof full.DefaultIniName);
  PackSetDefaultParams(&full);
  EXPECT_EQ(CurrentPath(), beside);
  EXPECT_EQ(GetSettings(), Settings{});
}

TEST_F(SettingsLocationTest, WithoutAFileBesideThePluginNothingMoves) {
  // A plug-in path too long for its settings file runs on the defaults for good.
  {
    BoxCapture capture;
    const std::u16string module = HostPath(dir_.File("")) + std::u16string(260, u'm');
    StartUpFromPath(module.c_str(), static_cast<std::uint32_t>(module.size()));
    EXPECT_EQ(plat::TakeCapturedBoxes().size(), 1u);
  }
  WriteConfigSection({"QuorbCompatible=1"});
  NameFolder(Naming::kDefaultParams, config_.path());
  EXPECT_TRUE(CurrentPath().empty());
  EXPECT_EQ(GetSettings(), Settings{});
}

// A folder the settings cannot be written to (here one that does not exist): the user is told
// which file and why, and the dialog's choice still holds for this run.
TEST_F(SettingsLocationTest, ASaveThatFailsIsToldAndTheSettingsStillChange) {
  StartUpHere();
  const std::string missing = config_.File("missing");
  NameFolder(Naming::kDefaultParams, missing);
  const std::u16string file = CurrentPath();
  ASSERT_EQ(file, HostPath(missing) + (kWindows ? u"\\" : u"/") + kProduct.settingsFileName);
  std::vector<plat::CapturedBox> boxes;
  {
    BoxCapture capture;
    SetSettings(Unusual(), true);
    boxes = plat::TakeCapturedBoxes();
  }
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, kProduct.errorTitle);
  EXPECT_NE(boxes[0].text.find(plat::Utf16ToUtf8(file)), std::string::npos) << boxes[0].text;
  // The system's reason follows the name, on a line of its own.
  const std::string text = boxes[0].text;
  const std::size_t reason = text.find(":\n");
  ASSERT_NE(reason, std::string::npos) << text;
  EXPECT_GT(text.find('\n', reason + 2), reason + 4) << text;
  EXPECT_EQ(GetSettings(), Unusual());
  EXPECT_FALSE(FileExists(plat::Utf16ToUtf8(file)));
}

#if !defined(_WIN32)
// The dialog procedure and dialog call of a fake host: never run, only compared.
std::int32_t FakeDialogBox(std::intptr_t, unsigned long, WcxDlgProc) { return 0; }
std::intptr_t FakeSendDlgMsg(std::uintptr_t, const char*, std::intptr_t, std::intptr_t, std::intptr_t) {
  return 0;
}

TEST_F(SettingsLocationTest, ExtensionInitializeCopiesTheFolderAndTheCallbacks) {
  WriteConfigSection({"ExtendedExtension=1"});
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
#endif

}  // namespace WCX_UNITY_ID
}  // namespace
}  // namespace settings_test
