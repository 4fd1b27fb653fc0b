#include "settings/settings_form.h"

// SCL archives keep no deleted files: the box stays hidden and the file's value is kept.
const DialogProduct kDialogProduct = {"Kavro", false};
