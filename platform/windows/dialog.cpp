// Modal dialogs from resource templates, their controls and the fonts of the message line.
#include "platform/dialog.h"
#include "platform/windows/windows_internal.h"

namespace plat {
namespace {

using windows::Wide;

// Wraps the Win32 calls for modal dialogs, turning the integer Handle back into a window at each
// call. RunModalDialog blocks in the dialog's own message loop while the procedure works on the
// controls by id, until EndDialog supplies the value it returns. A font from CreateDialogFont is
// lent to controls with SetControlFont and stays the caller's to delete.
HWND Window(Handle handle) { return reinterpret_cast<HWND>(handle); }

// Finds the module that contains this function's own address, which is right for a DLL too, where
// a null name would give the host's executable. The reference count is unchanged, so nothing has
// to be released.
HMODULE OwnModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&OwnModule), &module);
  return module;
}

}  // namespace

// The third state of a three-state box, BST_INDETERMINATE, counts as not checked.
bool WindowControls::IsChecked(int id) { return IsDlgButtonChecked(Window(dialog_), id) == BST_CHECKED; }

void WindowControls::SetChecked(int id, bool checked) {
  CheckDlgButton(Window(dialog_), id, checked ? BST_CHECKED : BST_UNCHECKED);
}

void WindowControls::SetEnabled(int id, bool enabled) {
  HWND item = GetDlgItem(Window(dialog_), id);
  if (item != nullptr) EnableWindow(item, enabled ? TRUE : FALSE);
}

void WindowControls::GetText(int id, char* buffer, std::uint32_t capacity) {
  // With no capacity there is not even room for the terminator.
  if (capacity == 0) return;
  // Zero means empty text or a failure such as an unknown id; the buffer becomes an empty string
  // in both cases. Longer text is cut to fit.
  if (GetDlgItemTextA(Window(dialog_), id, buffer, static_cast<int>(capacity)) == 0) buffer[0] = 0;
}

void WindowControls::SetText(int id, const char* text) { SetDlgItemTextA(Window(dialog_), id, text); }

void WindowControls::SetWideText(int id, const char16_t* text) {
  SetDlgItemTextW(Window(dialog_), id, Wide(text));
}

// The limit holds for what the user enters; text set by the program may be longer.
void WindowControls::SetMaxTextLength(int id, std::uint32_t characters) {
  SendDlgItemMessageW(Window(dialog_), id, EM_LIMITTEXT, characters, 0);
}

std::intptr_t RunModalDialog(Handle module, int resourceId, Handle owner, DialogProcedure procedure,
                             std::intptr_t param) {
  // A host that names no module still gets this plug-in's own dialog.
  HMODULE instance = module != kNoHandle ? reinterpret_cast<HMODULE>(module) : OwnModule();
  // The procedure takes the window as a Handle, an integer of the pointer's size: the same
  // arguments in the same registers and stack slots as DLGPROC's.
  static_assert(sizeof(Handle) == sizeof(HWND));
  auto dialogProc = reinterpret_cast<DLGPROC>(reinterpret_cast<void (*)()>(procedure));
  // The param reaches the procedure as the lParam of WM_INITDIALOG. A dialog that cannot be
  // created returns -1, so that value is ambiguous as a result.
  return DialogBoxParamW(instance, MAKEINTRESOURCEW(resourceId), Window(owner), dialogProc, param);
}

// The window goes away only after the procedure has returned, so code after this call still runs.
void EndDialog(Handle dialog, std::intptr_t result) { ::EndDialog(Window(dialog), result); }

// A window has one such slot, so a second call replaces the first value.
void SetWindowUserData(Handle window, std::intptr_t data) {
  SetWindowLongPtrW(Window(window), GWLP_USERDATA, data);
}

std::intptr_t WindowUserData(Handle window) { return GetWindowLongPtrW(Window(window), GWLP_USERDATA); }

Handle CreateDialogFont(const char16_t* face, int weight) {
  // Height 0 selects the default height; a weight of 400 is normal and 700 bold.
  HFONT font = CreateFontW(0, 0, 0, 0, weight, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, Wide(face));
  return reinterpret_cast<Handle>(font);
}

// Delete a font only once no control uses it, since controls keep the handle and not a copy.
void DeleteDialogFont(Handle font) {
  if (font != kNoHandle) DeleteObject(reinterpret_cast<HGDIOBJ>(font));
}

// Zero means the control draws with the system font. The font is borrowed and must not be deleted
// through this handle.
Handle ControlFont(Handle dialog, int id) {
  return static_cast<Handle>(SendDlgItemMessageW(Window(dialog), id, WM_GETFONT, 0, 0));
}

void SetControlFont(Handle dialog, int id, Handle font, bool redraw) {
  SendDlgItemMessageW(Window(dialog), id, WM_SETFONT, static_cast<WPARAM>(font), redraw ? TRUE : FALSE);
}

}  // namespace plat
