// The folders only the service and administrators may enter (the shadow report's), and the
// local time of a given instant.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"
#include "tests/support/test_files.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace veltra {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
unsigned Mode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}
#endif

// On Windows the folder's access list is not read back here (no test of this folder reads
// Win32 security yet): under wine the test checks that the folder is made.
TEST(PrivateFolder, MadeWithItsParentsForTheOwnerOnly) {
  testing::TempFolder dir;
  const fs::path folder = dir.path() / "a" / "b" / "shadow";
  std::error_code ec;
  ASSERT_TRUE(CreatePrivateFolder(folder, ec)) << ec.message();
  EXPECT_FALSE(ec);
  EXPECT_TRUE(fs::is_directory(folder));
#ifndef _WIN32
  EXPECT_EQ(Mode(folder), 0700u);
  // The parents are made as create_directories makes them: the umask's choice, not 0700.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(Mode(dir.path() / "a" / "b"), 0777u & ~static_cast<unsigned>(mask));
#endif
}

TEST(PrivateFolder, AnExistingFolderIsLeftAsItIs) {
  testing::TempFolder dir;
  const fs::path folder = dir.path() / "shared";
  fs::create_directory(folder);
  testing::WriteFile(folder / "kept.txt", "x");
#ifndef _WIN32
  ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
#endif
  std::error_code ec;
  EXPECT_TRUE(CreatePrivateFolder(folder, ec)) << ec.message();
  EXPECT_TRUE(fs::exists(folder / "kept.txt"));
#ifndef _WIN32
  EXPECT_EQ(Mode(folder), 0750u);
#endif
}

TEST(PrivateFolder, RefusedWhereAFileStands) {
  testing::TempFolder dir;
  testing::WriteFile(dir.path() / "file", "x");
  for (const fs::path& folder : {dir.path() / "file", dir.path() / "file" / "below"}) {
    std::error_code ec;
    EXPECT_FALSE(CreatePrivateFolder(folder, ec)) << folder;
    EXPECT_TRUE(ec) << folder;
  }
}

TEST(LocalDateTimeAt, AgreesWithTheLocalClock) {
  using namespace std::chrono;
  // Read the clock on both sides of LocalNow so that the test holds whenever it runs.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const auto before = system_clock::now();
    const LocalDateTime now = LocalNow();
    const LocalDateTime at = LocalDateTimeAt(before);
    if (at.second != now.second || at.minute != now.minute) continue;
    EXPECT_EQ(at.year, now.year);
    EXPECT_EQ(at.month, now.month);
    EXPECT_EQ(at.day, now.day);
    EXPECT_EQ(at.hour, now.hour);
    return;
  }
  ADD_FAILURE() << "the second changed on every attempt";
}

TEST(LocalDateTimeAt, KeepsTheMillisecondsAndStepsByDays) {
  using namespace std::chrono;
  const auto noon = sys_days(year(2026) / 12 / 13) + 12h + 34min + 56s + 789ms;
  const LocalDateTime t = LocalDateTimeAt(noon);
  EXPECT_EQ(t.millisecond, 789);
  EXPECT_EQ(t.second, 56);
  const LocalDateTime next = LocalDateTimeAt(noon + days(1));
  const auto day = [](const LocalDateTime& d) {
    return sys_days(year(d.year) / d.month / d.day);
  };
  EXPECT_EQ(day(next) - day(t), days(1));
  EXPECT_EQ(next.hour * 60 + next.minute, t.hour * 60 + t.minute) << "no change of clock in December";
}

}  // namespace
}  // namespace veltra
