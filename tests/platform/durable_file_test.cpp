// The service's own files (the configuration, the connection log; the window's geometry in
// tests/window) are replaced whole or not at all, like the stored uploads; the temporary files a crash leaves
// are known by their exact names and removed only when they are older than the process.
#include "platform/durable_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>

#include "base/utf8_path.h"
#include "config/ini_file.h"
#include "config/startup.h"
#include "serving/connection_log.h"
#include "tests/support/test_files.h"
#include "tests/support/write_fault.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace veltra {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFault;
using testing::WriteFile;

std::set<std::string> NamesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(Utf8FromPath(entry.path().filename()));
  }
  return names;
}

TEST(ServiceFiles, AWriteThatFailsHalfwayLeavesThePreviousFileAndNoTemporary) {
  struct Case {
    const char* name;
    fs::path relative;  // the file, under the executable's folder
    std::string previous;
    std::function<void(const TempFolder&, const fs::path&)> write;
  };
  const Case kCases[] = {
      {"configuration key", fs::path("config") / "web_service_config.ini",
       "[config]\r\nMyFiles_Path=D:\\Files\r\nPort_01=443\r\nPort_02=8082\r\n",
       [](const TempFolder&, const fs::path& file) {
         IniFile(file).WriteKey("config", "Port_01", "8081");
       }},
      {"connection log", fs::path("1.txt"), "10.0.0.1\r\n10.0.0.2\r\n10.0.0.3\r\n",
       [](const TempFolder&, const fs::path& file) { AppendLineToFile(Utf8FromPath(file), "10.0.0.4"); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder exe;
    const fs::path file = exe.path() / c.relative;
    fs::create_directories(file.parent_path());
    WriteFile(file, c.previous);
    for (std::uint64_t after : {0, 6}) {
      WriteFault fault(after);
      try {
        c.write(exe, file);
        ADD_FAILURE() << "no error after " << after << " bytes";
      } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        const std::string start = "Unable to write to ";
        ASSERT_EQ(message.substr(0, start.size()), start);
        EXPECT_EQ(PathFromUtf8(message.substr(start.size())), file) << message;
      }
      EXPECT_EQ(ReadFile(file), c.previous) << "after " << after << " bytes";
      EXPECT_EQ(NamesIn(file.parent_path()), std::set<std::string>{Utf8FromPath(file.filename())});
    }
    c.write(exe, file);
    EXPECT_NE(ReadFile(file), c.previous);
    EXPECT_EQ(NamesIn(file.parent_path()), std::set<std::string>{Utf8FromPath(file.filename())});
  }
}

// Each key the editor saves replaces the file whole; a key that failed is neither in the
// file nor in what the editor reads and writes next.
TEST(ServiceFiles, AFailedKeyLeavesTheConfigurationAsItWas) {
  TempFolder dir;
  const fs::path path = dir.path() / "web_service_config.ini";
  WriteFile(path, "[config]\r\nPort_01=443\r\nPort_02=8082\r\n");
  IniFile ini(path);
  {
    WriteFault fault(10);
    EXPECT_THROW(ini.WriteKey("config", "Port_01", "8081"), std::runtime_error);
  }
  EXPECT_EQ(ini.ReadKey("config", "Port_01"), "443");
  ini.WriteKey("config", "Port_02", "8090");
  EXPECT_EQ(ReadFile(path), "[config]\r\nPort_01=443\r\nPort_02=8090\r\n");
}

#ifndef _WIN32
// The configuration holds the database password: a replacement keeps the file as private as
// the administrator made it.
TEST(ServiceFiles, AReplacementKeepsThePermissionBits) {
  TempFolder dir;
  const fs::path path = dir.path() / "web_service_config.ini";
  WriteFile(path, "[config]\r\nPort_01=443\r\n");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  IniFile(path).WriteKey("config", "Port_01", "8081");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#endif

TEST(TemporaryNames, OnlyTheNamesTheWriterMakes) {
  const fs::path made = TemporaryNameFor(fs::path("folder") / "per_15.jpg", 0x0123456789abcdefull);
  EXPECT_EQ(Utf8FromPath(made.filename()), ".per_15.jpg.part-0123456789abcdef");
  struct Case { const char* name; bool temporary; bool of_per_15; };
  const Case kCases[] = {
      {".per_15.jpg.part-0123456789abcdef", true, true},
      {".per_15.jpg.part-00000000000000ff", true, true},
      {".other.png.part-0123456789abcdef", true, false},
      {".per_15.jpg.part-0123456789ABCDEF", false, false},   // the writer's digits are lower case
      {"per_15.jpg.part-0123456789abcdef", false, false},    // no leading dot
      {".per_15.jpg.part-0123456789abcde", false, false},    // fifteen digits
      {".per_15.jpg.part-0123456789abcdefa", false, false},  // seventeen
      {".per_15.jpg.part-0123456789abcdeg", false, false},
      {".per_15.jpg.part-0123456789abcdef.bak", false, false},
      {".part-0123456789abcdef", false, false},              // no destination name
      {"per_15.jpg.part-1", false, false},
      {".x.per_15.jpg.part-0123456789abcdef", true, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsTemporaryName(c.name), c.temporary) << c.name;
    EXPECT_EQ(IsTemporaryNameOf(c.name, "per_15.jpg"), c.of_per_15) << c.name;
  }
}

TEST(RemoveLeftovers, OnlyOldFilesWithTheWritersNamesGo) {
  TempFolder dir;
  const auto now = fs::file_time_type::clock::now();
  const auto before = now + std::chrono::minutes(1);
  struct Entry { const char* name; bool folder; bool written_since; bool removed; };
  const Entry kEntries[] = {
      {".a.jpg.part-0123456789abcdef", false, false, true},
      {".b.jpg.part-fedcba9876543210", false, false, true},
      {".c.jpg.part-0123456789abcdef", false, true, false},
      {"a.jpg.part-0123456789abcdef", false, false, false},  // a user's file
      {"a.jpg", false, false, false},
      {".d.jpg.part-0123456789abcdef", true, false, false},  // a folder of that name
  };
  for (const auto& e : kEntries) {
    const fs::path p = dir.path() / e.name;
    if (e.folder) {
      fs::create_directory(p);
      continue;
    }
    WriteFile(p, "x");
    fs::last_write_time(p, e.written_since ? before + std::chrono::hours(1)
                                           : now - std::chrono::hours(1));
  }
  const fs::path below = dir.path() / "below";
  fs::create_directory(below);
  WriteFile(below / ".e.jpg.part-0123456789abcdef", "x");

  EXPECT_EQ(RemoveLeftovers(dir.path(), IsTemporaryName, before), 2u);
  for (const auto& e : kEntries) EXPECT_EQ(fs::exists(dir.path() / e.name), !e.removed) << e.name;
  EXPECT_TRUE(fs::exists(below / ".e.jpg.part-0123456789abcdef"));  // not below the folder
  EXPECT_EQ(RemoveLeftovers(dir.path() / "missing", IsTemporaryName, before), 0u);
}

}  // namespace
}  // namespace veltra
