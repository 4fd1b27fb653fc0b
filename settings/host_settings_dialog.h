// The settings dialog under Double Commander on Linux: the host shows a form described by a
// Lazarus form text and reports the user's clicks to a dialog procedure, which drives the same
// decisions as the Windows dialog through the host's SendDlgMsg.
#pragma once

#include "platform/host_kind.h"

#if WCX_DOUBLE_COMMANDER

#include <cstdint>

#include "settings/settings_form.h"

// Double Commander's dialog messages and events.
constexpr std::intptr_t kDmClose = 1;
constexpr std::intptr_t kDmEnable = 2;
constexpr std::intptr_t kDmGetText = 6;
constexpr std::intptr_t kDmSetText = 12;
constexpr std::intptr_t kDmSetMaxTextLength = 13;
constexpr std::intptr_t kDmShowItem = 15;
constexpr std::intptr_t kDmGetCheck = 16;
constexpr std::intptr_t kDmSetCheck = 17;
constexpr std::intptr_t kDmListGetItemIndex = 19;
constexpr std::intptr_t kDmListSetItemIndex = 20;
constexpr std::intptr_t kDnClick = 0x1001;
constexpr std::intptr_t kDnChange = 0x1003;
constexpr std::intptr_t kDnInitDialog = 0x1005;

// The form text of the product's dialog, NUL-terminated; returns its length without the NUL, or
// 0 when the buffer is too small.
std::uint32_t BuildSettingsForm(const DialogProduct& product, char* buffer, std::uint32_t capacity);
constexpr std::uint32_t kSettingsFormCapacity = 8192;

// The name of the form's item that stands for a control id; null for ids the form lacks. The
// three numbering buttons are the items of one radio group.
const char* SettingsItemName(int id);

// ConfigurePacker under Double Commander: the dialog through the host's dialog calls; OK
// installs the new settings and saves them. False when the host offers no dialog calls.
bool RunHostSettingsDialog(const DialogProduct& product);

// For hosts without dialog calls: a box that says where the settings file is and which keys it
// takes.
void ShowSettingsFileBox(const DialogProduct& product);

#endif
