#include "config/database_password.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "config/ini_file.h"
#include "config/startup.h"
#include "tests/support/test_files.h"

namespace veltra {
namespace {

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// What start-up reads back is what was typed (trimmed, as the editor trims), whatever its
// characters; the other lines stay as they were.
TEST(StoreDatabasePasswordTest, ReadsBackAsTypedAndTouchesNothingElse) {
  struct Case { const char* name; std::string typed, read_back; };
  const Case kCases[] = {
      {"plain", "test$password", "test$password"},
      {"blanks around", "  s3cret  ", "s3cret"},
      {"Persian", "رمز۱۲", "رمز۱۲"},
      // '%' + 2 is a quote: stored as 'z', which a reader would take out of its quotes.
      {"stored in quotes of its own", "%x%", "%x%"},
      {"quotes inside", "\"x\" y \"z\"", "\"x\" y \"z\""},
      {"empty", "", ""},
  };
  for (const auto& c : kCases) {
    TempFolder dir;
    const auto ini = dir.path() / "config" / "web_service_config.ini";
    WriteFile(ini, "; clinic\r\n[config]\r\nDataBase_Username=sa\r\nDataBase_Password=old\r\nCoding_Mode=2\r\n");
    StoreDatabasePassword(dir.folder(), c.typed);
    EXPECT_EQ(PasswordShift(IniFile(ini).ReadKey(kConfigSection, "DataBase_Password"),
                            ShiftDirection::kReveal),
              c.read_back)
        << c.name;
    const std::string text = ReadFile(ini);
    EXPECT_EQ(text.substr(0, text.find("DataBase_Password=")),
              "; clinic\r\n[config]\r\nDataBase_Username=sa\r\n") << c.name;
    EXPECT_EQ(text.substr(text.find("\r\n", text.find("DataBase_Password=")) + 2), "Coding_Mode=2\r\n")
        << c.name;
  }
}

TEST(StoreDatabasePasswordTest, NoConfigurationFileIsAnErrorAndMakesNone) {
  TempFolder dir;
  EXPECT_THROW(StoreDatabasePassword(dir.folder(), "x"), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config" / "web_service_config.ini"));
}

}  // namespace
}  // namespace veltra
