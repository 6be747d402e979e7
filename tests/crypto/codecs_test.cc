#include "crypto/codecs.h"

#include <gtest/gtest.h>

#include <string>

#include "base/codepage.h"
#include "forge/forge_crypto.h"
#include "forge/key_material.h"

namespace {

using forge::Unhex;

TEST(Base64Decode, LenientRules) {
  struct Case {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TWE", "Ma"},            // missing padding: three characters give two bytes
      {"TQ==", "M"},
      {"TQ", "M"},              // two characters give one byte
      {"T", ""},                // a single left-over character gives nothing
      {"TWFuT", "Man"},
      {"TW\nFu", "Man"},        // line feeds are skipped
      {"\nT\nW\nF\nu\n", "Man"},
      {"TW\rFu", "M"},          // a carriage return ends the text; "TW" still counts
      {"TWF u", "Ma"},
      {"TWFu\tTWFu", "Man"},
      {std::string("TWFu\0TWFu", 9), "Man"},
      {"TWFu\x80TWFu", "Man"},
      {"TQ==TWFu", "M"},        // nothing after the first '=' is read
      {"TWFu=TWFu", "Man"},
      {"AAAA", std::string(3, '\0')},  // zero bytes are bytes, not an end
      {"+/+/", Unhex("fbffbf")},
      {"-_-_", Unhex("fbffbf")},       // URL-safe characters read as '+' and '/'
      {"ab-_cd", Unhex("69bfbf71")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Decode(c.text), c.bytes) << "text: " << c.text;
  }
}

TEST(Base64Decode, UndoesTheEncoderForEveryTailLength) {
  forge::KeyMaterialRng rng(7);
  for (size_t length = 0; length <= 70; ++length) {
    const std::string bytes = rng.Bytes(length);
    std::string text = forge::Base64Encode(bytes);
    EXPECT_EQ(Base64Decode(text), bytes) << "length " << length;

    // The same text without padding, and broken into lines as MIME writes it.
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (size_t at = 20; at < text.size(); at += 21) text.insert(at, "\n");
    EXPECT_EQ(Base64Decode(text), bytes) << "unpadded, wrapped, length " << length;
  }
}

TEST(HexDecode, BothFormsSkipSeparatorsAndDropAnOddDigit) {
  struct Case {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"00ff7F80", std::string("\x00\xff\x7f\x80", 4)},
      {"DeadBeef", Unhex("deadbeef")},
      {"de:ad be\nef\r\n", Unhex("deadbeef")},
      {"d:e-a d", Unhex("dead")},  // a separator inside a pair does not split it
      {"abc", Unhex("ab")},        // the odd last digit is lost
      {"a", ""},
      {"xyz!", ""},
      {std::string("0\0" "1", 3), Unhex("01")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HexDecode(c.text), c.bytes) << "text: " << c.text;
    std::string inPlace = c.text;
    HexDecode(&inPlace);
    EXPECT_EQ(inPlace, c.bytes) << "in place: " << c.text;
  }
}

TEST(HexDecode, UndoesTheEncoder) {
  const std::string bytes = forge::KeyMaterialRng(3).Bytes(256);
  EXPECT_EQ(HexDecode(forge::HexEncode(bytes)), bytes);
}

TEST(IsHexString, EveryByteMustBeADigit) {
  struct Case {
    std::string text;
    bool hex;
  } cases[] = {
      {"", false},
      {"0", true},
      {"0123456789abcdefABCDEF", true},
      {"00 11", false},
      {"00:11", false},
      {"0g", false},
      {"abc\n", false},
      {std::string("ab\0", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsHexString(c.text), c.hex) << "text: " << c.text;
}

// Pins the ANSI code page for one test and restores the locale's own afterwards.
class AnsiCodePagePin {
 public:
  explicit AnsiCodePagePin(const char* charset) { PinAnsiCodePage(charset); }
  ~AnsiCodePagePin() { PinAnsiCodePage(""); }
};

TEST(Utf16ToAnsi, ConvertsUpToTheTerminatingZero) {
  AnsiCodePagePin pin("GBK");
  EXPECT_EQ(Utf16ToAnsi(nullptr), "");
  EXPECT_EQ(Utf16ToAnsi(u""), "");
  EXPECT_EQ(Utf16ToAnsi(u"[headerinfo]\r\nisencypt=0"), "[headerinfo]\r\nisencypt=0");
  EXPECT_EQ(Utf16ToAnsi(u"中文备份"), "\xD6\xD0\xCE\xC4\xB1\xB8\xB7\xDD");
  const char16_t embedded[] = u"ab\0cd";
  EXPECT_EQ(Utf16ToAnsi(embedded), "ab");
}

}  // namespace
