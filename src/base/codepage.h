// Code-page conversion between narrow text and UTF-16, over iconv.
//
// CodePage::Acp is the character set of the process locale (GBK on the systems the backups come
// from, UTF-8 on most Linux desktops); CodePage::Utf8 is UTF-8. Conversions never fail: input
// that is not valid in its code page becomes U+FFFD, and a character the target code page cannot
// hold becomes U+FFFD there too, or '?' where even that is not representable.
#pragma once

#include <string>
#include <string_view>

enum class CodePage { Acp, Utf8 };

std::u16string MultiByteToWide(CodePage cp, std::string_view text);
std::string WideToMultiByte(CodePage cp, std::u16string_view text);

// UTF-8 text (the system's own messages, held in the source as UTF-8) in the ANSI code page.
std::string AnsiFromUtf8(std::string_view utf8);

// The iconv name of the ANSI code page now in force.
std::string AnsiCharset();

// Pins the ANSI code page to the given iconv character set ("GBK" in tests whose rules are
// about bytes); an empty name goes back to the locale's own.
void PinAnsiCodePage(const std::string& charset);

// setlocale(LC_ALL, ""), and LC_CTYPE C.UTF-8 when the locale's character set is plain ASCII, so
// that iconv, libarchive's entry names and the terminal agree. Both programs call it first.
void InitProcessLocale();
