// For hosts' tests: drives a modal dialog that the calling thread opens, through the window
// messages that a user's clicks and keys produce, so that a dialog runs unattended. Windows
// only; on POSIX nothing is ever found and nothing runs.
#pragma once

#include <string>

#include "platform/platform.h"

namespace plat {

// Called inside the dialog's modal loop, once the dialog is shown.
using DialogScript = void (*)(Handle dialog, void* context);

// The first dialog that this thread shows while armed runs the script. A dialog that the
// script leaves open is cancelled, as Esc would, and DisarmDialogScript then says so.
void ArmDialogScript(DialogScript script, void* context);
struct DialogScriptOutcome {
  bool ran = false;
  bool leftOpen = false;
};
DialogScriptOutcome DisarmDialogScript();

std::string WindowTitle(Handle window);  // UTF-8
bool DialogItemExists(Handle dialog, int id);
bool DialogItemChecked(Handle dialog, int id);
bool DialogItemEnabled(Handle dialog, int id);
// The item's own visible style, whatever its parent's state.
bool DialogItemVisible(Handle dialog, int id);
bool DialogItemBold(Handle dialog, int id);
std::string DialogItemText(Handle dialog, int id);  // UTF-8, "\n" for the line breaks as set
// A mouse click on a button (it then notifies the dialog as a real click does).
void ClickDialogItem(Handle dialog, int id);
// Keystrokes typed into an edit box with the caret at its end; "\b" is the backspace key.
void TypeIntoDialogItem(Handle dialog, int id, const std::string& keys);
// Esc and the close box, queued as the user's input would be; they act after the script returns.
void PressEscape(Handle dialog);
void PressCloseBox(Handle dialog);

}  // namespace plat
