// The host's dialog calls. Written once by ExtensionInitialize, before the host calls any other
// export, and read by ConfigurePacker on the host's user-interface thread.
#include "settings/host_dialog.h"

#include <atomic>

namespace {

std::atomic<WcxDialogBoxLfmProc> g_dialogBoxLfm{nullptr};
std::atomic<WcxSendDlgMsgProc> g_sendDlgMsg{nullptr};

}  // namespace

void SetHostDialogCalls(const HostDialogCalls& calls) {
  g_dialogBoxLfm.store(calls.dialogBoxLfm);
  g_sendDlgMsg.store(calls.sendDlgMsg);
}

HostDialogCalls GetHostDialogCalls() {
  HostDialogCalls calls;
  calls.dialogBoxLfm = g_dialogBoxLfm.load();
  calls.sendDlgMsg = g_sendDlgMsg.load();
  return calls;
}
