// The geometry file: Exit writes the window's outer rectangle, the next start reads it back.
#include "window/geometry_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "base/utf8_path.h"
#include "config/startup.h"
#include "tests/support/temp_folder.h"
#include "tests/support/write_fault.h"

namespace veltra::testing {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so that "\r\n" line ends stay visible in the comparison.
std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders first, because the geometry file sits two folders below the
// executable's folder.
void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(GeometryFile, HoldsTopLeftHeightAndWidthOneLineEach) {
  TempFolder exe;
  const fs::path file = exe.path() / "Temp" / "mf" / "mf_Location_Size.txt";
  EXPECT_EQ(PathFromUtf8(GeometryPath(exe.folder())), file);
  EXPECT_FALSE(ReadGeometry(exe.folder()).has_value());  // no file yet

  WriteGeometry(exe.folder(), {10, 20, 300, 400});
  // The order is top, left, height and width, with CRLF after every number including the last.
  EXPECT_EQ(FileText(file), "10\r\n20\r\n300\r\n400\r\n");
  const std::optional<WindowGeometry> read = ReadGeometry(exe.folder());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ((std::vector<int>{read->top, read->left, read->height, read->width}),
            (std::vector<int>{10, 20, 300, 400}));
}

TEST(GeometryFile, AFileNotMadeOfFourIntegersIsNoPlace) {
  struct Case {
    const char* name;
    std::string text;
    bool read;
  };
  // Reading accepts blanks around the numbers, LF-only line ends and a missing final newline. It
  // rejects a file with fewer than four numbers, a word in place of a number, and an empty file.
  const Case kCases[] = {
      {"the old program's file", "31\r\n86\r\n670\r\n619\r\n", true},
      {"blanks around the numbers", " 31 \n86\n670\n619", true},
      {"three lines", "10\r\n20\r\n300\r\n", false},
      {"a word", "10\r\n20\r\nbig\r\n400\r\n", false},
      {"empty", "", false},
  };
  for (const Case& c : kCases) {
    TempFolder exe;
    WriteText(PathFromUtf8(GeometryPath(exe.folder())), c.text);
    EXPECT_EQ(ReadGeometry(exe.folder()).has_value(), c.read) << c.name;
  }
}

// Nothing goes through the ANSI code page on the way to the file system.
TEST(GeometryFile, WorksInAFolderWithAPersianName) {
  TempFolder dir;
  // Built from a u8string, so the test's own path does not pass through the narrow code page.
  const fs::path home = dir.path() / std::u8string(u8"کلینیک");
  fs::create_directories(home);
  // The folder string ends in "/", as the other folder strings passed to these functions in the
  // tests do.
  const std::string folder = Utf8FromPath(home) + "/";
  WriteGeometry(folder, {1, 2, 3, 4});
  ASSERT_TRUE(ReadGeometry(folder).has_value());
  EXPECT_TRUE(fs::is_regular_file(home / "Temp" / "mf" / "mf_Location_Size.txt"));
}

// The file is replaced whole or not at all: a write that fails half-way leaves the previous
// file and no temporary beside it, and says which file it could not write.
TEST(GeometryFile, AWriteThatFailsHalfwayLeavesThePreviousFile) {
  TempFolder exe;
  const fs::path file = PathFromUtf8(GeometryPath(exe.folder()));
  const std::string previous = "231\r\n686\r\n700\r\n919\r\n";
  WriteText(file, previous);
  auto names = [&] {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
      found.insert(Utf8FromPath(entry.path().filename()));
    }
    return found;
  };
  // Two fault points: the first byte, and part-way through the twelve bytes of the first two
  // lines.
  for (std::uint64_t after : {0, 6}) {
    WriteFault fault(after);
    try {
      WriteGeometry(exe.folder(), {10, 20, 300, 400});
      ADD_FAILURE() << "no error after " << after << " bytes";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      const std::string start = "Unable to write to ";
      ASSERT_EQ(message.substr(0, start.size()), start);
      // The message names the final file, not a temporary one.
      EXPECT_EQ(PathFromUtf8(message.substr(start.size())), file) << message;
    }
    EXPECT_EQ(FileText(file), previous) << "after " << after << " bytes";
    // After a failure only the final file remains in the folder; no temporary is left beside it.
    EXPECT_EQ(names(), std::set<std::string>{"mf_Location_Size.txt"});
  }
  // Once the fault is gone, the same write replaces the file whole.
  WriteGeometry(exe.folder(), {10, 20, 300, 400});
  EXPECT_EQ(FileText(file), "10\r\n20\r\n300\r\n400\r\n");
  EXPECT_EQ(names(), std::set<std::string>{"mf_Location_Size.txt"});
}

TEST(GeometryFile, TheDefaultPlaceIsTheDesignedOne) {
  // A default-constructed WindowGeometry is the designed place.
  const WindowGeometry designed;
  EXPECT_EQ(designed.left, 686);
  EXPECT_EQ(designed.top, 231);
}

}  // namespace
}  // namespace veltra::testing
