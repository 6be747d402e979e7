// Between Qt's UTF-16 strings and the ANSI code page the core holds its texts in.
#pragma once

#include <QString>

#include <string>
#include <string_view>

QString QStringFromAnsi(std::string_view ansi);
std::string AnsiFromQString(const QString& text);
