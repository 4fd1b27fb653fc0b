// The modal settings dialog that ConfigurePacker shows: a dialog object bound to its resource,
// which hands every message after creation to its OnMessage.
#pragma once

#include <cstdint>

#include "platform/dialog.h"
#include "settings/settings.h"
#include "settings/settings_form.h"

// A modal dialog of resource kResource. The object lives on the caller's stack for as long as
// the dialog runs; the window's user data points to it.
template <int kResource>
class Dialog {
 public:
  plat::Handle window = plat::kNoHandle;
  plat::Handle owner = plat::kNoHandle;
  bool ready = false;  // messages before OnInitDialog has finished are not handled
  plat::Handle font = plat::kNoHandle;

  explicit Dialog(plat::Handle ownerWindow) : owner(ownerWindow) {}
  virtual ~Dialog() = default;
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  virtual bool OnInitDialog(plat::Handle focus, std::intptr_t param) = 0;
  // Returns whether the message was handled.
  virtual bool OnMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;

  // Shows the dialog from module's resources; returns the result it ended with, -1 when it
  // could not be shown.
  std::intptr_t Run(plat::Handle module) {
    return plat::RunModalDialog(module, kResource, owner, &DialogProc, reinterpret_cast<std::intptr_t>(this));
  }

  static std::intptr_t PLAT_CALLBACK DialogProc(plat::Handle dialogWindow, std::uint32_t message,
                                               std::uintptr_t wParam, std::intptr_t lParam) {
    if (message == plat::kMessageInitDialog) {
      auto* self = reinterpret_cast<Dialog*>(lParam);
      self->window = dialogWindow;
      self->ready = false;
      self->font = plat::kNoHandle;
      plat::SetWindowUserData(dialogWindow, lParam);
      return self->OnInitDialog(static_cast<plat::Handle>(wParam), lParam) ? 1 : 0;
    }
    auto* self = reinterpret_cast<Dialog*>(plat::WindowUserData(dialogWindow));
    if (self == nullptr) return 0;
    return self->OnMessage(message, wParam, lParam) ? 1 : 0;
  }
};

class ConfigDialog final : public Dialog<kSettingsDialogResource> {
 public:
  ConfigDialog(plat::Handle ownerWindow, const Settings& snapshot, const DialogProduct& product)
      : Dialog(ownerWindow), settings(snapshot), product_(product) {}

  bool OnInitDialog(plat::Handle focus, std::intptr_t param) override;
  bool OnMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
  Settings ReadControls();
  void UpdateState();

  Settings settings;  // the snapshot of the opening; the controls' values after OK
  plat::Handle savedFont = plat::kNoHandle;

 private:
  void Close(int result);
  const DialogProduct& product_;
};

// ConfigurePacker: shows the dialog modal to owner from the module's resources; OK installs
// the new settings and saves them.
void ShowConfigDialog(plat::Handle owner, plat::Handle module);
