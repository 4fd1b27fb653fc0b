// The dialog calls Double Commander offers a plug-in on Linux, kept from ExtensionInitialize.
#pragma once

#include "frame/wcx.h"

struct HostDialogCalls {
  WcxDialogBoxLfmProc dialogBoxLfm = nullptr;
  WcxSendDlgMsgProc sendDlgMsg = nullptr;
};

// Both null: the host offers no dialogs.
void SetHostDialogCalls(const HostDialogCalls& calls);
HostDialogCalls GetHostDialogCalls();
