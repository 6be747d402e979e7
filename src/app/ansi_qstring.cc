#include "app/ansi_qstring.h"

#include "base/codepage.h"

QString QStringFromAnsi(std::string_view ansi) {
  return QString::fromStdU16String(MultiByteToWide(CodePage::Acp, ansi));
}

std::string AnsiFromQString(const QString& text) {
  return WideToMultiByte(CodePage::Acp, text.toStdU16String());
}
