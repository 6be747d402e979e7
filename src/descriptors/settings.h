// The program's one setting, DefaultDecryptKey: the password for classic backups whose
// backupinfo.ini declares them unencrypted. It is looked up, in this order, in the environment
// variable VANTORIX_DEFAULT_DECRYPT_KEY, then in key DefaultDecryptKey of section [settings] of
// $XDG_CONFIG_HOME/vantorix/vantorix.ini (~/.config/vantorix/vantorix.ini when the variable is
// unset, empty or not an absolute path); without either it is kDefaultDecryptKey. An empty
// value counts as absent, since an empty password can decrypt nothing.
//
// The same file keeps what the dialog remembers between runs of the program, in section
// [dialog]: the last backup and output folders and the OTG choice (never the password).
#pragma once

#include <filesystem>
#include <string>

#include "base/fstring.h"

inline constexpr char kDefaultDecryptKey[] = "kP7w!zQm2$vL9nTb%4xRc8&yHd5^jFs6";

// Where the settings file is looked for; empty when neither XDG_CONFIG_HOME nor HOME is usable.
std::filesystem::path SettingsFilePath();

// The setting's value now, read afresh on every call.
FString DefaultDecryptKey();

// What the dialog restores at start. Folder texts are UTF-8, as the dialog shows them.
struct DialogSettings {
  std::string backupFolder;
  std::string outputFolder;
  bool otgBackup = false;
};

// Section [dialog] of the settings file; empty texts and false when it is absent or unreadable.
DialogSettings LoadDialogSettings();

// Writes section [dialog] and keeps every other line of the file as it was. The file is
// replaced through a new file renamed over it (a link at its name is written through), so a
// reader never sees half a file. Folders are stored in double quotes, so leading and trailing
// blanks survive; a text holding a line break is stored empty. False when the file or its
// folder cannot be written.
bool SaveDialogSettings(const DialogSettings& settings);
