// The Windows settings dialog object; what it decides lives in settings_form.cpp.
#include "settings/config_dialog.h"

namespace {
constexpr int kBoldWeight = 700;
}  // namespace

bool ConfigDialog::OnInitDialog(plat::Handle, std::intptr_t) {
  if (font == plat::kNoHandle) font = plat::CreateDialogFont(u"MS Shell Dlg", kBoldWeight);
  // Kept so that Close can put it back before the bold font is deleted.
  savedFont = plat::ControlFont(window, kControlMessage);
  // Without a bold font the message line keeps the dialog's own.
  if (font != plat::kNoHandle) plat::SetControlFont(window, kControlMessage, font, false);
  plat::WindowControls controls(window);
  ShowSettings(controls, product_, settings, SettingsFilePath());
  // Commands raised while ShowSettings fills the controls arrive before this and are dropped by
  // OnMessage.
  ready = true;
  UpdateState();
  return true;
}

bool ConfigDialog::OnMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
  if (message != plat::kMessageCommand || !ready) return false;
  // The low word is the control's id, the high word a notification code: 0x03000001 gives 1.
  const int id = static_cast<int>(wParam & 0xFFFF);
  plat::WindowControls controls(window);
  const int result = HandleCommand(controls, product_, settings, id);
  // Only OK replaces the snapshot; a result of 0 keeps the dialog open.
  if (result == kControlOk) settings = ReadControls();
  if (result != 0) Close(result);
  return true;
}

Settings ConfigDialog::ReadControls() {
  plat::WindowControls controls(window);
  // The :: reaches the free function; the member of the same name would hide it.
  return ::ReadControls(controls, product_, settings);
}

void ConfigDialog::UpdateState() {
  plat::WindowControls controls(window);
  ::UpdateState(controls, product_, settings);
}

void ConfigDialog::Close(int result) {
  if (font != plat::kNoHandle) {
    // The control must let go of the bold font before it is deleted.
    plat::SetControlFont(window, kControlMessage, savedFont, false);
    plat::DeleteDialogFont(font);
    font = plat::kNoHandle;
  }
  plat::EndDialog(window, result);
}

void ShowConfigDialog(plat::Handle owner, plat::Handle module) {
  ConfigDialog dialog(owner, GetSettings(), kProduct);
  // Cancelling, or -1 from a dialog that could not be shown, leaves the installed settings alone.
  if (dialog.Run(module) == kControlOk) SetSettings(dialog.settings, true);
}
