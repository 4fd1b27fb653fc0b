// The settings dialog under Double Commander, against a fake host that reads the form text,
// keeps the state of its items, answers SendDlgMsg and reports events to the dialog procedure
// as the real host does: a changed check box or edit reports DN_CHANGE, a clicked button or a
// new selection in a radio group DN_CLICK, and only where the form wires the event.
#if !defined(_WIN32)

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "host/extension_record.h"
#include "settings/host_dialog.h"
#include "settings/host_settings_dialog.h"
#include "settings/settings_form.h"
#include "tests/settings/settings_test_support.h"

namespace settings_test {
namespace {
namespace WCX_UNITY_ID {

using testing_support::FileExists;
using testing_support::ReadFile;

// State of one control. Parse fills it from the form text, then messages from the dialog procedure
// and the user's actions change it.
struct FakeItem {
  std::string kind;  // the form's class name
  std::string parent;
  std::string caption;
  // Parse never sets this from the form, so a box that shows as checked was checked by the
  // procedure or the user.
  bool checked = false;
  bool enabled = true;
  bool visible = true;
  std::string text;
  // Only Type applies the limit. Text that the procedure sets with DM_SETTEXT is kept whole, so a
  // test sees exactly what was sent.
  std::uint32_t maxLength = 0;  // 0: no limit
  std::vector<std::string> listItems;  // a radio group's buttons
  // No button is selected at first, so even selecting button 0 counts as a change and reports a
  // click where the form wires one.
  std::intptr_t itemIndex = -1;
  bool onChange = false;
  bool onClick = false;
  int modalResult = 0;
  bool readOnly = false;
  bool tabStop = true;
  std::string color;  // empty: the control's own (an edit's or a memo's is white)

  // What the user sees of the text. The real host's labels drop empty lines, a leading line
  // break among them; memos and edits show the text as it is.
  std::string Shown() const {
    if (kind != "TLabel") return text;
    std::string shown;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      // For a label "\nA\n\nB" becomes "A\nB", so a text that relies on empty lines shows the loss
      // here.
      if (line.empty()) continue;
      if (!shown.empty()) shown += '\n';
      shown += line;
    }
    return shown;
  }
};

// One dialog of the fake host.
class FakeHost {
 public:
  // What the user does while the dialog is open; returns the modal result it ends with.
  using User = std::function<int(FakeHost&)>;

  // The host calls are plain function pointers without a context argument, so they find their
  // dialog through this pointer. It allows one live fake host at a time, which must exist before
  // the dialog is run.
  static FakeHost* current;

  explicit FakeHost(User user) : user_(std::move(user)) { current = this; }
  ~FakeHost() { current = nullptr; }

  // Runs the whole dialog inside one call: reads the form, lets the procedure initialise the
  // controls, plays the user, then turns the modal result into the return value.
  static std::int32_t DialogBoxLfm(std::intptr_t lfmText, unsigned long lfmBytes, WcxDlgProc proc) {
    FakeHost& host = *current;
    ++host.shown;
    host.form.assign(reinterpret_cast<const char*>(lfmText), lfmBytes);
    // A length that also counted the terminating zero would make the string one longer than strlen
    // finds.
    EXPECT_EQ(host.form.size(), std::strlen(host.form.c_str())) << "the length covers the text only";
    host.Parse();
    host.proc_ = proc;
    // Must come before the init event, because the procedure fills the controls from within it and
    // SendDlgMsg fails the test for messages to a dialog that is not open.
    host.open_ = true;
    proc(kDialog, nullptr, kDnInitDialog, 0, 0);
    host.result = host.user_(host);
    host.open_ = false;
    // Only OK's modal result 1 gives 1. Cancel's 2 and anything else the user function returns
    // give 0.
    return host.result == 1 ? 1 : 0;
  }

  // The procedure's way to read and change the controls. A message to the form itself, to an
  // unknown item or of an unknown kind fails the test instead of being ignored, so a misspelt name
  // cannot pass unnoticed.
  static std::intptr_t SendDlgMsg(std::uintptr_t dialog, const char* name, std::intptr_t message,
                                  std::intptr_t wParam, std::intptr_t /*lParam*/) {
    FakeHost& host = *current;
    EXPECT_TRUE(host.open_) << "a message after the dialog closed";
    EXPECT_EQ(dialog, kDialog);
    if (name == nullptr) {
      ADD_FAILURE() << "message " << message << " to the form itself";
      return 0;
    }
    auto found = host.items.find(name);
    if (found == host.items.end()) {
      ADD_FAILURE() << "message " << message << " to \"" << name << "\", which the form lacks";
      return 0;
    }
    FakeItem& item = found->second;
    switch (message) {
      case kDmGetCheck:
        return item.checked ? 1 : 0;
      case kDmSetCheck:
        // Goes through Check, so a box changed by the procedure reports DN_CHANGE too and
        // re-enters the procedure before this message returns.
        host.Check(name, wParam != 0);
        return 0;
      case kDmEnable: {
        const bool was = item.enabled;
        // A wParam of -1 only asks for the state. In both cases the answer is the state from
        // before the message.
        if (wParam != -1) item.enabled = wParam != 0;
        return was ? 1 : 0;
      }
      case kDmGetText:
        // Points into the item's own string, so it holds only until that item's text is next
        // changed.
        return reinterpret_cast<std::intptr_t>(item.text.c_str());
      case kDmSetText:
        host.SetText(name, reinterpret_cast<const char*>(wParam));
        return 0;
      case kDmSetMaxTextLength:
        item.maxLength = static_cast<std::uint32_t>(wParam);
        return 0;
      case kDmListGetItemIndex:
        EXPECT_EQ(item.kind, "TRadioGroup") << name;
        return item.itemIndex;
      case kDmListSetItemIndex:
        EXPECT_EQ(item.kind, "TRadioGroup") << name;
        // Only the upper end is checked, which leaves -1 free to clear the selection.
        EXPECT_LT(wParam, static_cast<std::intptr_t>(item.listItems.size())) << name;
        host.Select(name, wParam);
        return 0;
      default:
        ADD_FAILURE() << "unexpected message " << message << " to " << name;
        return 0;
    }
  }

  // --- the user ---
  // A click on a check box, a radio button or a button; returns the button's modal result.
  int Click(const std::string& name) {
    FakeItem& item = items.at(name);
    EXPECT_TRUE(item.enabled && item.visible) << name << " cannot be clicked";
    if (item.kind == "TCheckBox") {
      // Reports through the same path as DM_SETCHECK, with the state already changed when the
      // procedure hears of it.
      Check(name, !item.checked);
    } else if (item.kind == "TButton") {
      // The procedure hears of the click while the dialog is still open and can still read the
      // controls. The modal result takes effect only when the user function returns it, so a test
      // writes "return h.Click("OK")".
      if (item.onClick) proc_(kDialog, name.c_str(), kDnClick, 0, 0);
      return item.modalResult;
    } else {
      ADD_FAILURE() << name << " is a " << item.kind;
    }
    return 0;
  }
  // A click on the button of a radio group.
  void Pick(const std::string& name, std::intptr_t index) {
    FakeItem& item = items.at(name);
    EXPECT_TRUE(item.enabled && item.visible) << name << " cannot be clicked";
    ASSERT_LT(index, static_cast<std::intptr_t>(item.listItems.size()));
    Select(name, index);
  }
  // Replaces the whole text, as if the user had cleared the field first. A read-only field keeps
  // its text and reports nothing.
  void Type(const std::string& name, const std::string& text) {
    FakeItem& item = items.at(name);
    EXPECT_TRUE(item.enabled) << name;
    if (item.readOnly) return;
    std::string kept = text;
    // With a limit of 8, "JOINED-PREFIX" is kept as "JOINED-P".
    if (item.maxLength != 0 && kept.size() > item.maxLength) kept.resize(item.maxLength);
    SetText(name, kept.c_str());
  }

  // An unknown name throws instead of adding an empty item, which would hide a control missing
  // from the form.
  const FakeItem& operator[](const std::string& name) const { return items.at(name); }

  // A made-up handle. The procedure receives it with each event, and SendDlgMsg expects the same
  // value back.
  static constexpr std::uintptr_t kDialog = 0x5EED;
  std::string form;
  std::map<std::string, FakeItem> items;
  int shown = 0;
  int result = 0;

 private:
  // What the form reader makes of the text: items, their parents, captions, wiring.
  void Parse() {
    items.clear();
    std::istringstream lines(form);
    std::string line;
    // Names of the objects not yet closed by "end", outermost first. The last one owns the
    // property lines being read and is the parent of an object that starts next.
    std::vector<std::string> open;
    bool inList = false;
    while (std::getline(lines, line)) {
      const std::string trimmed = Trim(line);
      if (inList) {
        if (trimmed == ")") {
          inList = false;
        } else {
          // Each string stands on its own line in quotes, which are cut off: 'Hex' becomes Hex.
          // The list ends at a line that holds nothing but the closing bracket.
          items[open.back()].listItems.push_back(trimmed.substr(1, trimmed.size() - 2));
        }
        continue;
      }
      if (trimmed.rfind("object ", 0) == 0) {
        const auto colon = trimmed.find(':');
        // The name starts behind the 7 characters of "object ". In "object OK: TButton" the colon
        // is at 9, so 9 - 7 = 2 characters give OK, and the rest is the class.
        const std::string name = trimmed.substr(7, colon - 7);
        FakeItem item;
        item.kind = Trim(trimmed.substr(colon + 1));
        item.parent = open.empty() ? "" : open.back();
        EXPECT_EQ(items.count(name), 0u) << "two items named " << name;
        // The outermost object is the form itself. It goes on the stack as a parent but not among
        // the items, so a message that names it counts as one to a missing item.
        if (!open.empty()) items[name] = item;
        open.push_back(name);
      } else if (trimmed == "end") {
        ASSERT_FALSE(open.empty());
        open.pop_back();
      } else if (!open.empty() && open.size() > 1) {
        FakeItem& item = items[open.back()];
        const auto eq = trimmed.find(" = ");
        ASSERT_NE(eq, std::string::npos) << trimmed;
        const std::string key = trimmed.substr(0, eq);
        const std::string value = trimmed.substr(eq + 3);
        if (key == "Caption") item.caption = value.substr(1, value.size() - 2);
        if (key == "Visible") item.visible = value == "True";
        // Only the presence of the handler matters, not its name: an event the form does not wire
        // is never reported to the procedure.
        if (key == "OnChange") item.onChange = true;
        if (key == "OnClick") item.onClick = true;
        if (key == "ModalResult") item.modalResult = std::stoi(value);
        if (key == "MaxLength") item.maxLength = static_cast<std::uint32_t>(std::stoul(value));
        if (key == "ReadOnly") item.readOnly = value == "True";
        if (key == "TabStop") item.tabStop = value == "True";
        if (key == "Color") item.color = value;
        // The strings follow on the next lines, so the loop changes to reading list entries until
        // the closing bracket.
        if (key == "Items.Strings") inList = true;
      }
    }
    EXPECT_TRUE(open.empty()) << "unbalanced form text";
  }

  void Check(const std::string& name, bool checked) {
    FakeItem& item = items.at(name);
    // Setting a box to the state it already has is silent. This also ends the recursion when the
    // procedure sets a box again while handling that box's change.
    if (item.checked == checked) return;
    item.checked = checked;
    if (item.onChange) proc_(kDialog, name.c_str(), kDnChange, checked ? 1 : 0, 0);
  }

  // A radio group reports a click whenever its selection changes, by the user or not.
  void Select(const std::string& name, std::intptr_t index) {
    FakeItem& item = items.at(name);
    if (item.itemIndex == index) return;
    item.itemIndex = index;
    if (item.onClick) proc_(kDialog, name.c_str(), kDnClick, 0, 0);
  }

  // Unlike Check and Select it reports a change even when the text stays the same. The event
  // carries the new text, which is already stored in the item.
  void SetText(const std::string& name, const char* text) {
    FakeItem& item = items.at(name);
    item.text = text;
    if (item.onChange) {
      proc_(kDialog, name.c_str(), kDnChange, reinterpret_cast<std::intptr_t>(item.text.c_str()), 0);
    }
  }

  User user_;
  WcxDlgProc proc_ = nullptr;
  bool open_ = false;
};

FakeHost* FakeHost::current = nullptr;

// The second value is readsShowDeletedFiles: Kavro has no use for that setting and its box stays
// hidden, Pelmo shows it.
const DialogProduct kKavro{"Kavro", false};
const DialogProduct kPelmo{"Pelmo", true};
// The leading line break is part of the expected text: it leaves an empty first line in the
// message memo.
const char kRestart[] =
    "\nNew Kavro settings apply from the next opening of an archive: leave an archive open in Double "
    "Commander and enter it again to see them.";

// Routes the plug-in's host calls to FakeHost for each test, on top of the settings directory and
// start-up helpers of SettingsTest.
class HostSettingsDialogTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    HostDialogCalls calls;
    calls.dialogBoxLfm = &FakeHost::DialogBoxLfm;
    calls.sendDlgMsg = &FakeHost::SendDlgMsg;
    SetHostDialogCalls(calls);
  }
  void TearDown() override {
    // The calls and the message box live outside the fixture object, so they are cleared here,
    // including what a test installed itself, or the next test would inherit them.
    SetHostDialogCalls(HostDialogCalls{});
    plat::SetHostMessageBox(nullptr);
    SettingsTest::TearDown();
  }

  // Runs the dialog with the user's actions; the snapshot of the items when the user starts.
  FakeHost Run(const DialogProduct& product, FakeHost::User user) {
    // Its constructor sets FakeHost::current, which DialogBoxLfm reads, so it has to come before
    // the dialog is run.
    FakeHost host(std::move(user));
    EXPECT_TRUE(RunHostSettingsDialog(product));
    EXPECT_EQ(host.shown, 1);
    return host;
  }
};

// The whole form: every control of the dialog, under the name the procedure sends to, with its
// caption and its wiring.
TEST_F(HostSettingsDialogTest, TheFormHasEveryControlWithItsCaptionAndItsEvents) {
  struct Expected {
    int id;
    const char* kind;
    const char* caption;
    // True when the form wires OnChange or OnClick, whichever suits the class: check boxes and
    // edits report changes, buttons and radio groups clicks.
    bool reportsChanges;
  };
  // The three numbering ids all expect a radio group without a caption, because None, Hex and Dec
  // are its list strings here and not controls of their own.
  const Expected expected[] = {
      {kControlOk, "TButton", "OK", true},
      {kControlCancel, "TButton", "Cancel", true},
      {kControlAbout, "TMemo", "", false},
      {kControlSettingsPath, "TEdit", "", false},
      {kControlMessage, "TMemo", "", false},
      {kControlNumberingNone, "TRadioGroup", "", true},
      {kControlNumberingHex, "TRadioGroup", "", true},
      {kControlNumberingDec, "TRadioGroup", "", true},
      {kControlSeparator, "TEdit", "", false},
      {kControlQuorbCompatible, "TCheckBox", "Quorb compatible", true},
      {kControlSmartLenDetect, "TCheckBox", "Smart file length detection", true},
      {kControlExtendedExtension, "TCheckBox", "3-symbol extension support", true},
      {kControlShowDeletedFiles, "TCheckBox", "Show deleted files", true},
      {kControlDetectHobeta, "TCheckBox", "Detect hobeta", true},
      {kControlExtractHobeta, "TCheckBox", "Extract hobeta", true},
      {kControlAutoJoinLargeFiles, "TCheckBox", "Enable", true},
      {kControlJoinedPrefix, "TEdit", "", true},
  };
  // The user leaves at once with Cancel's result, so the form is examined without anything being
  // saved.
  FakeHost host = Run(kKavro, [](FakeHost&) { return 2; });
  EXPECT_NE(host.form.find("object DialogBox: TDialogBox"), std::string::npos);
  EXPECT_NE(host.form.find("Caption = 'Kavro options'"), std::string::npos);
  EXPECT_NE(host.form.find("OnShow = DialogBoxShow"), std::string::npos);
  for (const Expected& e : expected) {
    const char* name = SettingsItemName(e.id);
    ASSERT_NE(name, nullptr) << e.id;
    SCOPED_TRACE(name);
    // Checked before host[name] is used, which would throw for a missing item.
    ASSERT_EQ(host.items.count(name), 1u);
    const FakeItem& item = host[name];
    EXPECT_EQ(item.kind, e.kind);
    EXPECT_EQ(item.caption, e.caption);
    EXPECT_EQ(item.onChange || item.onClick, e.reportsChanges);
  }
  EXPECT_EQ(host["NumberingButtons"].listItems, (std::vector<std::string>{"None", "Hex", "Dec"}));
  EXPECT_EQ(host["OK"].modalResult, 1);
  EXPECT_EQ(host["Cancel"].modalResult, 2);
  // The groups and labels of the Windows dialog.
  for (const char* caption : {"File naming", "Numbering", "Miscellaneous",
                              "Extra-large (>65280 bytes) files support", "Config file path:",
                              "Separator:", "Joined file prefix:"}) {
    EXPECT_NE(host.form.find(std::string("Caption = '") + caption + "'"), std::string::npos) << caption;
  }
  // The message line is bold, as on Windows.
  EXPECT_NE(host.form.find("Font.Style = [fsBold]"), std::string::npos);
}

// What Double Commander shows: the about text and the message line with every line break, the
// message worded for this host, and the fields the user cannot change looking and acting so.
TEST_F(HostSettingsDialogTest, TextsKeepTheirLineBreaksAndReadOnlyFieldsLookAndActReadOnly) {
  StartUpHere();
  for (const DialogProduct* product : {&kKavro, &kPelmo}) {
    SCOPED_TRACE(product->word);
    char about[256];
    AboutText(*product, about, sizeof about);
    const std::string word = product->word;
    Run(*product, [&](FakeHost& h) {
      // Shown drops empty lines for a label, so this holds only while the about text sits in a
      // control that keeps them.
      EXPECT_EQ(h["About"].Shown(), about);
      EXPECT_EQ(h["About"].Shown().rfind("\n" + word + " ", 0), 0u) << "a leading empty line";
      EXPECT_NE(h["About"].Shown().find(")\n\n"), std::string::npos) << "an empty line after the version";
      EXPECT_EQ(h["Message"].Shown(), "");
      // Makes the box differ from the settings in force, which is what brings up the message.
      h.Click("ExtendedExtension");
      const std::string message = h["Message"].Shown();
      EXPECT_EQ(message,
                "\nNew " + word +
                    " settings apply from the next opening of an archive: leave an archive open in Double "
                    "Commander and enter it again to see them.");
      EXPECT_EQ(message.find("Total Commander"), std::string::npos);
      EXPECT_EQ(message.find("restart"), std::string::npos);

      // Shown only, never typed into, and drawn in the form's colour rather than an edit's white.
      for (const char* name : {"About", "SettingsPath", "Separator", "Message"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(h[name].readOnly);
        EXPECT_FALSE(h[name].tabStop);
        EXPECT_TRUE(h[name].color == "clForm" || h[name].color == "clBtnFace") << h[name].color;
      }
      const std::string separator = h["Separator"].text;
      const std::string path = h["SettingsPath"].text;
      // Type leaves a read-only field alone, so unchanged texts below prove the form's ReadOnly
      // flags and not just the look.
      h.Type("Separator", "#");
      h.Type("SettingsPath", "/tmp/elsewhere.cfg");
      EXPECT_EQ(h["Separator"].text, separator);
      EXPECT_EQ(h["SettingsPath"].text, path);
      // The prefix stays the one field to type into.
      EXPECT_FALSE(h["JoinedPrefix"].readOnly);
      EXPECT_TRUE(h["JoinedPrefix"].color.empty());
      return 2;
    });
  }
}

TEST_F(HostSettingsDialogTest, ShowDeletedFilesIsPelmosOnly) {
  Settings s;
  s.ShowDeletedFiles = true;
  SetSettings(s, false);
  for (const DialogProduct* product : {&kKavro, &kPelmo}) {
    SCOPED_TRACE(product->word);
    FakeHost host = Run(*product, [&](FakeHost& h) {
      EXPECT_EQ(h["ShowDeletedFiles"].visible, product->readsShowDeletedFiles);
      // The setting starts as true, so this click clears it, and OK must store false for Pelmo.
      if (product->readsShowDeletedFiles) h.Click("ShowDeletedFiles");
      return h.Click("OK");
    });
    EXPECT_NE(host.form.find(std::string("Caption = '") + product->word + " options'"), std::string::npos);
    // Kavro keeps the value it had whatever its hidden box shows.
    EXPECT_EQ(GetSettings().ShowDeletedFiles, !product->readsShowDeletedFiles);
    // Pelmo's OK stores false and Kavro's keeps true, so each product starts again from the same
    // settings.
    SetSettings(s, false);
  }
}

// One set of settings to open the dialog with. The name becomes the end of the test's name, so it
// must be unique and hold only letters, digits or underscores.
struct InitialCase {
  const char* name;
  Settings settings;
};

class InitialStateTest : public HostSettingsDialogTest,
                         public ::testing::WithParamInterface<InitialCase> {};

TEST_P(InitialStateTest, TheControlsShowTheSettings) {
  const Settings& s = GetParam().settings;
  StartUpHere();
  // With false the settings are installed in memory only. The check after the dialog, that no file
  // exists, depends on this.
  SetSettings(s, false);
  FakeHost host = Run(kKavro, [&](FakeHost& h) {
    EXPECT_EQ(h["QuorbCompatible"].checked, s.QuorbCompatible);
    // The button order matches the stored value: 0 is None, 1 is Hex, 2 is Dec.
    EXPECT_EQ(h["NumberingButtons"].itemIndex, static_cast<std::intptr_t>(s.FileNameNumbering));
    EXPECT_EQ(h["Separator"].text, s.FileNameNumberingSeparator);
    EXPECT_EQ(h["Separator"].maxLength, 8u);
    EXPECT_EQ(h["SmartLenDetect"].checked, s.SmartLenDetect);
    EXPECT_EQ(h["ExtendedExtension"].checked, s.ExtendedExtension);
    EXPECT_EQ(h["DetectHobeta"].checked, s.DetectHobeta);
    EXPECT_EQ(h["ExtractHobeta"].checked, s.ExtractHobeta);
    EXPECT_EQ(h["ShowDeletedFiles"].checked, s.ShowDeletedFiles);
    EXPECT_EQ(h["AutoJoinLargeFiles"].checked, s.AutoJoinLargeFiles);
    EXPECT_EQ(h["JoinedPrefix"].text, s.AutojoinedFilePrefix);
    EXPECT_EQ(h["JoinedPrefix"].maxLength, 8u);
    EXPECT_EQ(h["SettingsPath"].text, plat::Utf16ToUtf8(CurrentPath()));
    EXPECT_NE(h["About"].text.find("\nKavro "), std::string::npos) << h["About"].text;
    EXPECT_EQ(h["Message"].text, "") << "nothing differs yet";
    // ExtractHobeta disables the two length-related boxes only while QuorbCompatible is off. With
    // both on, ExtractHobeta is itself disabled and no longer holds the others back.
    const bool extracts = s.ExtractHobeta && !s.QuorbCompatible;
    EXPECT_EQ(h["NumberingButtons"].enabled, !s.QuorbCompatible);
    EXPECT_EQ(h["ExtractHobeta"].enabled, !s.QuorbCompatible);
    EXPECT_EQ(h["SmartLenDetect"].enabled, !extracts);
    EXPECT_EQ(h["AutoJoinLargeFiles"].enabled, !extracts);
    EXPECT_TRUE(h["OK"].enabled);
    return 2;
  });
  EXPECT_FALSE(FileExists(SettingsFile())) << "Cancel writes nothing";
}

// Covers the case where SmartLenDetect and AutoJoinLargeFiles start disabled, since
// QuorbCompatible is off by default. It also starts the numbering at None instead of the default
// Dec.
Settings ExtractingHobeta() {
  Settings s;
  s.ExtractHobeta = true;
  s.FileNameNumbering = 0;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, InitialStateTest,
    ::testing::Values(InitialCase{"Defaults", Settings{}}, InitialCase{"Unusual", Unusual()},
                      InitialCase{"ExtractingHobeta", ExtractingHobeta()}),
    [](const ::testing::TestParamInfo<InitialCase>& info) { return std::string(info.param.name); });

TEST_F(HostSettingsDialogTest, QuorbCompatibleDisablesNumberingAndExtractHobetaAndAsksForARestart) {
  StartUpHere();
  Run(kKavro, [](FakeHost& h) {
    h.Click("QuorbCompatible");
    EXPECT_EQ(h["Message"].text, kRestart);
    for (const char* name : {"NumberingButtons", "ExtractHobeta"}) {
      EXPECT_FALSE(h[name].enabled) << name;
    }
    EXPECT_EQ(h["NumberingButtons"].itemIndex, 2) << "disabled buttons keep their selection";
    // A second click brings the box back to the stored setting, and the message must go: it
    // follows the difference from the settings in force, not the fact that something was clicked.
    h.Click("QuorbCompatible");
    EXPECT_EQ(h["Message"].text, "");
    for (const char* name : {"NumberingButtons", "ExtractHobeta"}) {
      EXPECT_TRUE(h[name].enabled) << name;
    }
    return 2;
  });
  EXPECT_EQ(GetSettings(), Settings{});
  EXPECT_FALSE(FileExists(SettingsFile()));
}

TEST_F(HostSettingsDialogTest, OkInstallsAndSavesWhatTheControlsShow) {
  StartUpHere();
  Run(kKavro, [](FakeHost& h) {
    h.Click("QuorbCompatible");
    h.Click("ExtendedExtension");
    h.Click("DetectHobeta");
    h.Type("JoinedPrefix", "JOINED-PREFIX");
    EXPECT_EQ(h["JoinedPrefix"].text, "JOINED-P");
    return h.Click("OK");
  });
  // Begins from the defaults, and each click above flips one of them: the first two boxes go on
  // and DetectHobeta goes off.
  Settings expected;
  expected.QuorbCompatible = true;
  expected.ExtendedExtension = true;
  expected.DetectHobeta = false;
  Fill(expected.AutojoinedFilePrefix, {'J', 'O', 'I', 'N', 'E', 'D', '-', 'P'});
  EXPECT_EQ(GetSettings(), expected);
  // Forgets the settings in memory and starts up again, so the second comparison can only be met
  // by what OK wrote to the file.
  ResetSettingsForTests();
  StartUpHere();
  EXPECT_EQ(GetSettings(), expected) << "the file holds the new settings";
}

TEST_F(HostSettingsDialogTest, ANumberingButtonIsReadBack) {
  StartUpHere();
  Run(kKavro, [](FakeHost& h) {
    // The default is Dec, index 2. Hex therefore brings up the message, returning to Dec clears
    // it, and None is what OK has to read back.
    h.Pick("NumberingButtons", 1);
    EXPECT_EQ(h["Message"].text, kRestart);
    h.Pick("NumberingButtons", 2);
    EXPECT_EQ(h["Message"].text, "");
    h.Pick("NumberingButtons", 0);
    return h.Click("OK");
  });
  EXPECT_EQ(GetSettings().FileNameNumbering, 0u);
}

TEST_F(HostSettingsDialogTest, OkWithoutChangesStillWritesTheFile) {
  StartUpHere();
  Run(kKavro, [](FakeHost& h) { return h.Click("OK"); });
  ASSERT_TRUE(FileExists(SettingsFile()));
  // One key for each of the ten settings, defaults included, so a user who edits the file by hand
  // finds them all.
  EXPECT_EQ(ParseIni(ReadFile(SettingsFile())).keys.size(), 10u);
  EXPECT_EQ(GetSettings(), Settings{});
}

TEST_F(HostSettingsDialogTest, CancelAndTheCloseBoxChangeNothing) {
  StartUpHere();
  WriteSection({"ExtendedExtension=1"});
  // The second start-up loads the line just written. ExtendedExtension is off by default, so a
  // dialog that fell back to the defaults would be noticed.
  StartUpHere();
  const testing_support::Bytes before = ReadFile(SettingsFile());
  const Settings settings = GetSettings();
  for (bool closeBox : {false, true}) {
    Run(kKavro, [&](FakeHost& h) {
      h.Click("QuorbCompatible");
      // Two boxes now differ from the settings, so a save by mistake would change both the
      // settings in memory and the file.
      h.Click("SmartLenDetect");
      // The close box and Esc end the dialog without any click.
      return closeBox ? 2 : h.Click("Cancel");
    });
    EXPECT_EQ(GetSettings(), settings);
    EXPECT_EQ(ReadFile(SettingsFile()), before);
  }
}

// Only a click on OK saves: a dialog that the host ends with OK's result without that click
// (the click never reached the plug-in) leaves the settings and their file as they were.
TEST_F(HostSettingsDialogTest, OkResultWithoutAClickOnOkChangesNothing) {
  StartUpHere();
  WriteSection({"ExtendedExtension=1", "FileNameNumbering=1"});
  StartUpHere();
  const testing_support::Bytes before = ReadFile(SettingsFile());
  const Settings settings = GetSettings();
  Run(kKavro, [](FakeHost& h) {
    h.Click("QuorbCompatible");
    // DialogBoxLfm then reports OK to the plug-in although no DN_CLICK was sent, so saving must
    // hang on the click and not on the returned result.
    return 1;
  });
  EXPECT_EQ(GetSettings(), settings);
  EXPECT_EQ(ReadFile(SettingsFile()), before);
}

TEST_F(HostSettingsDialogTest, WithoutTheHostsDialogCallsABoxTellsWhereTheSettingsAre) {
  StartUpHere();
  // Takes back the calls that SetUp installed, as under a host that offers no dialogs.
  SetHostDialogCalls(HostDialogCalls{});
  // False tells the caller that no dialog was shown and that the message box has to serve instead.
  EXPECT_FALSE(RunHostSettingsDialog(kKavro));
  plat::SetHostMessageBox(plat::CaptureCallback);
  plat::BeginBoxCapture();
  ShowSettingsFileBox(kKavro);
  plat::EndBoxCapture();
  const std::vector<plat::CapturedBox> boxes = plat::TakeCapturedBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Kavro options");
  EXPECT_EQ(boxes[0].flags, plat::kMbIconInformation);
  EXPECT_NE(boxes[0].text.find(plat::Utf16ToUtf8(CurrentPath())), std::string::npos) << boxes[0].text;
  EXPECT_NE(boxes[0].text.find("[Kavro]"), std::string::npos);
  for (const char* key : {"QuorbCompatible=", "FileNameNumbering=", "FileNameNumberingSeparator=",
                          "SmartLenDetect=", "ExtendedExtension=", "DetectHobeta=", "ExtractHobeta=",
                          "ShowDeletedFiles=", "AutoJoinLargeFiles=", "AutojoinedFilePrefix="}) {
    // The line break in front makes sure that the key begins a line of its own and is not just
    // mentioned within a sentence.
    EXPECT_NE(boxes[0].text.find(std::string("\n") + key), std::string::npos) << key;
  }
}

// ConfigurePacker as the host calls it, after ExtensionInitialize with or without dialog calls.
TEST_F(HostSettingsDialogTest, ConfigurePackerUsesTheHostsDialogWhenItHasOne) {
  StartUpHere();
  wcxhost::ExtensionCalls calls;
  calls.messageBox = plat::CaptureCallback;
  calls.dialogBoxLfm = &FakeHost::DialogBoxLfm;
  calls.sendDlgMsg = &FakeHost::SendDlgMsg;
  std::vector<unsigned char> record = wcxhost::MakeExtensionRecord(dir_.File(""), calls);
  // From here on the dialog calls come from the host's record and no longer from SetUp, which is
  // the way they arrive in real use.
  ExtensionInitialize(record.data());
  {
    // The braces end this fake host before the second half, where no dialog may be opened.
    FakeHost host([](FakeHost& h) {
      h.Click("QuorbCompatible");
      return h.Click("OK");
    });
    ConfigurePacker(nullptr, nullptr);
    EXPECT_EQ(host.shown, 1);
  }
  EXPECT_TRUE(GetSettings().QuorbCompatible);
  EXPECT_TRUE(FileExists(SettingsFile()));

  calls.dialogBoxLfm = nullptr;
  calls.sendDlgMsg = nullptr;
  record = wcxhost::MakeExtensionRecord(dir_.File(""), calls);
  // Initialising again with a record that lacks both calls must also drop the earlier ones, or
  // ConfigurePacker would still try the dialog.
  ExtensionInitialize(record.data());
  plat::BeginBoxCapture();
  ConfigurePacker(nullptr, nullptr);
  plat::EndBoxCapture();
  const std::vector<plat::CapturedBox> boxes = plat::TakeCapturedBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  // Uses kProduct because ConfigurePacker is not told a product by the caller, unlike the
  // functions the other tests call with kKavro or kPelmo.
  EXPECT_EQ(boxes[0].title, std::string(kProduct.word) + " options");
}

}  // namespace WCX_UNITY_ID
}  // namespace
}  // namespace settings_test

#endif
