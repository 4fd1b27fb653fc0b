// The settings dialog's behaviour over its controls.
#include "settings/settings_form.h"

#include <cstring>

#include <wcx_version.h>

#include "platform/host_kind.h"

namespace {

constexpr std::uint32_t kTextFieldSize = sizeof(Settings{}.AutojoinedFilePrefix);
static_assert(kTextFieldSize == kSettingsTextMax + 1 &&
              sizeof(Settings{}.FileNameNumberingSeparator) == kSettingsTextMax + 1);

constexpr int kNumberingButtons[] = {kControlNumberingNone, kControlNumberingHex, kControlNumberingDec};

// Appends to a fixed buffer, cutting what does not fit; the buffer always ends with a NUL.
class TextBuilder {
 public:
  TextBuilder(char* buffer, std::uint32_t capacity) : buffer_(buffer), capacity_(capacity) {
    if (capacity_ != 0) buffer_[0] = 0;
  }
  TextBuilder& operator<<(const char* text) {
    for (; *text != 0 && used_ + 1 < capacity_; ++text) buffer_[used_++] = *text;
    if (capacity_ != 0) buffer_[used_] = 0;
    return *this;
  }

 private:
  char* buffer_;
  std::uint32_t capacity_;
  std::uint32_t used_ = 0;
};

bool SameText(const char (&a)[kTextFieldSize], const char (&b)[kTextFieldSize]) {
  return std::strncmp(a, b, kTextFieldSize) == 0;
}

}  // namespace

void AboutText(const DialogProduct& product, char* buffer, std::uint32_t capacity) {
  TextBuilder(buffer, capacity) << "\n"
                                << product.word << " " WCX_VERSION " (" WCX_RELEASE_DATE ")\n"
                                << "\n"
                                << "Kavro and Pelmo developers\n"
                                << "(see README.txt)\n"
                                << "README.txt comes with the plug-in";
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

void ShowSettings(plat::DialogControls& controls, const DialogProduct& product, const Settings& s,
                  const char16_t* settingsFilePath) {
  char about[256];
  AboutText(product, about, sizeof about);
  controls.SetText(kControlAbout, about);
  controls.SetWideText(kControlSettingsPath, settingsFilePath);
  controls.SetChecked(kControlQuorbCompatible, s.QuorbCompatible);
  for (std::uint32_t i = 0; i < 3; ++i) {
    controls.SetChecked(kNumberingButtons[i], s.FileNameNumbering == i);
  }
  controls.SetMaxTextLength(kControlSeparator, kSettingsTextMax);
  controls.SetText(kControlSeparator, s.FileNameNumberingSeparator);
  controls.SetChecked(kControlSmartLenDetect, s.SmartLenDetect);
  controls.SetChecked(kControlExtendedExtension, s.ExtendedExtension);
  controls.SetChecked(kControlDetectHobeta, s.DetectHobeta);
  controls.SetChecked(kControlExtractHobeta, s.ExtractHobeta);
  controls.SetChecked(kControlShowDeletedFiles, s.ShowDeletedFiles);
  controls.SetChecked(kControlAutoJoinLargeFiles, s.AutoJoinLargeFiles);
  controls.SetMaxTextLength(kControlJoinedPrefix, kSettingsTextMax);
  controls.SetText(kControlJoinedPrefix, s.AutojoinedFilePrefix);
}

Settings ReadControls(plat::DialogControls& controls, const DialogProduct& product, const Settings& snapshot) {
  Settings s = snapshot;
  s.QuorbCompatible = controls.IsChecked(kControlQuorbCompatible);
  s.FileNameNumbering = 0;
  for (std::uint32_t i = 0; i < 3; ++i) {
    if (controls.IsChecked(kNumberingButtons[i])) {
      s.FileNameNumbering = i;
      break;
    }
  }
  controls.GetText(kControlSeparator, s.FileNameNumberingSeparator, kTextFieldSize);
  s.SmartLenDetect = controls.IsChecked(kControlSmartLenDetect);
  s.ExtendedExtension = controls.IsChecked(kControlExtendedExtension);
  s.DetectHobeta = controls.IsChecked(kControlDetectHobeta);
  s.ExtractHobeta = controls.IsChecked(kControlExtractHobeta);
  if (product.readsShowDeletedFiles) s.ShowDeletedFiles = controls.IsChecked(kControlShowDeletedFiles);
  s.AutoJoinLargeFiles = controls.IsChecked(kControlAutoJoinLargeFiles);
  controls.GetText(kControlJoinedPrefix, s.AutojoinedFilePrefix, kTextFieldSize);
  return s;
}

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
  controls.SetEnabled(kControlSmartLenDetect, !ExtractsHobeta(current));
  controls.SetEnabled(kControlAutoJoinLargeFiles, !ExtractsHobeta(current));
  for (int id : kNumberingButtons) controls.SetEnabled(id, !current.QuorbCompatible);
  char message[kRestartMessageCapacity];
  if (ListingOptionsDiffer(current, opened)) {
    RestartMessage(product, message, sizeof message);
  } else {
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
      for (int button : kNumberingButtons) controls.SetChecked(button, button == id);
      UpdateState(controls, product, opened);
      return 0;
    case kControlSeparator:
    case kControlQuorbCompatible:
    case kControlSmartLenDetect:
    case kControlExtendedExtension:
    case kControlShowDeletedFiles:
    case kControlDetectHobeta:
    case kControlExtractHobeta:
    case kControlAutoJoinLargeFiles:
    case kControlJoinedPrefix:
      UpdateState(controls, product, opened);
      return 0;
    default:
      return 0;
  }
}
