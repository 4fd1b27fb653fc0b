// A thread timer looks for the dialog from inside its modal loop and runs the test's script
// there; every action is a message sent as the OS would send it for the user's input.
#include "platform/dialog_driver.h"

#include "platform/host_support.h"
#include "platform/windows/windows_internal.h"

namespace plat {
namespace {

constexpr UINT kPollMs = 20;
constexpr int kTicksBeforeForce = 25;

struct Armed {
  DialogScript script = nullptr;
  void* context = nullptr;
  UINT_PTR timer = 0;
  HWND dialog = nullptr;
  DialogScriptOutcome outcome;
  int ticksLeftOpen = 0;
};
thread_local Armed armed;

HWND Window(Handle handle) { return reinterpret_cast<HWND>(handle); }
HWND Item(Handle dialog, int id) { return GetDlgItem(Window(dialog), id); }

BOOL CALLBACK FindShownDialog(HWND window, LPARAM found) {
  wchar_t className[16] = {};
  GetClassNameW(window, className, 16);
  if (lstrcmpW(className, L"#32770") == 0 && IsWindowVisible(window)) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

void CALLBACK Poll(HWND, UINT, UINT_PTR, DWORD) {
  if (armed.dialog != nullptr) {
    // The script has run: a dialog still shown was left open by it. Cancel it as the user
    // would; a dialog that does not even obey that is ended by force, so no test hangs.
    if (IsWindow(armed.dialog) && IsWindowVisible(armed.dialog)) {
      armed.outcome.leftOpen = true;
      if (++armed.ticksLeftOpen < kTicksBeforeForce) {
        PostMessageW(armed.dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      } else {
        EndDialog(armed.dialog, IDCANCEL);
      }
    }
    return;
  }
  HWND dialog = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindShownDialog, reinterpret_cast<LPARAM>(&dialog));
  if (dialog == nullptr) return;
  armed.dialog = dialog;
  armed.outcome.ran = true;
  armed.script(reinterpret_cast<Handle>(dialog), armed.context);
}

std::string TextOf(HWND window) {
  if (window == nullptr) return std::string();
  int length = GetWindowTextLengthW(window);
  std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
  int got = GetWindowTextW(window, reinterpret_cast<wchar_t*>(text.data()), length + 1);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  std::string utf8 = Utf16ToUtf8(text);
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
    out += utf8[i];
  }
  return out;
}

}  // namespace

void ArmDialogScript(DialogScript script, void* context) {
  DisarmDialogScript();
  armed.script = script;
  armed.context = context;
  armed.timer = SetTimer(nullptr, 0, kPollMs, Poll);
}

DialogScriptOutcome DisarmDialogScript() {
  if (armed.timer != 0) KillTimer(nullptr, armed.timer);
  DialogScriptOutcome outcome = armed.outcome;
  armed = Armed{};
  return outcome;
}

std::string WindowTitle(Handle window) { return TextOf(Window(window)); }

bool DialogItemExists(Handle dialog, int id) { return Item(dialog, id) != nullptr; }

bool DialogItemChecked(Handle dialog, int id) {
  return SendMessageW(Item(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

bool DialogItemEnabled(Handle dialog, int id) { return IsWindowEnabled(Item(dialog, id)) != FALSE; }

bool DialogItemVisible(Handle dialog, int id) {
  return (GetWindowLongW(Item(dialog, id), GWL_STYLE) & WS_VISIBLE) != 0;
}

bool DialogItemBold(Handle dialog, int id) {
  auto font = reinterpret_cast<HFONT>(SendMessageW(Item(dialog, id), WM_GETFONT, 0, 0));
  LOGFONTW description{};
  if (font == nullptr || GetObjectW(font, sizeof description, &description) == 0) return false;
  return description.lfWeight >= FW_BOLD;
}

std::string DialogItemText(Handle dialog, int id) { return TextOf(Item(dialog, id)); }

void ClickDialogItem(Handle dialog, int id) { SendMessageW(Item(dialog, id), BM_CLICK, 0, 0); }

void TypeIntoDialogItem(Handle dialog, int id, const std::string& keys) {
  HWND edit = Item(dialog, id);
  for (char key : keys) {
    const LRESULT end = GetWindowTextLengthW(edit);
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(end), end);
    SendMessageW(edit, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(key)), 1);
  }
}

void PressEscape(Handle dialog) {
  // The dialog's own loop turns the key into Cancel, whichever control has the focus.
  HWND target = GetFocus();
  if (target == nullptr || (target != Window(dialog) && !IsChild(Window(dialog), target))) target = Window(dialog);
  PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 1);
  PostMessageW(target, WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(0xC0000001u));
}

void PressCloseBox(Handle dialog) { PostMessageW(Window(dialog), WM_SYSCOMMAND, SC_CLOSE, 0); }

}  // namespace plat
