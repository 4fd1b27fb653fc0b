// The settings dialog as the file manager shows it: ConfigurePacker of a built plug-in opens
// the real dialog (a virtual display under Wine), the test clicks and types through window
// messages, and OK or Cancel decide what reaches the settings file.
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include <wcx_version.h>

#include "common/box_watch.h"
#include "e2e/e2e_support.h"
#include "platform/dialog_driver.h"

namespace e2e {
namespace {
namespace WCX_UNITY_ID {

using plat::Handle;

constexpr int kOk = 1, kCancel = 2, kAbout = 1001, kPath = 1002, kMessage = 1003, kNone = 1011,
              kHex = 1012, kDec = 1013, kSeparator = 1016, kQuorb = 1017, kSmartLen = 1021,
              kExtendedExt = 1022, kShowDeleted = 1023, kDetectHobeta = 1024, kExtractHobeta = 1025,
              kAutoJoin = 1031, kPrefix = 1032;

const std::string kRestart(const std::string& product) {
  return "\nPlease restart all instances of Total Commander to fully apply new " + product + " settings!";
}

// The key=value lines of the settings file.
std::map<std::string, std::string> SettingsValues(const std::string& path) {
  std::map<std::string, std::string> values;
  std::string text = ReadText(path), line;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      const std::size_t eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
      line.clear();
    } else {
      line += text[i];
    }
  }
  return values;
}

// Runs ConfigurePacker of the plug-in with the script inside the dialog's modal loop.
class DialogRun {
 public:
  using Script = std::function<void(Handle)>;

  static void Run(const PluginCopy& plugin, const std::string& product, Script script) {
    auto configure = reinterpret_cast<ConfigurePackerProc>(plugin->Symbol("ConfigurePacker"));
    ASSERT_NE(configure, nullptr);
    // The module handle that the file manager passes: the loaded plug-in's own.
    const plat::Handle module = plat::LibraryLoad(plugin.dir().File(PluginFileName(product)));
    ASSERT_NE(module, plat::kNoHandle);
    plat::ArmDialogScript(&Trampoline, &script);
    configure(nullptr, reinterpret_cast<void*>(module));
    const plat::DialogScriptOutcome outcome = plat::DisarmDialogScript();
    plat::LibraryFree(module);
    EXPECT_TRUE(outcome.ran) << "no dialog was shown";
    EXPECT_FALSE(outcome.leftOpen) << "the script left the dialog open";
  }

 private:
  static void Trampoline(Handle dialog, void* context) { (*static_cast<Script*>(context))(dialog); }
};

// The controls as they stand.
struct Shown {
  bool quorb, none, hex, dec, smart, extended, deleted, detect, extract, join;
  std::string separator, prefix;
};

Shown Read(Handle d) {
  return {plat::DialogItemChecked(d, kQuorb),       plat::DialogItemChecked(d, kNone),
          plat::DialogItemChecked(d, kHex),         plat::DialogItemChecked(d, kDec),
          plat::DialogItemChecked(d, kSmartLen),    plat::DialogItemChecked(d, kExtendedExt),
          plat::DialogItemChecked(d, kShowDeleted), plat::DialogItemChecked(d, kDetectHobeta),
          plat::DialogItemChecked(d, kExtractHobeta), plat::DialogItemChecked(d, kAutoJoin),
          plat::DialogItemText(d, kSeparator),      plat::DialogItemText(d, kPrefix)};
}

void ExpectNumberingEnabled(Handle d, bool enabled) {
  for (int id : {kNone, kHex, kDec}) EXPECT_EQ(plat::DialogItemEnabled(d, id), enabled) << id;
}

class ConfigDialogTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!kWindows) GTEST_SKIP() << "the OS dialog exists on Windows only";
  }
  std::string product() const { return GetParam(); }
  bool pelmo() const { return product() == "Pelmo"; }
};

TEST_P(ConfigDialogTest, OpensWithTheSettingsAndOkSavesWhatTheUserChanged) {
  PluginCopy plugin(product(), {"FileNameNumbering=1", "ShowDeletedFiles=1", "AutojoinedFilePrefix=20200000000000000040"});
  ASSERT_TRUE(plugin->ok()) << plugin->error();
  const std::string file = plugin.dir().File(SettingsFileName(product()));
  const std::string restart = kRestart(product());
  DialogRun::Run(plugin, product(), [&](Handle d) {
    EXPECT_EQ(plat::WindowTitle(d), product() + " options");
    const std::string about = plat::DialogItemText(d, kAbout);
    EXPECT_NE(about.find(product() + " " WCX_VERSION " (" WCX_RELEASE_DATE ")"), std::string::npos) << about;
    EXPECT_EQ(plat::DialogItemText(d, kPath), plat::NativePath(file));
    // The file's values and the defaults for what it lacks.
    const Shown s = Read(d);
    EXPECT_FALSE(s.quorb);
    EXPECT_FALSE(s.none);
    EXPECT_TRUE(s.hex);
    EXPECT_FALSE(s.dec);
    EXPECT_EQ(s.separator, "!   ");
    EXPECT_TRUE(s.smart);
    EXPECT_FALSE(s.extended);
    EXPECT_TRUE(s.deleted);
    EXPECT_TRUE(s.detect);
    EXPECT_FALSE(s.extract);
    EXPECT_TRUE(s.join);
    EXPECT_EQ(s.prefix, "  ");
    EXPECT_EQ(plat::DialogItemVisible(d, kShowDeleted), pelmo());
    EXPECT_EQ(plat::DialogItemText(d, kMessage), "");
    EXPECT_TRUE(plat::DialogItemBold(d, kMessage));
    EXPECT_TRUE(plat::DialogItemEnabled(d, kOk));
    ExpectNumberingEnabled(d, true);

    // Quorb on and off again.
    plat::ClickDialogItem(d, kQuorb);
    EXPECT_TRUE(plat::DialogItemChecked(d, kQuorb));
    EXPECT_EQ(plat::DialogItemText(d, kMessage), restart);
    ExpectNumberingEnabled(d, false);
    EXPECT_FALSE(plat::DialogItemEnabled(d, kExtractHobeta));
    plat::ClickDialogItem(d, kQuorb);
    EXPECT_EQ(plat::DialogItemText(d, kMessage), "");
    ExpectNumberingEnabled(d, true);
    EXPECT_TRUE(plat::DialogItemEnabled(d, kExtractHobeta));

    // "Detect hobeta" alone never asks for a restart.
    plat::ClickDialogItem(d, kDetectHobeta);
    EXPECT_FALSE(plat::DialogItemChecked(d, kDetectHobeta));
    EXPECT_EQ(plat::DialogItemText(d, kMessage), "");

    // "Extract hobeta" disables two boxes, which keep their check marks.
    plat::ClickDialogItem(d, kExtractHobeta);
    EXPECT_EQ(plat::DialogItemText(d, kMessage), restart);
    EXPECT_FALSE(plat::DialogItemEnabled(d, kSmartLen));
    EXPECT_FALSE(plat::DialogItemEnabled(d, kAutoJoin));
    EXPECT_TRUE(plat::DialogItemChecked(d, kSmartLen));
    EXPECT_TRUE(plat::DialogItemChecked(d, kAutoJoin));
    plat::ClickDialogItem(d, kExtractHobeta);
    EXPECT_EQ(plat::DialogItemText(d, kMessage), "");

    // Every keystroke in the prefix box updates the message; a ninth character is refused.
    plat::TypeIntoDialogItem(d, kPrefix, "\b");
    EXPECT_EQ(plat::DialogItemText(d, kPrefix), " ");
    EXPECT_EQ(plat::DialogItemText(d, kMessage), restart);
    plat::TypeIntoDialogItem(d, kPrefix, " ");
    EXPECT_EQ(plat::DialogItemText(d, kMessage), "");
    plat::TypeIntoDialogItem(d, kPrefix, "J");
    EXPECT_EQ(plat::DialogItemText(d, kMessage), restart);
    plat::TypeIntoDialogItem(d, kPrefix, "oined");
    EXPECT_EQ(plat::DialogItemText(d, kPrefix), "  Joined");
    plat::TypeIntoDialogItem(d, kPrefix, "!");
    EXPECT_EQ(plat::DialogItemText(d, kPrefix), "  Joined");

    // The radio buttons, the extension box and the deleted-files box (clicked even where hidden).
    plat::ClickDialogItem(d, kNone);
    EXPECT_TRUE(plat::DialogItemChecked(d, kNone));
    EXPECT_FALSE(plat::DialogItemChecked(d, kHex));
    plat::ClickDialogItem(d, kExtendedExt);
    plat::ClickDialogItem(d, kShowDeleted);
    EXPECT_FALSE(plat::DialogItemChecked(d, kShowDeleted));
    plat::ClickDialogItem(d, kOk);
  });
  const auto values = SettingsValues(file);
  const std::map<std::string, std::string> expected = {
      {"QuorbCompatible", "0"},
      {"FileNameNumbering", "0"},
      {"FileNameNumberingSeparator", "21202020000000000081"},
      {"SmartLenDetect", "1"},
      {"ExtendedExtension", "1"},
      {"DetectHobeta", "0"},
      {"ExtractHobeta", "0"},
      // Kavro keeps the file's value: its box is hidden and never read.
      {"ShowDeletedFiles", pelmo() ? "0" : "1"},
      {"AutoJoinLargeFiles", "1"},
      {"AutojoinedFilePrefix", "20204A6F696E65640099"},  // "  Joined"
  };
  EXPECT_EQ(values, expected);

  // The plug-in now runs on the new settings: the next opening shows them.
  DialogRun::Run(plugin, product(), [&](Handle d) {
    const Shown s = Read(d);
    EXPECT_TRUE(s.none);
    EXPECT_TRUE(s.extended);
    EXPECT_FALSE(s.detect);
    EXPECT_EQ(s.prefix, "  Joined");
    EXPECT_EQ(plat::DialogItemText(d, kMessage), "");
    plat::ClickDialogItem(d, kCancel);
  });
}

TEST_P(ConfigDialogTest, OkWithoutChangesWritesTheFileAndShowsNoMessage) {
  PluginCopy plugin(product(), {});
  ASSERT_TRUE(plugin->ok()) << plugin->error();
  const std::string file = plugin.dir().File(SettingsFileName(product()));
  DialogRun::Run(plugin, product(), [&](Handle d) {
    EXPECT_EQ(plat::DialogItemText(d, kMessage), "");
    plat::ClickDialogItem(d, kOk);
  });
  ASSERT_TRUE(testing_support::FileExists(file));
  const auto values = SettingsValues(file);
  EXPECT_EQ(values.size(), 10u);
  EXPECT_EQ(values.at("FileNameNumbering"), "2");
  EXPECT_EQ(values.at("AutojoinedFilePrefix"), "20200000000000000040");
}

// Cancel, Esc and the close box: the file stays byte for byte, the settings in memory too.
TEST_P(ConfigDialogTest, CancelEscAndTheCloseBoxChangeNothing) {
  PluginCopy plugin(product(), {"QuorbCompatible=1", "DetectHobeta=0"});
  ASSERT_TRUE(plugin->ok()) << plugin->error();
  const std::string file = plugin.dir().File(SettingsFileName(product()));
  const Bytes before = testing_support::ReadFile(file);
  const std::vector<std::pair<const char*, std::function<void(Handle)>>> ways = {
      {"Cancel", [](Handle d) { plat::ClickDialogItem(d, kCancel); }},
      {"Esc", [](Handle d) { plat::PressEscape(d); }},
      {"close box", [](Handle d) { plat::PressCloseBox(d); }},
  };
  for (const auto& [name, close] : ways) {
    SCOPED_TRACE(name);
    DialogRun::Run(plugin, product(), [&](Handle d) {
      const Shown s = Read(d);
      EXPECT_TRUE(s.quorb);
      EXPECT_FALSE(s.detect);
      ExpectNumberingEnabled(d, false);
      plat::ClickDialogItem(d, kQuorb);
      plat::ClickDialogItem(d, kDetectHobeta);
      plat::TypeIntoDialogItem(d, kPrefix, "xyz");
      EXPECT_EQ(plat::DialogItemText(d, kMessage), kRestart(product()));
      close(d);
    });
    EXPECT_EQ(testing_support::ReadFile(file), before);
  }
}

// Total Commander names the folder of its own settings right after loading the plug-in
// (PackSetDefaultParams): with no file beside the plug-in (whose folder under Program Files the
// user cannot write), the settings live there and a change survives a restart.
void NameHostFolder(const PluginCopy& plugin, const std::string& folder) {
  auto setDefaults = reinterpret_cast<PackSetDefaultParamsProc>(plugin->Symbol("PackSetDefaultParams"));
  ASSERT_NE(setDefaults, nullptr);
  PackDefaultParamStruct params{};
  params.size = sizeof params;
  params.PluginInterfaceVersionLow = 21;
  params.PluginInterfaceVersionHi = 2;
  const std::string name = plat::NativePath(folder) + "\\pkplugin.ini";
  ASSERT_LT(name.size(), sizeof params.DefaultIniName);
  std::memcpy(params.DefaultIniName, name.c_str(), name.size() + 1);
  setDefaults(&params);
}

TEST_P(ConfigDialogTest, TheHostsFolderKeepsTheSettingsAcrossARestart) {
  TempDir hostFolder;
  const std::string file = hostFolder.File(SettingsFileName(product()));
  {
    PluginCopy plugin(product(), {});
    ASSERT_TRUE(plugin->ok()) << plugin->error();
    NameHostFolder(plugin, hostFolder.path());
    DialogRun::Run(plugin, product(), [&](Handle d) {
      EXPECT_EQ(plat::DialogItemText(d, kPath), plat::NativePath(file));
      plat::ClickDialogItem(d, kQuorb);
      plat::ClickDialogItem(d, kOk);
    });
    EXPECT_FALSE(testing_support::FileExists(plugin.dir().File(SettingsFileName(product()))))
        << "nothing is written beside the plug-in";
  }
  ASSERT_TRUE(testing_support::FileExists(file));
  EXPECT_EQ(SettingsValues(file).at("QuorbCompatible"), "1");
  // The next start: another load, told the same folder, opens with the saved setting.
  PluginCopy again(product(), {});
  ASSERT_TRUE(again->ok()) << again->error();
  NameHostFolder(again, hostFolder.path());
  DialogRun::Run(again, product(), [&](Handle d) {
    EXPECT_TRUE(plat::DialogItemChecked(d, kQuorb));
    plat::ClickDialogItem(d, kCancel);
  });
}

// Neither the plug-in's folder nor the host's can take the file: OK tells the user which file
// could not be written and why, instead of losing the change without a word.
TEST_P(ConfigDialogTest, ASaveThatFailsIsToldInABox) {
  TempDir hostFolder;
  const std::string missing = hostFolder.File("missing");
  PluginCopy plugin(product(), {});
  ASSERT_TRUE(plugin->ok()) << plugin->error();
  NameHostFolder(plugin, missing);
  std::unique_ptr<testing_support::BoxWatch> boxes;
  DialogRun::Run(plugin, product(), [&](Handle d) {
    // Watched from now on: the dialog itself is no box.
    boxes = std::make_unique<testing_support::BoxWatch>();
    plat::ClickDialogItem(d, kQuorb);
    plat::ClickDialogItem(d, kOk);
  });
  ASSERT_NE(boxes, nullptr);
  const std::vector<plat::CapturedBox> shown = boxes->Take();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, product() + " error");
  const std::string file = plat::NativePath(missing) + "\\" + SettingsFileName(product());
  EXPECT_NE(shown[0].text.find("The settings could not be saved to " + file + ":"), std::string::npos)
      << shown[0].text;
  // The change holds for this run: the dialog opens with it.
  boxes.reset();
  DialogRun::Run(plugin, product(), [&](Handle d) {
    EXPECT_TRUE(plat::DialogItemChecked(d, kQuorb));
    plat::ClickDialogItem(d, kCancel);
  });
}

INSTANTIATE_TEST_SUITE_P(Plugins, ConfigDialogTest, testing::Values("Kavro", "Pelmo"));

}  // namespace WCX_UNITY_ID
}  // namespace
}  // namespace e2e
