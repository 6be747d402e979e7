#include "descriptors/ini_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

TEST(IniFile, GetIntAfterParse) {
  struct Case {
    const char* what;
    std::string text;
    const char* section;
    const char* key;
    int32_t value;
  } cases[] = {
      {"plain", "[headerinfo]\nisencypt=0\n", "headerinfo", "isencypt", 0},
      {"key before any section", "isencypt=0\n[headerinfo]\n", "headerinfo", "isencypt", -1},
      {"repeated header forgets keys", "[headerinfo]\nisencypt=0\n[x]\na=1\n[headerinfo]\nb=2\n",
       "headerinfo", "isencypt", -1},
      {"repeated header keeps later keys", "[headerinfo]\nisencypt=0\n[headerinfo]\nisencypt=4\n",
       "headerinfo", "isencypt", 4},
      {"spaces inside brackets belong to the name", "[ headerinfo ]\nisencypt=0\n", "headerinfo",
       "isencypt", -1},
      {"... and can be asked for", "[ headerinfo ]\nisencypt=3\n", " headerinfo ", "isencypt", 3},
      {"blanks around the line and '='", "  [headerinfo]\t\n\t isencypt \t=  0 \n", "headerinfo",
       "isencypt", 0},
      {"nothing after '='", "[headerinfo]\nisencypt=\n", "headerinfo", "isencypt", -1},
      {"only blanks after '='", "[headerinfo]\nisencypt=   \n", "headerinfo", "isencypt", -1},
      {"letters only", "[headerinfo]\nisencypt=no\n", "headerinfo", "isencypt", 0},
      {"comment is part of the value", "[headerinfo]\nisencypt=1 ;encrypted\n", "headerinfo",
       "isencypt", 1},
      {"key is case-sensitive", "[headerinfo]\nISENCYPT=0\n", "headerinfo", "isencypt", -1},
      {"section is case-sensitive", "[HeaderInfo]\nisencypt=0\n", "headerinfo", "isencypt", -1},
      {"last of two values", "[headerinfo]\nisencypt=1\nisencypt=0\n", "headerinfo", "isencypt",
       0},
      {"CR LF lines", "[headerinfo]\r\nother=5\r\nisencypt=7\r\n", "headerinfo", "isencypt", 7},
      {"UTF-8 byte order mark", "\xEF\xBB\xBF[headerinfo]\nisencypt=3", "headerinfo", "isencypt",
       3},
      {"';' comment line", "[s]\n;k=1\n", "s", ";k", -1},
      {"'#' comment line", "[s]\n  #k=1\n", "s", "#k", -1},
      {"';' later in a key is no comment", "[s]\nk;x=1\n", "s", "k;x", 1},
      {"empty key ignored", "[s]\n=1\n", "s", "", -1},
      {"value holds '='", "[s]\nk==5\n", "s", "k", 0},
      {"header needs both brackets", "[s]\n[t\nk=1\n", "s", "k", 1},
      {"bracket inside a name", "[a]b]\nk=2\n", "a]b", "k", 2},
      {"empty section name holds nothing", "[]\nk=1\n", "", "k", -1},
      {"empty key name asked", "[s]\nk=1\n", "s", "", -1},
      {"missing section", "[s]\nk=1\n", "t", "k", -1},
      {"short text", "k=", "s", "k", -1},
      {"sign and leading space", "[s]\nk=\v-42abc\n", "s", "k", -42},
      {"plus sign", "[s]\nk=+17\n", "s", "k", 17},
      {"sign without digits", "[s]\nk=-x\n", "s", "k", 0},
      {"largest int32", "[s]\nk=2147483647\n", "s", "k", INT32_MAX},
      {"clamped above", "[s]\nk=2147483648\n", "s", "k", INT32_MAX},
      {"clamped far above", "[s]\nk=999999999999999999999999\n", "s", "k", INT32_MAX},
      {"2^64 + 5 does not wrap", "[s]\nk=18446744073709551621\n", "s", "k", INT32_MAX},
      {"-(2^64 + 5) does not wrap", "[s]\nk=-18446744073709551621\n", "s", "k", INT32_MIN},
      {"smallest int32", "[s]\nk=-2147483648\n", "s", "k", INT32_MIN},
      {"clamped below", "[s]\nk=-2147483649\n", "s", "k", INT32_MIN},
  };
  for (const Case& c : cases) {
    IniFile ini;
    EXPECT_TRUE(ini.Parse(c.text));
    EXPECT_EQ(ini.GetInt(c.section, c.key), c.value) << c.what;
  }
}

TEST(IniFile, GetStringKeepsTheValueAfterLeadingBlanks) {
  IniFile ini;
  ini.Parse("[settings]\nDefaultDecryptKey =  a b=c#;d \r\nempty=\n");
  EXPECT_EQ(ini.GetString("settings", "DefaultDecryptKey"), "a b=c#;d");
  EXPECT_EQ(ini.GetString("settings", "empty"), "");
  EXPECT_EQ(ini.GetString("settings", "absent"), "");
}

TEST(IniFile, ParseReplacesEarlierContent) {
  IniFile ini;
  ini.Parse("[headerinfo]\nisencypt=0\n");
  ASSERT_EQ(ini.GetInt("headerinfo", "isencypt"), 0);
  ini.Parse("[other]\nx=1\n");
  EXPECT_EQ(ini.GetInt("headerinfo", "isencypt"), -1);
  EXPECT_EQ(ini.GetInt("other", "x"), 1);
}

}  // namespace
