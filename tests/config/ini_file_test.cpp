/*
 * Checks IniFile against sample files: lookups ignore the case of section and key names, drop
 * blanks and enclosing quotes, cut long values and read a missing file as empty. WriteKey changes
 * one line in place, adds a missing key or section, and keeps the file's line endings. A path it
 * cannot write to raises a runtime_error naming the file.
 */
#include "config/ini_file.h"

#include <gtest/gtest.h>

#include "tests/support/test_files.h"

namespace veltra {
namespace {

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// Both sections hold Port_01, so the tests can show that reads and writes stay in their own
// section. The blank line before [other] marks where a key added to Config must go.
const std::string kSample =
    "; clinic service\r\n"
    "[Config]\r\n"
    "MyFiles_Path=D:\\Files\\\r\n"
    "ProviderName = SQL Server \r\n"
    "Port_01=443\r\n"
    "Port_08=not a number\r\n"
    "Quoted=\"  padded  \"\r\n"
    "\r\n"
    "[other]\r\n"
    "Port_01=9\r\n";

TEST(IniFileTest, ReadsWithPrivateProfileRules) {
  TempFolder dir;
  WriteFile(dir.path() / "a.ini", kSample);
  IniFile ini(dir.path() / "a.ini");
  struct Case { const char* name; const char* section; const char* key; std::string value; };
  // Each case is one lookup on the same file; the name is streamed with a failure so the failing
  // case can be told apart.
  const Case kCases[] = {
      {"exact names", "Config", "Port_01", "443"},
      {"section without regard to case", "config", "Port_01", "443"},
      {"key without regard to case", "CONFIG", "port_01", "443"},
      {"blanks around the value dropped", "config", "ProviderName", "SQL Server"},
      {"enclosing quotes dropped", "config", "Quoted", "  padded  "},
      {"backslashes kept", "config", "MyFiles_Path", "D:\\Files\\"},
      {"absent key is empty", "config", "Port_02", ""},
      {"absent section is empty", "none", "Port_01", ""},
      {"other section", "other", "Port_01", "9"},
      {"comment is no key", "config", "; clinic service", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ini.ReadKey(c.section, c.key), c.value) << c.name;
  }
}

TEST(IniFileTest, ValueCutAt2047CodeUnits) {
  TempFolder dir;
  std::string persian;  // two bytes per character in UTF-8, one code unit each
  // 2100 characters, past the 2047 limit, just as the 3000 x's are for the single-byte value.
  for (int i = 0; i < 2100; ++i) persian += "\xD8\xA8";
  WriteFile(dir.path() / "a.ini", "[config]\nLong=" + std::string(3000, 'x') + "\nWide=" + persian + "\n");
  IniFile ini(dir.path() / "a.ini");
  EXPECT_EQ(ini.ReadKey("config", "Long"), std::string(2047, 'x'));
  // Each of the 2047 code units kept is two bytes of UTF-8, so the cut value is 2047 * 2 = 4094
  // bytes.
  EXPECT_EQ(ini.ReadKey("config", "Wide").size(), 2047u * 2);
}

TEST(IniFileTest, MissingFileReadsEmpty) {
  TempFolder dir;
  IniFile ini(dir.path() / "none.ini");
  EXPECT_EQ(ini.ReadKey("config", "Port_01"), "");
  // A missing file reads as empty, but HasKey still tells it apart from a key that is present with
  // an empty value.
  EXPECT_FALSE(ini.HasKey("config", "Port_01"));
}

TEST(IniFileTest, WriteKeyChangesOnlyThatLine) {
  TempFolder dir;
  const auto path = dir.path() / "a.ini";
  WriteFile(path, kSample);
  IniFile ini(path);
  ini.WriteKey("config", "port_01", "8080");
  std::string expected = kSample;
  // 11 is the length of "Port_01=443". The rewritten line takes the spelling passed to WriteKey,
  // and everything else, CR LF endings included, stays byte for byte as in the sample.
  expected.replace(expected.find("Port_01=443"), 11, "port_01=8080");
  EXPECT_EQ(ReadFile(path), expected);
  // A fresh IniFile reads the file anew, which shows that [other]'s Port_01 was left alone.
  EXPECT_EQ(IniFile(path).ReadKey("other", "Port_01"), "9");
}

TEST(IniFileTest, WriteKeyAddsMissingKeyAndSection) {
  TempFolder dir;
  const auto path = dir.path() / "a.ini";
  WriteFile(path, kSample);
  IniFile ini(path);
  ini.WriteKey("config", "Coding_Mode", "2");
  ini.WriteKey("console", "Log_Service", "True");
  IniFile again(path);
  EXPECT_EQ(again.ReadKey("config", "Coding_Mode"), "2");
  EXPECT_EQ(again.ReadKey("console", "Log_Service"), "True");
  // A value neither write touched still reads back.
  EXPECT_EQ(again.ReadKey("config", "Port_08"), "not a number");
  const std::string text = ReadFile(path);
  // The new key joins its own section, before the blank line that ends it.
  EXPECT_NE(text.find("Quoted=\"  padded  \"\r\nCoding_Mode=2\r\n\r\n[other]"), std::string::npos)
      << text;
  // A missing section is appended with the file's own CR LF endings.
  EXPECT_NE(text.find("\r\n[console]\r\nLog_Service=True\r\n"), std::string::npos) << text;
  // The leading comment is still the file's first line.
  EXPECT_EQ(text.rfind("; clinic service\r\n", 0), 0u);
}

TEST(IniFileTest, WriteKeyKeepsLfFiles) {
  TempFolder dir;
  const auto path = dir.path() / "a.ini";
  WriteFile(path, "[config]\nPort_01=1\nPort_02=2");
  IniFile(path).WriteKey("config", "Port_02", "3");
  // An LF-only file without a final line break is written back the same way, with no CR added and
  // no break appended.
  EXPECT_EQ(ReadFile(path), "[config]\nPort_01=1\nPort_02=3");
}

TEST(IniFileTest, WriteToUnwritablePlaceFails) {
  TempFolder dir;
  // Neither folder exists, and WriteKey does not make them, so the write must fail.
  IniFile ini(dir.path() / "no" / "such" / "folder.ini");
  try {
    ini.WriteKey("config", "Port_01", "1");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    // The message carries the full path as given.
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + (dir.path() / "no" / "such" / "folder.ini").string());
  }
}

}  // namespace
}  // namespace veltra
