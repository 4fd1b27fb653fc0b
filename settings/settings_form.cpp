// The settings dialog's behaviour over its controls.
#include "settings/settings_form.h"

#include <cstring>

#include <wcx_version.h>

#include "platform/host_kind.h"
#include "support/string.h"

namespace {

// Fills the settings dialog, reads it back and reacts to its commands, all through the control ids
// held in the option table. ShowSettings puts the values in; after that the controls themselves
// hold the edited state, and nothing here stores it between calls. HandleCommand passes a change
// to UpdateState, which rebuilds a Settings with ReadControls, compares it with the values at
// opening and refreshes the message line and the enabled states.
constexpr int kNumberingButtons[] = {kControlNumberingNone, kControlNumberingHex, kControlNumberingDec};

// Compares up to the first NUL, so bytes left over behind the terminator do not count as a change.
bool SameText(const char (&a)[kSettingsTextSize], const char (&b)[kSettingsTextSize]) {
  return std::strncmp(a, b, kSettingsTextSize) == 0;
}

}  // namespace

void AboutText(const DialogProduct& product, char* buffer, std::uint32_t capacity) {
  // The text that comes with the plug-in: README.txt in the Windows packages, INSTALL.txt in
  // the Linux one.
#if !WCX_DOUBLE_COMMANDER
  constexpr const char* kShippedText = "README.txt";
#else
  constexpr const char* kShippedText = "INSTALL.txt";
#endif
  TextBuilder(buffer, capacity) << "\n"
                                << product.word << " " WCX_VERSION " (" WCX_RELEASE_DATE ")\n"
                                << "\n"
                                << "Kavro and Pelmo developers\n"
                                << "(see " << kShippedText << ")\n"
                                << kShippedText << " comes with the plug-in";
}

void RestartMessage(const DialogProduct& product, char* buffer, std::uint32_t capacity) {
#if !WCX_DOUBLE_COMMANDER
  TextBuilder(buffer, capacity) << "\nPlease restart all instances of Total Commander to fully apply new "
                                << product.word << " settings!";
#else
  // Double Commander needs no restart: every opening of an archive takes the settings anew.
  TextBuilder(buffer, capacity) << "\nNew " << product.word
                                << " settings apply from the next opening of an archive: leave an archive "
                                   "open in Double Commander and enter it again to see them.";
#endif
}

// Leaves the message line and the enabled states alone; UpdateState sets those.
void ShowSettings(plat::DialogControls& controls, const DialogProduct& product, const Settings& s,
                  const char16_t* settingsFilePath) {
  char about[256];
  AboutText(product, about, sizeof about);
  controls.SetText(kControlAbout, about);
  controls.SetWideText(kControlSettingsPath, settingsFilePath);
  for (const Option& option : kOptions) {
    switch (option.kind) {
      case OptionKind::kFlag:
        controls.SetChecked(option.control, s.*option.flag);
        break;
      case OptionKind::kNumbering:
        for (std::uint32_t i = 0; i < kNumberingChoices; ++i) {
          // The numbering buttons need consecutive ids in the order of their values: value 2
          // checks the button at option.control + 2 and clears the other two.
          controls.SetChecked(option.control + static_cast<int>(i), s.*option.number == i);
        }
        break;
      case OptionKind::kText:
        controls.SetMaxTextLength(option.control, kSettingsTextMax);
        controls.SetText(option.control, s.*option.text);
        break;
    }
  }
}

Settings ReadControls(plat::DialogControls& controls, const DialogProduct& product, const Settings& snapshot) {
  Settings s = snapshot;
  for (const Option& option : kOptions) {
    // The snapshot's value stays, so an option this product does not read can neither be changed
    // by the dialog nor count as a difference.
    if (option.needsDeletedFiles && !product.readsShowDeletedFiles) continue;
    switch (option.kind) {
      case OptionKind::kFlag:
        s.*option.flag = controls.IsChecked(option.control);
        break;
      case OptionKind::kNumbering:
        // Stands when no button is checked; otherwise the first checked button wins.
        s.*option.number = 0;
        for (std::uint32_t i = 0; i < kNumberingChoices; ++i) {
          if (controls.IsChecked(option.control + static_cast<int>(i))) {
            s.*option.number = i;
            break;
          }
        }
        break;
      case OptionKind::kText:
        controls.GetText(option.control, s.*option.text, kSettingsTextSize);
        break;
    }
  }
  return s;
}

// Compares effective values where a rule combines options. With QuorbCompatible on in both,
// numbering 1 against 2 is no difference, as both list as 0. DetectHobeta is not compared, so
// changing it alone brings up no message.
bool ListingOptionsDiffer(const Settings& c, const Settings& o) {
  if (c.QuorbCompatible != o.QuorbCompatible) return true;
  if (ListedNumbering(c) != ListedNumbering(o)) return true;
  if (!SameText(c.FileNameNumberingSeparator, o.FileNameNumberingSeparator)) return true;
  if (MeasuresSmartLength(c) != MeasuresSmartLength(o)) return true;
  if (c.ExtendedExtension != o.ExtendedExtension) return true;
  if (ExtractsHobeta(c) != ExtractsHobeta(o)) return true;
  if (c.ShowDeletedFiles != o.ShowDeletedFiles) return true;
  if (JoinsLargeFiles(c) != JoinsLargeFiles(o)) return true;
  return !SameText(c.AutojoinedFilePrefix, o.AutojoinedFilePrefix);
}

void UpdateState(plat::DialogControls& controls, const DialogProduct& product, const Settings& opened) {
  const Settings current = ReadControls(controls, product, opened);
  controls.SetEnabled(kControlExtractHobeta, !current.QuorbCompatible);
  // Follows the combined rule, not the bare check box: with both Quorb and "Extract hobeta"
  // checked, ExtractsHobeta is false and these two stay enabled.
  controls.SetEnabled(kControlSmartLenDetect, !ExtractsHobeta(current));
  controls.SetEnabled(kControlAutoJoinLargeFiles, !ExtractsHobeta(current));
  for (int id : kNumberingButtons) controls.SetEnabled(id, !current.QuorbCompatible);
  char message[kRestartMessageCapacity];
  if (ListingOptionsDiffer(current, opened)) {
    RestartMessage(product, message, sizeof message);
  } else {
    // An empty text clears an earlier message once the user has put the opening values back.
    message[0] = 0;
  }
  controls.SetText(kControlMessage, message);
  controls.SetEnabled(kControlOk, true);
}

int HandleCommand(plat::DialogControls& controls, const DialogProduct& product, const Settings& opened,
                  int id) {
  switch (id) {
    case kControlOk:
    case kControlCancel:
      return id;
    case kControlNumberingNone:
    case kControlNumberingHex:
    case kControlNumberingDec:
      // The other buttons must be cleared before UpdateState reads them: going from none to
      // hexadecimal with both still checked would read back as 0.
      for (int button : kNumberingButtons) controls.SetChecked(button, button == id);
      UpdateState(controls, product, opened);
      return 0;
    default:
      // Commands from controls that belong to no option change no setting, so they need no
      // refresh.
      if (OptionOfControl(id) != nullptr) UpdateState(controls, product, opened);
      return 0;
  }
}
