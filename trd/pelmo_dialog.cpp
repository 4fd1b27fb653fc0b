/*
 * Defines the settings form's product constant, with the same name and flag as kProduct.
 */
#include "settings/settings_form.h"

const DialogProduct kDialogProduct = {"Pelmo", true};
