// No dialogs of the OS here: the driver finds nothing and does nothing.
#include "platform/dialog_driver.h"

namespace plat {

void ArmDialogScript(DialogScript, void*) {}
DialogScriptOutcome DisarmDialogScript() { return {}; }
std::string WindowTitle(Handle) { return std::string(); }
bool DialogItemExists(Handle, int) { return false; }
bool DialogItemChecked(Handle, int) { return false; }
bool DialogItemEnabled(Handle, int) { return false; }
bool DialogItemVisible(Handle, int) { return false; }
bool DialogItemBold(Handle, int) { return false; }
std::string DialogItemText(Handle, int) { return std::string(); }
void ClickDialogItem(Handle, int) {}
void TypeIntoDialogItem(Handle, int, const std::string&) {}
void PressEscape(Handle) {}
void PressCloseBox(Handle) {}

}  // namespace plat
