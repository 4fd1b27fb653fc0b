// Dialogs: the controls of a dialog by id, in terms that any front end can serve, and the
// modal dialogs of the OS. Windows runs dialogs from resource templates; the POSIX back-end has
// no dialogs of its own (Double Commander offers its own dialog calls to the plug-in instead).
#pragma once

#include <cstdint>

#include "platform/platform.h"

#if defined(_WIN32) && !defined(_WIN64)
#define PLAT_CALLBACK __stdcall
#else
#define PLAT_CALLBACK
#endif

namespace plat {

// The state of a dialog's controls, addressed by control id. Texts are 8-bit (ANSI) text
// except where a method says otherwise.
class DialogControls {
 public:
  virtual bool IsChecked(int id) = 0;
  virtual void SetChecked(int id, bool checked) = 0;
  // A disabled control keeps its check mark and its text.
  virtual void SetEnabled(int id, bool enabled) = 0;
  // At most capacity - 1 characters and a NUL; the bytes after the NUL are left as they were.
  virtual void GetText(int id, char* buffer, std::uint32_t capacity) = 0;
  virtual void SetText(int id, const char* text) = 0;
  virtual void SetWideText(int id, const char16_t* text) = 0;
  // The user can type no more than this many characters into an edit box.
  virtual void SetMaxTextLength(int id, std::uint32_t characters) = 0;

 protected:
  ~DialogControls() = default;
};

// The real controls of a dialog window of this OS.
class WindowControls final : public DialogControls {
 public:
  explicit WindowControls(Handle dialog) : dialog_(dialog) {}
  bool IsChecked(int id) override;
  void SetChecked(int id, bool checked) override;
  void SetEnabled(int id, bool enabled) override;
  void GetText(int id, char* buffer, std::uint32_t capacity) override;
  void SetText(int id, const char* text) override;
  void SetWideText(int id, const char16_t* text) override;
  void SetMaxTextLength(int id, std::uint32_t characters) override;

 private:
  Handle dialog_;
};

// Window messages that the dialog code looks at (the Windows values).
constexpr std::uint32_t kMessageInitDialog = 0x0110;
constexpr std::uint32_t kMessageCommand = 0x0111;

// A dialog procedure: window, message, wParam, lParam; returns whether the message was handled.
using DialogProcedure = std::intptr_t(PLAT_CALLBACK*)(Handle, std::uint32_t, std::uintptr_t,
                                                       std::intptr_t);

// Runs the dialog of the resource id from the module (0: the plug-in's own module) modally to
// owner, with procedure and param as the creation parameter; returns the result it ended with,
// or -1 when it could not be shown (always on POSIX).
std::intptr_t RunModalDialog(Handle module, int resourceId, Handle owner, DialogProcedure procedure,
                             std::intptr_t param);
void EndDialog(Handle dialog, std::intptr_t result);
void SetWindowUserData(Handle window, std::intptr_t data);
std::intptr_t WindowUserData(Handle window);

// A font of the face with the given weight and every other attribute at the OS's default;
// 0 when it cannot be made.
Handle CreateDialogFont(const char16_t* face, int weight);
void DeleteDialogFont(Handle font);
Handle ControlFont(Handle dialog, int id);
void SetControlFont(Handle dialog, int id, Handle font, bool redraw);

}  // namespace plat
