#include "daemon/output_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_files.h"

namespace veltra {
namespace {

using testing::ReadFile;
using testing::TempFolder;

std::string Line(char c, std::size_t length) { return std::string(length - 1, c) + "\n"; }

TEST(RollingFile, RollsOverAtItsLimitKeepingTheNewestOlderFiles) {
  TempFolder dir;
  const auto path = dir.path() / "service_output.txt";
  {
    RollingFile out(path, 100, 3);
    EXPECT_EQ(out.OlderFile(2), dir.path() / "service_output.2.txt");
    // Five files of two 40-byte lines each: the third line would pass 100 bytes.
    for (char c : std::string("abcdefghij")) out.Write(Line(c, 40));
  }
  struct Case { const char* name; std::filesystem::path file; std::string content; };
  const Case kCases[] = {
      {"the current file", path, Line('i', 40) + Line('j', 40)},
      {"the newest older file", dir.path() / "service_output.1.txt", Line('g', 40) + Line('h', 40)},
      {"the second", dir.path() / "service_output.2.txt", Line('e', 40) + Line('f', 40)},
      {"the oldest kept", dir.path() / "service_output.3.txt", Line('c', 40) + Line('d', 40)},
  };
  for (const auto& c : kCases) EXPECT_EQ(ReadFile(c.file), c.content) << c.name;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "service_output.4.txt"));
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 4u);
}

// The package makes the five older files with the service's rights in a folder the service
// may not add files to: rolling over rewrites the same files, never replaces them by new ones
// (a second name of each file, made before, sees the new lines).
TEST(RollingFile, RewritesItsFilesInPlace) {
  TempFolder dir;
  const auto path = dir.path() / "service_output.txt";
  RollingFile out(path, 100, 2);
  for (int n : {1, 2}) testing::WriteFile(out.OlderFile(n), "");
  const std::filesystem::path files[] = {path, out.OlderFile(1), out.OlderFile(2)};
  for (int i = 0; i < 3; ++i) {
    std::filesystem::create_hard_link(files[i], dir.path() / ("same." + std::to_string(i)));
  }
  for (char c : std::string("abcd")) out.Write(Line(c, 60));
  const std::string kExpected[] = {Line('d', 60), Line('c', 60), Line('b', 60)};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ReadFile(files[i]), kExpected[i]) << files[i];
    EXPECT_EQ(ReadFile(dir.path() / ("same." + std::to_string(i))), kExpected[i]) << files[i];
  }
}

TEST(RollingFile, GoesOnWithAFileLeftByAnEarlierRun) {
  TempFolder dir;
  const auto path = dir.path() / "service_output.txt";
  testing::WriteFile(path, Line('x', 90));
  {
    RollingFile out(path, 100, 5);
    out.Write(Line('y', 20));  // 110 bytes would pass the limit: the earlier run's file rolls
  }
  EXPECT_EQ(ReadFile(path), Line('y', 20));
  EXPECT_EQ(ReadFile(dir.path() / "service_output.1.txt"), Line('x', 90));
}

TEST(RollingFile, TakesALineLongerThanTheLimitInAFileOfItsOwn) {
  TempFolder dir;
  const auto path = dir.path() / "out.txt";
  {
    RollingFile out(path, 100, 5);
    out.Write(Line('a', 250));
    out.Write(Line('b', 10));
  }
  EXPECT_EQ(ReadFile(dir.path() / "out.1.txt"), Line('a', 250));
  EXPECT_EQ(ReadFile(path), Line('b', 10));
}

}  // namespace
}  // namespace veltra
