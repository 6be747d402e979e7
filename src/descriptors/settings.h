// The program's one setting, DefaultDecryptKey: the password for classic backups whose
// backupinfo.ini declares them unencrypted. It is looked up, in this order, in the environment
// variable VANTORIX_DEFAULT_DECRYPT_KEY, then in key DefaultDecryptKey of section [settings] of
// $XDG_CONFIG_HOME/vantorix/vantorix.ini (~/.config/vantorix/vantorix.ini when the variable is
// unset, empty or not an absolute path); without either it is kDefaultDecryptKey. An empty
// value counts as absent, since an empty password can decrypt nothing.
#pragma once

#include <filesystem>

#include "base/fstring.h"

inline constexpr char kDefaultDecryptKey[] = "kP7w!zQm2$vL9nTb%4xRc8&yHd5^jFs6";

// Where the settings file is looked for; empty when neither XDG_CONFIG_HOME nor HOME is usable.
std::filesystem::path SettingsFilePath();

// The setting's value now, read afresh on every call.
FString DefaultDecryptKey();
