#include "tests/window/picture_arguments.h"

#include <gtest/gtest.h>

namespace veltra::testing {
namespace {

TEST(PictureArguments, FileAndSeconds) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool ok;
    std::string file;
    int seconds;
  };
  const Case kCases[] = {
      {"a file alone waits 10 seconds", {"window.png"}, true, "window.png", 10},
      {"a file and seconds", {"C:\\out\\window.bmp", "15"}, true, "C:\\out\\window.bmp", 15},
      {"no wait", {"window.png", "0"}, true, "window.png", 0},
      {"nothing", {}, false, "", 0},
      {"one too many", {"window.png", "12", "x"}, false, "", 0},
      {"negative seconds", {"window.png", "-1"}, false, "", 0},
      {"seconds not a number", {"window.png", "12s"}, false, "", 0},
  };
  for (const Case& c : kCases) {
    const std::optional<PictureArguments> parsed = ParsePictureArguments(c.args);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(parsed->file, c.file) << c.name;
    EXPECT_EQ(parsed->seconds, c.seconds) << c.name;
  }
}

}  // namespace
}  // namespace veltra::testing
