// No dialogs of the OS here: a Double Commander front end brings its own through the host's
// dialog calls. Everything below does nothing, so that no settings ever change through it.
#include "platform/dialog.h"

namespace plat {

bool WindowControls::IsChecked(int) { return false; }
void WindowControls::SetChecked(int, bool) {}
void WindowControls::SetEnabled(int, bool) {}
void WindowControls::GetText(int, char* buffer, std::uint32_t capacity) {
  if (capacity != 0) buffer[0] = 0;
}
void WindowControls::SetText(int, const char*) {}
void WindowControls::SetWideText(int, const char16_t*) {}
void WindowControls::SetMaxTextLength(int, std::uint32_t) {}

std::intptr_t RunModalDialog(Handle, int, Handle, DialogProcedure, std::intptr_t) { return -1; }
void EndDialog(Handle, std::intptr_t) {}
void SetWindowUserData(Handle, std::intptr_t) {}
std::intptr_t WindowUserData(Handle) { return 0; }
Handle CreateDialogFont(const char16_t*, int) { return kNoHandle; }
void DeleteDialogFont(Handle) {}
Handle ControlFont(Handle, int) { return kNoHandle; }
void SetControlFont(Handle, int, Handle, bool) {}

}  // namespace plat
