// The settings dialog through Double Commander's dialog calls.
#include "settings/host_settings_dialog.h"

#if WCX_DOUBLE_COMMANDER

#include <cstring>

#include "platform/dialog.h"
#include "platform/platform.h"
#include "settings/host_dialog.h"
#include "settings/options.h"
#include "settings/settings.h"
#include "support/string.h"

namespace {

// Resource 101 in the host's form language: the same controls, captions and places (dialog
// units times 1.8, since the host's fonts are larger than the Windows shell font), with group
// boxes holding their controls as the form reader expects. The host's form reader knows no
// single radio buttons, so the three numbering buttons are one radio group. The about text and
// the message line are read-only memos: the host's labels drop empty lines and a leading line
// break. Read-only fields take the form's colour, since GTK draws a read-only edit as white as
// an editable one. The title and the "Show deleted files" box are filled in per product where
// the text holds at-sign marks.
constexpr char kFormTemplate[] = R"lfm(object DialogBox: TDialogBox
  Left = 0
  Height = 572
  Top = 0
  Width = 635
  BorderStyle = bsDialog
  Caption = '@TITLE@'
  ClientHeight = 572
  ClientWidth = 635
  OnShow = DialogBoxShow
  Position = poScreenCenter
  object Frame: TGroupBox
    Left = 13
    Height = 556
    Top = 4
    Width = 610
    object AboutFrame: TGroupBox
      Left = 0
      Height = 169
      Top = 0
      Width = 602
      object AboutPanel: TPanel
        Left = 12
        Height = 110
        Top = 10
        Width = 581
        BevelOuter = bvLowered
        ParentFont = True
        object About: TMemo
          Align = alClient
          Alignment = taCenter
          BorderStyle = bsNone
          Color = clForm
          ReadOnly = True
          TabStop = False
        end
      end
      object PathLabel: TLabel
        Left = 12
        Height = 14
        Top = 135
        Width = 135
        Caption = 'Config file path:'
      end
      object SettingsPath: TEdit
        Left = 155
        Height = 25
        Top = 129
        Width = 439
        Color = clForm
        ReadOnly = True
        TabStop = False
      end
    end
    object FileNaming: TGroupBox
      Left = 11
      Height = 67
      Top = 178
      Width = 173
      Caption = 'File naming'
      object QuorbCompatible: TCheckBox
        Left = 20
        Height = 18
        Top = 9
        Width = 133
        Caption = 'Quorb compatible'
        OnChange = CheckBoxChange
      end
    end
    object Numbering: TGroupBox
      Left = 182
      Height = 67
      Top = 178
      Width = 412
      Caption = 'Numbering'
      object NumberingButtons: TRadioGroup
        Left = 9
        Height = 43
        Top = 0
        Width = 202
        AutoFill = True
        Caption = ''
        ChildSizing.LeftRightSpacing = 6
        ChildSizing.EnlargeHorizontal = crsHomogenousChildResize
        ChildSizing.EnlargeVertical = crsHomogenousChildResize
        ChildSizing.ShrinkHorizontal = crsScaleChilds
        ChildSizing.ShrinkVertical = crsScaleChilds
        ChildSizing.Layout = cclLeftToRightThenTopToBottom
        ChildSizing.ControlsPerLine = 3
        Columns = 3
        Items.Strings = (
          'None'
          'Hex'
          'Dec'
        )
        OnClick = ButtonClick
      end
      object SeparatorLabel: TLabel
        Left = 218
        Height = 14
        Top = 13
        Width = 65
        Caption = 'Separator:'
      end
      object Separator: TEdit
        Left = 293
        Height = 25
        Top = 7
        Width = 97
        MaxLength = 8
        Color = clForm
        ReadOnly = True
        TabStop = False
      end
    end
    object Miscellaneous: TGroupBox
      Left = 11
      Height = 81
      Top = 255
      Width = 583
      Caption = 'Miscellaneous'
      object SmartLenDetect: TCheckBox
        Left = 18
        Height = 18
        Top = 7
        Width = 198
        Caption = 'Smart file length detection'
        OnChange = CheckBoxChange
      end
      object ExtendedExtension: TCheckBox
        Left = 18
        Height = 18
        Top = 32
        Width = 198
        Caption = '3-symbol extension support'
        OnChange = CheckBoxChange
      end
      object ShowDeletedFiles: TCheckBox
        Left = 369
        Height = 18
        Top = 7
        Width = 137
        Caption = 'Show deleted files'
        OnChange = CheckBoxChange
        @SHOWDELETED@
      end
      object ExtractHobeta: TCheckBox
        Left = 230
        Height = 18
        Top = 32
        Width = 124
        Caption = 'Extract hobeta'
        OnChange = CheckBoxChange
      end
      object DetectHobeta: TCheckBox
        Left = 230
        Height = 18
        Top = 7
        Width = 124
        Caption = 'Detect hobeta'
        OnChange = CheckBoxChange
      end
    end
    object LargeFiles: TGroupBox
      Left = 11
      Height = 56
      Top = 353
      Width = 583
      Caption = 'Extra-large (>65280 bytes) files support'
      object AutoJoinLargeFiles: TCheckBox
        Left = 18
        Height = 18
        Top = 5
        Width = 83
        Caption = 'Enable'
        OnChange = CheckBoxChange
      end
      object JoinedPrefix: TEdit
        Left = 252
        Height = 25
        Top = 2
        Width = 158
        MaxLength = 8
        OnChange = EditChange
      end
      object PrefixLabel: TLabel
        Left = 119
        Height = 14
        Top = 7
        Width = 122
        Caption = 'Joined file prefix:'
      end
    end
    object MessagePanel: TPanel
      Left = 12
      Height = 79
      Top = 425
      Width = 580
      BevelOuter = bvLowered
      object Message: TMemo
        Align = alClient
        Alignment = taCenter
        BorderStyle = bsNone
        Color = clForm
        Font.Style = [fsBold]
        ParentFont = False
        ReadOnly = True
        TabStop = False
      end
    end
    object OK: TButton
      Left = 189
      Height = 25
      Top = 516
      Width = 108
      Caption = 'OK'
      Default = True
      ModalResult = 1
      OnClick = ButtonClick
    end
    object Cancel: TButton
      Left = 317
      Height = 25
      Top = 516
      Width = 99
      Caption = 'Cancel'
      Cancel = True
      ModalResult = 2
      OnClick = ButtonClick
    end
  end
end
)lfm";

// The dialog's controls that show no option.
struct ItemName {
  int id;
  const char* name;
};

constexpr ItemName kFixedItems[] = {
    {kControlOk, "OK"},
    {kControlCancel, "Cancel"},
    {kControlAbout, "About"},
    {kControlSettingsPath, "SettingsPath"},
    {kControlMessage, "Message"},
};

constexpr const Option& kNumberingOption = *OptionOfControl(kControlNumberingNone);
static_assert(kNumberingOption.kind == OptionKind::kNumbering);

bool IsNumberingButton(int id) { return IsOptionControl(kNumberingOption, id); }

// Whether the form text holds the item: a renamed item in either place fails the build.
constexpr bool FormHasItem(const char* name) {
  constexpr char kObject[] = "object ";
  for (const char* at = kFormTemplate; *at != 0; ++at) {
    std::size_t i = 0;
    while (kObject[i] != 0 && at[i] == kObject[i]) ++i;
    if (kObject[i] != 0) continue;
    const char* item = at + i;
    std::size_t n = 0;
    while (name[n] != 0 && item[n] == name[n]) ++n;
    if (name[n] == 0 && item[n] == ':') return true;
  }
  return false;
}

constexpr bool FormHasEveryItem() {
  for (const ItemName& item : kFixedItems) {
    if (!FormHasItem(item.name)) return false;
  }
  for (const Option& option : kOptions) {
    if (!FormHasItem(option.formItem)) return false;
  }
  return true;
}
static_assert(FormHasEveryItem());

// Texts longer than any control of this dialog holds are cut here.
constexpr int kTextCapacity = 1024;

// The dialog's controls as the host serves them, by item name. The host's texts are UTF-8.
class HostControls final : public plat::DialogControls {
 public:
  HostControls(WcxSendDlgMsgProc send, std::uintptr_t dialog) : send_(send), dialog_(dialog) {}

  bool IsChecked(int id) override {
    if (IsNumberingButton(id)) return Send(id, kDmListGetItemIndex, 0) == id - kNumberingOption.control;
    return Send(id, kDmGetCheck, 0) != 0;
  }
  void SetChecked(int id, bool checked) override {
    if (!IsNumberingButton(id)) {
      Send(id, kDmSetCheck, checked ? 1 : 0);
      return;
    }
    const std::intptr_t index = id - kNumberingOption.control;
    if (checked) {
      Send(id, kDmListSetItemIndex, index);
    } else if (Send(id, kDmListGetItemIndex, 0) == index) {
      Send(id, kDmListSetItemIndex, -1);
    }
  }
  // The selected numbering button; none when the group has no selection.
  int NumberingButton() {
    const std::intptr_t index = Send(kNumberingOption.control, kDmListGetItemIndex, 0);
    if (index < 0 || index >= static_cast<std::intptr_t>(kNumberingChoices)) return 0;
    return kNumberingOption.control + static_cast<int>(index);
  }
  void SetEnabled(int id, bool enabled) override { Send(id, kDmEnable, enabled ? 1 : 0); }
  void GetText(int id, char* buffer, std::uint32_t capacity) override {
    if (capacity == 0) return;
    const auto* utf8 = reinterpret_cast<const char*>(Send(id, kDmGetText, 0));
    char ansi[kTextCapacity];
    if (utf8 == nullptr || plat::Utf8ToAnsi(utf8, ansi, kTextCapacity) == 0) ansi[0] = 0;
    std::uint32_t n = 0;
    while (n + 1 < capacity && ansi[n] != 0) {
      buffer[n] = ansi[n];
      ++n;
    }
    buffer[n] = 0;
  }
  void SetText(int id, const char* text) override {
    char utf8[kTextCapacity * 2];
    if (plat::AnsiToUtf8(text, utf8, sizeof utf8) == 0) utf8[0] = 0;
    Send(id, kDmSetText, reinterpret_cast<std::intptr_t>(utf8));
  }
  void SetWideText(int id, const char16_t* text) override {
    char utf8[kTextCapacity * 3];
    if (plat::WideToUtf8(text, utf8, sizeof utf8) == 0) utf8[0] = 0;
    Send(id, kDmSetText, reinterpret_cast<std::intptr_t>(utf8));
  }
  void SetMaxTextLength(int id, std::uint32_t characters) override {
    Send(id, kDmSetMaxTextLength, static_cast<std::intptr_t>(characters));
  }

 private:
  std::intptr_t Send(int id, std::intptr_t message, std::intptr_t wParam) {
    const char* name = SettingsItemName(id);
    if (name == nullptr) return 0;
    return send_(dialog_, name, message, wParam, 0);
  }

  WcxSendDlgMsgProc send_;
  std::uintptr_t dialog_;
};

// The dialog that runs now. The host's dialog procedure carries no data of its own, and the
// dialog is modal on the host's user-interface thread, so one at a time is all there is.
struct Run {
  const DialogProduct* product;
  WcxSendDlgMsgProc send;
  Settings opened;     // the snapshot the dialog started from
  Settings chosen;     // the controls' values when OK was pressed
  bool ready = false;  // the host reports the changes made while the controls are filled in
  bool confirmed = false;
};
Run* g_run = nullptr;

std::intptr_t DialogProcedure(std::uintptr_t dialog, const char* item, std::intptr_t message,
                              std::intptr_t /*wParam*/, std::intptr_t /*lParam*/) {
  Run* run = g_run;
  if (run == nullptr) return 0;
  HostControls controls(run->send, dialog);
  switch (message) {
    case kDnInitDialog:
      run->ready = false;
      ShowSettings(controls, *run->product, run->opened, SettingsFilePath());
      run->ready = true;
      UpdateState(controls, *run->product, run->opened);
      return 0;
    case kDnClick:
    case kDnChange: {
      if (!run->ready || item == nullptr) return 0;
      int id = 0;
      if (std::strcmp(item, kNumberingOption.formItem) == 0) {
        id = controls.NumberingButton();
      } else {
        for (const ItemName& known : kFixedItems) {
          if (std::strcmp(known.name, item) == 0) id = known.id;
        }
        for (const Option& option : kOptions) {
          if (std::strcmp(option.formItem, item) == 0) id = option.control;
        }
      }
      if (id == 0) return 0;
      if (HandleCommand(controls, *run->product, run->opened, id) == kControlOk) {
        run->chosen = ReadControls(controls, *run->product, run->opened);
        run->confirmed = true;
      }
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace

const char* SettingsItemName(int id) {
  for (const ItemName& item : kFixedItems) {
    if (item.id == id) return item.name;
  }
  const Option* option = OptionOfControl(id);
  return option != nullptr ? option->formItem : nullptr;
}

std::uint32_t BuildSettingsForm(const DialogProduct& product, char* buffer, std::uint32_t capacity) {
  TextBuilder form(buffer, capacity);
  const char* rest = kFormTemplate;
  while (*rest != 0 && !form.Cut()) {
    const char* mark = std::strchr(rest, '@');
    if (mark == nullptr) {
      form << rest;
      break;
    }
    form.Append(rest, static_cast<std::uint32_t>(mark - rest));
    if (std::strncmp(mark, "@TITLE@", 7) == 0) {
      form << product.word << " options";
      rest = mark + 7;
    } else if (std::strncmp(mark, "@SHOWDELETED@", 13) == 0) {
      // Kavro lists no deleted files: its box is there, unseen and out of the tab order.
      form << (product.readsShowDeletedFiles ? "TabStop = True" : "TabStop = False\n        Visible = False");
      rest = mark + 13;
    } else {
      form << "@";
      rest = mark + 1;
    }
  }
  return form.Cut() ? 0 : form.Length();
}

bool RunHostSettingsDialog(const DialogProduct& product) {
  const HostDialogCalls calls = GetHostDialogCalls();
  if (calls.dialogBoxLfm == nullptr || calls.sendDlgMsg == nullptr) return false;
  // The host's dialogs are modal: a second call can only come from another thread, and the
  // user is busy with the first dialog.
  if (g_run != nullptr) return true;
  char form[kSettingsFormCapacity];
  const std::uint32_t length = BuildSettingsForm(product, form, sizeof form);
  if (length == 0) return false;

  Run run;
  run.product = &product;
  run.send = calls.sendDlgMsg;
  run.opened = GetSettings();
  g_run = &run;
  const bool closedWithOk =
      calls.dialogBoxLfm(reinterpret_cast<std::intptr_t>(form), length, &DialogProcedure) != 0;
  g_run = nullptr;
  if (closedWithOk && run.confirmed) SetSettings(run.chosen, true);
  return true;
}

void ShowSettingsFileBox(const DialogProduct& product) {
  char path[kSettingsPathCapacity * 3];
  if (plat::WideToUtf8(SettingsFilePath(), path, sizeof path) == 0) path[0] = 0;
  char title[64];
  TextBuilder(title, sizeof title) << product.word << " options";
  char text[2048];
  TextBuilder box(text, sizeof text);
  if (path[0] == 0) {
    box << product.word
        << " keeps no settings file: the path of the plug-in is too long. It runs on its defaults.";
  } else {
    box << product.word << " reads its settings from\n"
        << path << "\nin the section [" << product.word << "] when the host loads it. Keys:";
    for (const Option& option : kOptions) {
      box << "\n" << option.key << "=";
      switch (option.kind) {
        case OptionKind::kFlag:
          box << "0 or 1";
          break;
        case OptionKind::kNumbering:
          box << "0 (none), 1 (hex) or 2 (dec)";
          break;
        case OptionKind::kText:
          box << "18 hex digits of 9 bytes, then 2 of their sum";
          break;
      }
    }
  }
  plat::ShowInfoBoxUtf8(text, title);
}

#endif
