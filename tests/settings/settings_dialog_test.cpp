// The settings dialog's decisions, driven through a stand-in for the dialog's controls: what it
// shows at opening, what it reads back, when it asks for a restart and what it enables.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <wcx_version.h>

#include "settings/config_dialog.h"
#include "settings/settings_form.h"
#include "tests/settings/settings_test_support.h"

namespace settings_test {
namespace {
namespace WCX_UNITY_ID {

// The flag is what sets the two products apart here: with false, box 1023 is ignored and the
// opened value of ShowDeletedFiles is kept; with true, the box is read back and counts as a
// change.
constexpr DialogProduct kKavro = {"Kavro", false};
constexpr DialogProduct kPelmo = {"Pelmo", true};

// Every id the dialog code may touch has to be listed, or FakeControls reports it. 1 and 2 are the
// buttons that end the dialog, as HandleCommand returns their ids.
const int kAllControls[] = {1,    2,    1001, 1002, 1003, 1011, 1012, 1013, 1016,
                            1017, 1021, 1022, 1023, 1024, 1025, 1031, 1032};

// The controls as a front end holds them; unknown ids are refused loudly.
class FakeControls final : public plat::DialogControls {
 public:
  struct Control {
    bool checked = false;
    bool enabled = true;
    std::string text;
    std::uint32_t maxLength = 0;  // 0: no limit set
  };

  // Creating all entries up front lets operator[] tell a known id from one that no control has.
  FakeControls() {
    for (int id : kAllControls) controls_[id] = Control{};
  }

  // EXPECT does not stop the test: an unknown id is reported once, then controls_[id] creates it,
  // so later uses of the same id pass without a word.
  Control& operator[](int id) {
    EXPECT_EQ(controls_.count(id), 1u) << "no control " << id;
    return controls_[id];
  }

  bool IsChecked(int id) override { return (*this)[id].checked; }
  void SetChecked(int id, bool checked) override { (*this)[id].checked = checked; }
  void SetEnabled(int id, bool enabled) override { (*this)[id].enabled = enabled; }
  // Copies at most capacity - 1 bytes and adds the NUL, so capacity must be at least 1. With
  // capacity 9, a text of ten characters comes back as its first eight.
  void GetText(int id, char* buffer, std::uint32_t capacity) override {
    const std::string& text = (*this)[id].text;
    const std::size_t n = std::min<std::size_t>(text.size(), capacity - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
  }
  // Text set by the program is stored whole, whatever maxLength says; the limit applies to typed
  // keys alone.
  void SetText(int id, const char* text) override { (*this)[id].text = text; }
  void SetWideText(int id, const char16_t* text) override {
    std::string narrow;
    for (; *text != 0; ++text) narrow += static_cast<char>(*text);  // the tests use ASCII paths
    (*this)[id].text = narrow;
  }
  void SetMaxTextLength(int id, std::uint32_t characters) override { (*this)[id].maxLength = characters; }

  // The user's keystrokes in an edit box: refused past its limit, as the OS does.
  void Type(int id, const std::string& keys) {
    Control& c = (*this)[id];
    for (char key : keys) {
      // A refused key is dropped and the loop goes on: with a limit of 8, "abcdefghij" leaves
      // "abcdefgh".
      if (c.maxLength != 0 && c.text.size() >= c.maxLength) continue;
      c.text += key;
    }
  }

 private:
  std::map<int, Control> controls_;
};

// A dialog as it opens with the settings o, and the user's actions on it.
class Form {
 public:
  // Follows the order of a real opening: the controls must hold the settings before UpdateState
  // works out the message and the enabled states from them. The settings are copied, so a
  // temporary will do, but the product is kept by reference and must outlive the form.
  Form(const Settings& opened, const DialogProduct& product = kKavro) : opened_(opened), product_(product) {
    ShowSettings(controls, product_, opened_, u"/plugins/Kavro.cfg");
    UpdateState(controls, product_, opened_);
  }
  // A click on a check box or radio button, as the OS turns it into a command.
  void Click(int id) {
    // A check box flips by itself before the command arrives. The numbering buttons 1011 to 1013
    // are left alone, so HandleCommand has to check the clicked one and clear the other two. A
    // disabled control can be clicked too, as nothing here looks at enabled.
    if (id < 1011 || id > 1013) controls[id].checked = !controls[id].checked;
    // 0 means the dialog stays open; any other result would end it.
    EXPECT_EQ(HandleCommand(controls, product_, opened_, id), 0);
  }
  void Type(int id, const std::string& keys) {
    // One command follows each key, so the message is worked out after every keystroke. A key
    // refused by the limit sends its command as well.
    for (char key : keys) {
      controls.Type(id, std::string(1, key));
      EXPECT_EQ(HandleCommand(controls, product_, opened_, id), 0);
    }
  }
  void Backspace(int id) {
    // The box must hold at least one character, as pop_back on an empty string is undefined.
    controls[id].text.pop_back();
    EXPECT_EQ(HandleCommand(controls, product_, opened_, id), 0);
  }
  // Control 1003 holds the restart message; an empty text means that nothing changed which the
  // listing would show.
  bool AsksForRestart() { return !controls[1003].text.empty(); }
  // The opened settings go in as well, because some values do not come from the controls, such as
  // ShowDeletedFiles for Kavro.
  Settings Read() { return ReadControls(controls, product_, opened_); }

  FakeControls controls;

 private:
  Settings opened_;
  const DialogProduct& product_;
};

Settings Quorb() {
  Settings s;
  s.QuorbCompatible = true;
  return s;
}

// Most values differ from the defaults, so a control that ShowSettings forgot to fill would show
// up.
TEST(SettingsDialog, OpeningShowsTheSettingsTheLimitsAndNoMessage) {
  Settings s;
  s.QuorbCompatible = false;
  s.FileNameNumbering = 1;
  std::strcpy(s.FileNameNumberingSeparator, "-");
  s.SmartLenDetect = false;
  s.ExtendedExtension = true;
  s.DetectHobeta = false;
  s.ExtractHobeta = false;
  s.ShowDeletedFiles = true;
  s.AutoJoinLargeFiles = false;
  std::strcpy(s.AutojoinedFilePrefix, "big_");
  Form form(s, kPelmo);
  FakeControls& c = form.controls;
  EXPECT_EQ(c[1002].text, "/plugins/Kavro.cfg");
  EXPECT_FALSE(c[1017].checked);
  EXPECT_FALSE(c[1011].checked);
  EXPECT_TRUE(c[1012].checked);
  EXPECT_FALSE(c[1013].checked);
  EXPECT_EQ(c[1016].text, "-");
  // The field has 9 bytes, so 8 characters leave room for the NUL.
  EXPECT_EQ(c[1016].maxLength, 8u);
  EXPECT_FALSE(c[1021].checked);
  EXPECT_TRUE(c[1022].checked);
  EXPECT_TRUE(c[1023].checked);
  EXPECT_FALSE(c[1024].checked);
  EXPECT_FALSE(c[1025].checked);
  EXPECT_FALSE(c[1031].checked);
  EXPECT_EQ(c[1032].text, "big_");
  EXPECT_EQ(c[1032].maxLength, 8u);
  EXPECT_EQ(c[1003].text, "");
  EXPECT_TRUE(c[1].enabled);
  // Untouched, the controls read back exactly what was shown.
  EXPECT_TRUE(form.Read() == s);
}

// Buttons exist for 0, 1 and 2. With 3 none is checked, and reading back with none checked gives
// 0, so the opened value does not survive a round trip.
TEST(SettingsDialog, ANumberingOutsideTheButtonsChecksNone) {
  Settings s;
  s.FileNameNumbering = 3;
  Form form(s);
  for (int id : {1011, 1012, 1013}) EXPECT_FALSE(form.controls[id].checked) << id;
  EXPECT_EQ(form.Read().FileNameNumbering, 0u);
}

TEST(SettingsDialog, AboutTextNamesProductVersionAndDateAndInventsNoAddress) {
  char text[256];
  AboutText(kPelmo, text, sizeof text);
  const std::string about = text;
  // rfind with position 0 can match at the very start alone, which makes this a test of how the
  // text begins.
  EXPECT_EQ(about.rfind("\nPelmo " WCX_VERSION " (" WCX_RELEASE_DATE ")\n\n", 0), 0u) << about;
  // Three credit lines follow.
  EXPECT_EQ(std::count(about.begin(), about.end(), '\n'), 5) << about;
  for (const char* address : {"@", "http", "www."}) EXPECT_EQ(about.find(address), std::string::npos) << about;
  // It points to the text that comes in the package of this platform.
#if defined(_WIN32)
  EXPECT_NE(about.find("(see README.txt)\nREADME.txt comes with the plug-in"), std::string::npos) << about;
#else
  EXPECT_NE(about.find("(see INSTALL.txt)\nINSTALL.txt comes with the plug-in"), std::string::npos) << about;
#endif
  // A short buffer gets a cut, terminated text.
  AboutText(kPelmo, text, 8);
  // Seven characters fit beside the NUL: the line break, the five letters of the name and the
  // space.
  EXPECT_STREQ(text, "\nPelmo ");
}

// Total Commander reads the settings once, when it loads the plug-in; Double Commander at every
// opening of an archive, so there the message asks for no restart.
TEST(SettingsDialog, RestartMessageNamesTheProductAndFitsTheHost) {
#if defined(_WIN32)
  const char* const kavroText =
      "\nPlease restart all instances of Total Commander to fully apply new Kavro settings!";
  const char* const pelmoText =
      "\nPlease restart all instances of Total Commander to fully apply new Pelmo settings!";
#else
  const char* const kavroText =
      "\nNew Kavro settings apply from the next opening of an archive: leave an archive open in Double "
      "Commander and enter it again to see them.";
  const char* const pelmoText =
      "\nNew Pelmo settings apply from the next opening of an archive: leave an archive open in Double "
      "Commander and enter it again to see them.";
#endif
  Form kavro{Settings{}};
  kavro.Click(1022);
  EXPECT_EQ(kavro.controls[1003].text, kavroText);
  Form pelmo(Settings{}, kPelmo);
  pelmo.Click(1022);
  EXPECT_EQ(pelmo.controls[1003].text, pelmoText);
  // The whole message fits the buffer the dialog gives it.
  char cut[kRestartMessageCapacity];
  RestartMessage(kPelmo, cut, sizeof cut);
  // Strictly less than the capacity minus 1 leaves at least one byte spare, so a message that was
  // cut to fill the buffer exactly cannot pass as a whole one.
  EXPECT_LT(std::strlen(pelmoText), sizeof cut - 1);
  EXPECT_STREQ(cut, pelmoText);
}

// Enabled states: numbering buttons, "Extract hobeta", "Smart file length detection", "Enable".
struct Enabled {
  // Table rows fill these by position, so the order matters: numbering is 1011 to 1013, extract
  // 1025, smart 1021 and join 1031.
  bool numbering, extract, smart, join;
};

// One row: open the dialog with these settings, click the ids in order, then compare the message
// and the enabled states once at the end.
struct DecisionCase {
  const char* name;
  Settings opened;
  std::vector<int> clicks;
  bool restart;
  Enabled enabled;
};

Settings ExtractingHobeta() {
  Settings s;
  s.ExtractHobeta = true;
  return s;
}

class SettingsDialogDecisions : public testing::TestWithParam<DecisionCase> {};

TEST_P(SettingsDialogDecisions, MessageAndEnabledStatesFollowTheControls) {
  const DecisionCase& c = GetParam();
  Form form(c.opened);
  for (int id : c.clicks) form.Click(id);
  EXPECT_EQ(form.AsksForRestart(), c.restart);
  FakeControls& k = form.controls;
  for (int id : {1011, 1012, 1013}) EXPECT_EQ(k[id].enabled, c.enabled.numbering) << id;
  EXPECT_EQ(k[1025].enabled, c.enabled.extract);
  EXPECT_EQ(k[1021].enabled, c.enabled.smart);
  EXPECT_EQ(k[1031].enabled, c.enabled.join);
  // OK stays enabled whatever was clicked.
  EXPECT_TRUE(k[1].enabled);
}

const Enabled kAllEnabled = {true, true, true, true};

// The message depends on the difference from the opened settings, not on the number of clicks:
// 1017 clicked twice leaves none. Quorb disables the numbering buttons and "Extract hobeta", and
// changes to those then ask for nothing. Extracting hobeta disables the smart length and joining
// boxes, but not under Quorb, where both stay enabled and count. So turning Quorb on while
// extracting gives {false, false, true, true}. Row names become part of the test names and must be
// unique, made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsDialogDecisions,
    testing::Values(
        DecisionCase{"Untouched", Settings{}, {}, false, kAllEnabled},
        DecisionCase{"QuorbOn", Settings{}, {1017}, true, {false, false, true, true}},
        DecisionCase{"QuorbOnAndOffAgain", Settings{}, {1017, 1017}, false, kAllEnabled},
        DecisionCase{"QuorbOffFromQuorb", Quorb(), {1017}, true, kAllEnabled},
        DecisionCase{"ExtractHobetaOn", Settings{}, {1025}, true, {true, true, false, false}},
        DecisionCase{"ExtractHobetaUnderQuorbChangesNoListing", Quorb(), {1025}, false, {false, false, true, true}},
        DecisionCase{"QuorbOnWhileExtractingHobeta", ExtractingHobeta(), {1017}, true, {false, false, true, true}},
        DecisionCase{"DetectHobetaOff", Settings{}, {1024}, false, kAllEnabled},
        DecisionCase{"DetectHobetaOffAndOn", Settings{}, {1024, 1024}, false, kAllEnabled},
        DecisionCase{"DetectHobetaUnderQuorb", Quorb(), {1024}, false, {false, false, true, true}},
        DecisionCase{"SmartLengthOff", Settings{}, {1021}, true, kAllEnabled},
        DecisionCase{"SmartLengthOffWhileExtractingHobeta", ExtractingHobeta(), {1021}, false, {true, true, false, false}},
        DecisionCase{"JoiningOff", Settings{}, {1031}, true, kAllEnabled},
        DecisionCase{"JoiningOffWhileExtractingHobeta", ExtractingHobeta(), {1031}, false, {true, true, false, false}},
        DecisionCase{"ExtendedExtension", Settings{}, {1022}, true, kAllEnabled},
        DecisionCase{"NumberingHex", Settings{}, {1012}, true, kAllEnabled},
        DecisionCase{"NumberingBackToDec", Settings{}, {1011, 1013}, false, kAllEnabled},
        DecisionCase{"NumberingUnderQuorb", Quorb(), {1011}, false, {false, false, true, true}},
        DecisionCase{"KavroIgnoresShowDeleted", Settings{}, {1023}, false, kAllEnabled},
        DecisionCase{"StaticControl", Settings{}, {1001}, false, kAllEnabled}),
    [](const testing::TestParamInfo<DecisionCase>& info) { return std::string(info.param.name); });

// Starts from the default 2, shown by 1013; the click on 1012 must move the mark and read back as
// 1.
TEST(SettingsDialog, ANumberingButtonUnchecksTheOthers) {
  Form form{Settings{}};
  form.Click(1012);
  EXPECT_FALSE(form.controls[1011].checked);
  EXPECT_TRUE(form.controls[1012].checked);
  EXPECT_FALSE(form.controls[1013].checked);
  EXPECT_EQ(form.Read().FileNameNumbering, 1u);
}

TEST(SettingsDialog, DisabledBoxesKeepTheirCheckMarksAndAreRead) {
  Form form{Settings{}};
  form.Click(1025);
  // An assertion that stops the test, since the checks below mean something for a disabled box
  // alone.
  ASSERT_FALSE(form.controls[1021].enabled);
  EXPECT_TRUE(form.controls[1021].checked);
  EXPECT_TRUE(form.controls[1031].checked);
  // Disabling greys a box without changing its value, so the user's choice is still there when
  // "Extract hobeta" is turned off again.
  const Settings read = form.Read();
  EXPECT_TRUE(read.ExtractHobeta);
  EXPECT_TRUE(read.SmartLenDetect);
  EXPECT_TRUE(read.AutoJoinLargeFiles);
}

TEST(SettingsDialog, EveryPrefixKeystrokeUpdatesTheMessage) {
  Form form{Settings{}};  // prefix "  "
  // The text goes from two spaces to "  x", back to two spaces, down to one, and to two again. The
  // message must appear and vanish each time, as the comparison is with the opened prefix.
  form.Type(1032, "x");
  EXPECT_TRUE(form.AsksForRestart());
  form.Backspace(1032);
  EXPECT_FALSE(form.AsksForRestart());
  form.Backspace(1032);
  EXPECT_TRUE(form.AsksForRestart());
  form.Type(1032, " ");
  EXPECT_FALSE(form.AsksForRestart());
}

TEST(SettingsDialog, ThePrefixTakesEightCharacters) {
  Form form{Settings{}};
  // Emptied directly, without a command, so that all eight places are free; the limit set by
  // ShowSettings then refuses "i" and "j".
  form.controls[1032].text.clear();
  form.Type(1032, "abcdefghij");
  EXPECT_EQ(form.controls[1032].text, "abcdefgh");
  EXPECT_STREQ(form.Read().AutojoinedFilePrefix, "abcdefgh");
}

TEST(SettingsDialog, TheSeparatorIsReadBackAsShown) {
  Settings s;
  // Eight characters and the NUL fill the 9-byte field completely, the longest text it can hold.
  std::strcpy(s.FileNameNumberingSeparator, "12345678");
  Form form(s);
  EXPECT_EQ(form.controls[1016].text, "12345678");
  EXPECT_STREQ(form.Read().FileNameNumberingSeparator, "12345678");
  EXPECT_FALSE(form.AsksForRestart());
}

TEST(SettingsDialog, KavroKeepsTheFilesShowDeletedFilesPelmoFollowsItsBox) {
  for (bool fileValue : {false, true}) {
    Settings s;
    s.ShowDeletedFiles = fileValue;
    Form kavro(s, kKavro);
    // Set by hand to disagree with the opened value: the result must come from the settings, not
    // from the box.
    kavro.controls[1023].checked = !fileValue;
    EXPECT_EQ(HandleCommand(kavro.controls, kKavro, s, 1023), 0);
    EXPECT_EQ(kavro.Read().ShowDeletedFiles, fileValue);
    EXPECT_FALSE(kavro.AsksForRestart());

    Form pelmo(s, kPelmo);
    pelmo.Click(1023);
    EXPECT_EQ(pelmo.Read().ShowDeletedFiles, !fileValue);
    EXPECT_TRUE(pelmo.AsksForRestart());
  }
}

TEST(SettingsDialog, OkAndCancelEndTheDialogOtherIdsDoNot) {
  Settings s;
  FakeControls controls;
  ShowSettings(controls, kKavro, s, u"");
  EXPECT_EQ(HandleCommand(controls, kKavro, s, 1), 1);
  EXPECT_EQ(HandleCommand(controls, kKavro, s, 2), 2);
  // 1014, 1026 and 1033 are not among the fake's controls, so besides returning 0, HandleCommand
  // must not touch a control for them.
  for (int id : {0, 3, 1001, 1002, 1003, 1014, 1026, 1033, 65535}) {
    EXPECT_EQ(HandleCommand(controls, kKavro, s, id), 0) << id;
  }
}

// Listing options, compared as the listing sees them.
TEST(SettingsDialog, ListingOptionsDifferOnlyWhereTheListingChanges) {
  const Settings base;
  EXPECT_FALSE(ListingOptionsDiffer(base, base));
  Settings detect = base;
  // Detection alone does not change a listing, so flipping it must not count as a difference.
  detect.DetectHobeta = !detect.DetectHobeta;
  EXPECT_FALSE(ListingOptionsDiffer(detect, base));
  // Only the text counts, not what follows its NUL.
  Settings tail = base;
  // The default prefix ends at index 2 and the default separator at index 4, so both changed bytes
  // lie behind the NUL.
  tail.AutojoinedFilePrefix[5] = 'x';
  tail.FileNameNumberingSeparator[7] = 'y';
  EXPECT_FALSE(ListingOptionsDiffer(tail, base));
  Settings separator = base;
  separator.FileNameNumberingSeparator[0] = '~';
  EXPECT_TRUE(ListingOptionsDiffer(separator, base));
  // Both sides mask with their own Quorb and Extract hobeta flags.
  Settings quorbA = Quorb(), quorbB = Quorb();
  quorbA.FileNameNumbering = 0;
  quorbB.FileNameNumbering = 2;
  // Under Quorb, numbering and "Extract hobeta" are masked out, so 0 against 2 and false against
  // true do not count. As the extract flag is masked, it does not hide the smart length either,
  // and that difference is the one found.
  quorbB.ExtractHobeta = true;
  quorbB.SmartLenDetect = !quorbA.SmartLenDetect;
  EXPECT_TRUE(ListingOptionsDiffer(quorbA, quorbB));  // the smart length counts under Quorb
  quorbB.SmartLenDetect = quorbA.SmartLenDetect;
  EXPECT_FALSE(ListingOptionsDiffer(quorbA, quorbB));
}

// Without a dialog template (this test program has none; on Linux the OS has no dialogs) the
// settings and the settings file stay as they are.
TEST_F(SettingsTest, ConfigurePackerWithoutADialogChangesNothing) {
  StartUpHere();
  Settings before = GetSettings();
  ShowConfigDialog(plat::kNoHandle, plat::kNoHandle);
  EXPECT_TRUE(GetSettings() == before);
  // No file may appear, which shows that nothing was saved, not even unchanged values.
  EXPECT_FALSE(testing_support::FileExists(SettingsFile()));
}

}  // namespace WCX_UNITY_ID
}  // namespace
}  // namespace settings_test
