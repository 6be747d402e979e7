// Where the command line takes the backup password from. Never from the command line itself,
// where every user of the machine could read it: a file, the environment, or the terminal.
#pragma once

#include <optional>
#include <string>

namespace cli {

// The environment variable that may hold the password.
inline constexpr char kPasswordVariable[] = "VANTORIX_PASSWORD";

// The first line of the file without its line break ("\n", and a "\r" before it). False when
// the file cannot be opened or read.
bool ReadFirstLine(const std::string& path, std::string* line);

// Asks on the controlling terminal (/dev/tty) with echo off, the prompt on standard error. The
// terminal is put back as it was on every way out, a signal included. Empty when the process has
// no terminal.
std::string PromptOnTerminal(const std::string& ansiPrompt);

// The password: the first line of `passwordFile` when given, else VANTORIX_PASSWORD when set and
// not empty, else the terminal prompt; empty when there is none of these. False, with a message
// (ANSI) in *error, only when the password file cannot be read.
bool ObtainPassword(const std::optional<std::string>& passwordFile, std::string* password,
                    std::string* error);

// Overwrites the bytes before a password's storage is released.
void WipeSecret(std::string& secret);

}  // namespace cli
