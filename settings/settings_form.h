// What the settings dialog does with its controls, apart from any window: how the options of the
// table go into their controls and are read back, when the user is asked to restart the host and
// which controls are enabled. Each front end (the Windows dialog, a Linux one) serves the
// controls through plat::DialogControls and passes the user's commands on by control id.
#pragma once

#include <cstdint>

#include "frame/product.h"
#include "platform/dialog.h"
#include "settings/options.h"
#include "settings/settings.h"

constexpr int kSettingsDialogResource = 101;

// The about text: a line break, the product word with the version and the release date, an
// empty line and three lines of credits. Cut to capacity - 1 characters.
void AboutText(const DialogProduct& product, char* buffer, std::uint32_t capacity);
// The message line while listing options differ from the opening values: on Windows it asks
// for a restart of Total Commander; on Linux it tells when Double Commander shows the change.
constexpr std::uint32_t kRestartMessageCapacity = 256;
void RestartMessage(const DialogProduct& product, char* buffer, std::uint32_t capacity);

// Puts the settings and the settings file path into the controls, as the dialog opens.
void ShowSettings(plat::DialogControls& controls, const DialogProduct& product, const Settings& settings,
                  const char16_t* settingsFilePath);
// The settings that the controls show; what no control shows comes from the snapshot.
Settings ReadControls(plat::DialogControls& controls, const DialogProduct& product, const Settings& snapshot);
// Whether an option that changes the listing differs between the two.
bool ListingOptionsDiffer(const Settings& current, const Settings& opened);
// The message line and the enabled states, from the controls and the opening values.
void UpdateState(plat::DialogControls& controls, const DialogProduct& product, const Settings& opened);

// A command from control id (a click, an edit). Returns 0 while the dialog stays open, else the
// result the dialog ends with: 1 for OK, 2 for Cancel (also Esc and the close box).
int HandleCommand(plat::DialogControls& controls, const DialogProduct& product, const Settings& opened,
                  int id);
