// Stored files are replaced whole or not at all: a write that fails midway, a full disk and
// two writers at once never leave a mixture, a truncated file or a temporary name behind,
// and the listeners answer and call the database as they always did.
#include "files/file_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "app/console_response_boxes.h"
#include "files/gateway_listener.h"
#include "files/upload_listener.h"
#include "platform/durable_file.h"
#include "wire/error_form.h"
#include "tests/files/files_test_support.h"
#include "tests/support/recording_console.h"
#include "tests/support/write_fault.h"

#ifdef __linux__
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace veltra {
namespace {

namespace fs = std::filesystem;
using testing::OneRow;
using testing::RecordingConsole;
using testing::TempFolder;
using testing::WriteFault;

// The content of a part as a spooled body gives it: a window onto a file.
class SpooledPart {
 public:
  // Writes the content between a four-byte "head" and a "tail", so a copy that ignores the
  // window's offset or length would carry those extra bytes and fail the comparison.
  SpooledPart(const TempFolder& folder, const std::string& content)
      : path_(folder.path() / "spooled-body.bin") {
    testing::WriteBytes(path_.string(), "head" + content + "tail");
    // The window starts at byte 4, just past "head", and spans exactly content.size() bytes. For
    // "abc" the file is "headabctail" and the part is bytes 4 to 6.
    part_.ReferTo(std::make_shared<const fs::path>(path_), 4, content.size());
  }
  const TParamStream& part() const { return part_; }

 private:
  fs::path path_;
  TParamStream part_;
};

// Byte i is seed + (i * 7 % 251), because % binds before +, narrowed to char. With seed 'a' (97),
// byte 0 is 97 and byte 1 is 104. Different seeds give contents that differ at each position, so a
// test can tell which writer's bytes were kept.
std::string Pattern(char seed, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 % 251);
  return bytes;
}

// Stored files go under the file root in three levels of folders named for the code.
class BucketFolderTest : public ::testing::Test {
 protected:
  // Creates the root first because BucketFolder refuses a root that does not exist, as the next
  // test shows.
  void SetUp() override {
    root_ = (folder_.path() / "MyFiles").string();
    fs::create_directory(root_);
  }

  TempFolder folder_;
  std::string root_;
  RecordingConsole console_;
  // A one-character string of the platform separator, used to build the expected folder paths.
  const std::string kSep = std::string(1, kFolderSeparator);
};

TEST_F(BucketFolderTest, NamesAndCreatesThreeLevels) {
  struct Case {
    const char* name;
    std::int32_t n;
    std::string level1, level2;
  };
  // Each level's low end is the code divided by the width, truncated towards zero as C++ does,
  // times the width; its high end is low plus width minus one. So -12345 gives -10000..-1 at width
  // 10000 and -12300..-12201 at width 100, while -5 truncates to 0. The highest code's upper
  // bound, 2147489999, exceeds int32, so it must be computed without 32-bit overflow.
  const Case kCases[] = {
      {"seven digits", 1234567, "1230000-1239999", "1234500-1234599"},
      {"negative rounds towards zero", -5, "0-9999", "0-99"},
      {"zero", 0, "0-9999", "0-99"},
      {"bucket edges", 10099, "10000-19999", "10000-10099"},
      {"large negative", -12345, "-10000--1", "-12300--12201"},
      {"highest code", 2147483647, "2147480000-2147489999", "2147483600-2147483699"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string folder = BucketFolder(console_, root_, c.n);
    const std::string expected =
        root_ + kSep + c.level1 + kSep + c.level2 + kSep + std::to_string(c.n);
    EXPECT_EQ(folder, expected);
    EXPECT_TRUE(fs::is_directory(expected));
    // A second call finds what the first made.
    EXPECT_EQ(BucketFolder(console_, root_, c.n), expected);
  }
  // A successful call writes no console notice.
  EXPECT_TRUE(console_.Boxes().empty());
}

TEST_F(BucketFolderTest, RefusesRootsThatCannotHoldIt) {
  struct Case {
    const char* name;
    std::string root;
    std::string notice_start;
  };
  // The case with a zero character shows that the length check counts characters only up to the
  // first zero, two here, not the nine the string holds.
  const Case kCases[] = {
      {"three characters", "C:\\", "): Set Config File a valid path for main root  "},
      {"empty", "", "): Set Config File a valid path for main root  "},
      {"short before a zero character", std::string("ab\0cdefgh", 9),
       "): Set Config File a valid path for main root  "},
      {"root that does not exist", (folder_.path() / "absent").string(),
       ":( There is  no folder \n\r\n\r"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingConsole console;
    // Each refusal returns an empty string and shows exactly one notice.
    EXPECT_EQ(BucketFolder(console, c.root, 7), "");
    ASSERT_EQ(console.Boxes().size(), 1u);
    // rfind at position 0 is a starts-with check, so the notice may carry more text, such as the
    // path, after this prefix.
    EXPECT_EQ(console.Boxes()[0].rfind(c.notice_start, 0), 0u) << console.Boxes()[0];
  }
  // A missing root is reported, not created.
  EXPECT_FALSE(fs::exists(folder_.path() / "absent"));
}

// At start-up the parts of stored files an interrupted store left behind go, from the person
// folders BucketFolder makes and from nowhere else under the root.
TEST_F(BucketFolderTest, LeftoversGoFromThePersonFoldersOnly) {
  const auto now = fs::file_time_type::clock::now();
  const auto earlier = now - std::chrono::hours(1);
  // Shaped like the names TemporaryNameFor gives: a leading dot, the file name, then ".part-" and
  // sixteen hex digits.
  const std::string leftover = ".x.jpg.part-0123456789abcdef";
  // The time is set after writing because the write itself would stamp the file with the current
  // time.
  auto place = [&](const fs::path& folder, const std::string& name, fs::file_time_type when) {
    fs::create_directories(folder);
    testing::WriteBytes((folder / name).string(), "part");
    fs::last_write_time(folder / name, when);
    return folder / name;
  };
  const fs::path root = root_;
  // BucketFolder makes these folders, so they are real person folders the cleanup must recognise.
  const fs::path person = PathFromUtf8(BucketFolder(console_, root_, 1234567));
  const fs::path negative = PathFromUtf8(BucketFolder(console_, root_, -12345));
  struct Case { const char* name; fs::path file; bool removed; };
  // A file goes only if it has the temporary-name shape, is older than the start time and sits
  // directly in a correctly bucketed, plainly numbered person folder. The file stamped an hour
  // after the start survives, since its store may still be running.
  const Case kCases[] = {
      {"in a person's folder", place(person, leftover, earlier), true},
      {"in a negative person's folder", place(negative, ".y.png.part-fedcba9876543210", earlier), true},
      {"written since the start", place(person, ".z.jpg.part-0123456789abcdef", now + std::chrono::hours(1)), false},
      {"a user's file of a similar name", place(person, "x.jpg.part-0123456789abcdef", earlier), false},
      {"a stored file", place(person, "x.jpg", earlier), false},
      {"at the root", place(root, leftover, earlier), false},
      {"in a level-2 folder", place(person.parent_path(), leftover, earlier), false},
      {"in a folder of the root's own", place(root / "scans" / "0-99" / "15", leftover, earlier), false},
      {"in a folder named like a person's in the wrong bucket",
       place(root / "0-9999" / "0-99" / "1234567", leftover, earlier), false},
      {"in a folder whose number is not written plainly",
       place(root / "0-9999" / "0-99" / "+15", leftover, earlier), false},
  };
  // Returns how many files it removed: the two cases marked true.
  EXPECT_EQ(RemoveStoreLeftovers(root_, now), 2u);
  for (const auto& c : kCases) EXPECT_EQ(fs::exists(c.file), !c.removed) << c.name;
  // A root refused as too short, or one that is missing, removes nothing and returns zero rather
  // than failing.
  EXPECT_EQ(RemoveStoreLeftovers("C:\\", now), 0u);
  EXPECT_EQ(RemoveStoreLeftovers((folder_.path() / "absent").string(), now), 0u);
}

TEST(SaveToFile, ReplacesTheFileAndLeavesOnlyIt) {
  TempFolder folder;
  const std::string path = folder.File("photo.jpg");
  testing::WriteBytes(path, "old content that is longer than the new one");
  SaveToFile(path, "new");
  EXPECT_EQ(testing::ReadBytes(path), "new");
  SaveToFile(path, "");
  EXPECT_EQ(testing::ReadBytes(path), "");
  // Only the destination remains, so a successful save leaves no temporary name.
  EXPECT_EQ(testing::FilesBelow(folder.path()), std::vector<std::string>{"photo.jpg"});
}

TEST(SaveToFile, APartKeptInAFileIsCopiedWhole) {
  TempFolder folder;
  // 3u << 20 is 3 MiB (3145728 bytes). The comparison uses == so that a mismatch does not print
  // megabytes.
  const std::string content = Pattern('a', 3u << 20);
  SpooledPart spooled(folder, content);
  const std::string path = folder.File("big.bin");
  SaveToFile(path, spooled.part());
  EXPECT_TRUE(testing::ReadBytes(path) == content);
}

TEST(SaveToFile, AFailureMidwayLeavesTheOldFileAndNoTemporary) {
  struct Case {
    const char* name;
    bool existing;
    std::uint64_t fail_after;
  };
  const Case kCases[] = {
      {"replacement fails at once", true, 0},
      {"replacement fails after 1 MiB", true, 1u << 20},
      {"new file fails after 2 MiB", false, 2u << 20},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case keeps one case's leftovers from passing or failing the next.
    TempFolder folder;
    const std::string path = folder.File("per_15.jpg");
    if (c.existing) testing::WriteBytes(path, "the good old file");
    SpooledPart spooled(folder, Pattern('n', 3u << 20));
    // While fault lives, the save fails with the write error, as the catch below expects.
    WriteFault fault(c.fail_after);
    try {
      SaveToFile(path, spooled.part());
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot write file \"" + path + "\".");
    }
    if (c.existing) {
      EXPECT_EQ(testing::ReadBytes(path), "the good old file");
    } else {
      EXPECT_FALSE(fs::exists(path));
    }
    auto left = testing::FilesBelow(folder.path());
    // The spooled body lives in the same folder and is not a leftover of the save.
    std::erase(left, "spooled-body.bin");
    EXPECT_EQ(left, c.existing ? std::vector<std::string>{"per_15.jpg"} : std::vector<std::string>{});
  }
}

TEST(SaveToFile, PlacesThatCannotHoldTheFileAreCreateErrors) {
  TempFolder folder;
  fs::create_directory(folder.path() / "a folder");
  // A file under a missing folder, a path that is a folder and an empty path all fail at creation,
  // with a message distinct from the write failure.
  const std::string kCases[] = {folder.File("missing folder") + kFolderSeparator + "x.jpg",
                                folder.File("a folder"), ""};
  for (const auto& path : kCases) {
    SCOPED_TRACE(path);
    try {
      SaveToFile(path, "bytes");
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + path + "\".");
    }
  }
  // The existing folder is not replaced. FilesBelow lists no folders, so the empty listing means
  // no stray file was made.
  EXPECT_TRUE(fs::is_directory(folder.path() / "a folder"));
  EXPECT_TRUE(testing::FilesBelow(folder.path()).empty());
}

TEST(SaveToFile, TwoWritersAtOnceLeaveOneOfThemWhole) {
  TempFolder folder;
  const std::string path = folder.File("same.jpg");
  const std::string first = Pattern('1', 2u << 20);
  // The second content is 333 bytes longer, so a truncated or interleaved result cannot equal
  // either one.
  const std::string second = Pattern('2', (2u << 20) + 333);
  for (int round = 0; round < 8; ++round) {
    std::atomic<bool> go{false};
    std::thread a([&] {
      // Both threads spin until go is set, so their saves start as close together as possible;
      // eight rounds give the race several chances.
      while (!go) {}
      SaveToFile(path, first);
    });
    std::thread b([&] {
      while (!go) {}
      SaveToFile(path, second);
    });
    go = true;
    a.join();
    b.join();
    const auto stored = testing::ReadBytes(path);
    ASSERT_TRUE(stored == first || stored == second) << "round " << round;
    ASSERT_EQ(testing::FilesBelow(folder.path()), std::vector<std::string>{"same.jpg"});
  }
}

TEST(SaveToFile, TemporaryNameIsBesideTheDestinationAndHidden) {
  const fs::path destination = fs::path("folder") / fs::path(u8"\u0639\u06a9\u0633.jpg");
  // 0xABCDEF is written after ".part-" as sixteen lower-case hex digits, zero padded, and a dot is
  // put in front of the file name.
  const fs::path temporary = TemporaryNameFor(destination, 0xABCDEF);
  EXPECT_EQ(temporary.parent_path(), destination.parent_path());
  // Compared as UTF-8 bytes, so the non-ASCII name must pass through unchanged.
  EXPECT_TRUE(temporary.filename().u8string() ==
              u8".\u0639\u06a9\u0633.jpg.part-0000000000abcdef");
}

// The listeners answer a failed store as they answer any failing write, keep the old file
// and make no call that would record the new one.
TEST(FailedStore, Listener3Answers500AndDoesNotRecordTheFile) {
  TempFolder folder;
  const std::string destination = folder.File("per_15_1.jpg");
  testing::WriteBytes(destination, "previous image");
  testing::FakeDatabase db;
  testing::RecordingConsole console;
  ConsoleResponseBoxes boxes{console};
  db::StoredProcGateway gateway(db, boxes);
  UploadListener listener(gateway);
  // Two rows are queued but only the first is consumed: the path procedure answers, and the insert
  // that would take the second row is never called.
  db.Push(OneRow({{"per_path_with_name", destination}}));
  db.Push(OneRow({{"s_result", "1"}}));
  // Fails after 100 of the image's 5000 bytes.
  WriteFault fault(100);

  HttpResponse response;
  try {
    // Handle lets the write error escape instead of filling the response.
    listener.Handle(testing::MultipartPost({{"CP", std::nullopt, "15", ""},
                                            {"image", "p.jpg", Pattern('i', 5000), "image/jpeg"}}),
                    response);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot write file \"" + destination + "\".");
  }
  EXPECT_EQ(testing::ReadBytes(destination), "previous image");
  EXPECT_EQ(testing::FilesBelow(folder.path()), std::vector<std::string>{"per_15_1.jpg"});
  ASSERT_EQ(db.Calls().size(), 1u);
  EXPECT_EQ(db.Calls()[0].procedure, "_9703_images_path_and_file_name_for_per_new");
}

TEST(FailedStore, Listener6AnswersTheErrorFormAndDoesNotConfirm) {
  TempFolder folder;
  TServiceSettings settings;
  settings.MyFiles_Path = (folder.path() / "MyFiles").string();
  const fs::path bucket = folder.path() / "MyFiles" / "0-9999" / "0-99" / "5";
  fs::create_directories(bucket);
  testing::WriteBytes((bucket / "a.jpg").string(), "previous image");
  testing::FakeDatabase db;
  testing::RecordingConsole console;
  ConsoleResponseBoxes boxes{console};
  db::StoredProcGateway gateway(db, boxes);
  GatewayListener listener(gateway, console, settings);
  // The row names person 5 and file a.jpg, so the target is the bucket 0-9999/0-99/5 made above.
  db.Push(OneRow({{"id_images", "9"}, {"cp", "5"}, {"nfile", "a.jpg"}}));
  WriteFault fault(0);

  HttpResponse response;
  listener.Handle(testing::MultipartPost({{"API", std::nullopt, "1412", ""},
                                          {"File_Data", "a.jpg", "new image", "image/jpeg"}}),
                  response);
  // Unlike listener 3, the gateway catches the failure and answers 200 with the error form
  // carrying the same message.
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, ErrorForm("Cannot write file \"" + (bucket / "a.jpg").string() + "\"."));
  EXPECT_EQ(testing::ReadBytes(bucket / "a.jpg"), "previous image");
  EXPECT_EQ(testing::FilesBelow(bucket), std::vector<std::string>{"a.jpg"});
  // Only the call that returned the row is made; no second call confirms the file.
  EXPECT_EQ(db.Calls().size(), 1u);
}

// A small tmpfs stands for a full disk. Mounting needs root; elsewhere the test is skipped.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef __linux__
    // Mounting over the temp folder needs root; without it the tests of this fixture are skipped
    // rather than failed.
    if (::geteuid() != 0) GTEST_SKIP() << "a full disk needs root to mount a small tmpfs";
    if (::mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, "size=1m") != 0) {
      GTEST_SKIP() << "could not mount a tmpfs: " << std::strerror(errno);
    }
    // Set only after a successful mount, so TearDown never unmounts a folder it did not mount.
    mounted_ = true;
#else
    GTEST_SKIP() << "a full disk is simulated with a Linux tmpfs only";
#endif
  }
  void TearDown() override {
#ifdef __linux__
    // TearDown runs before folder_ is destroyed, so the mount is detached before the temporary
    // folder is removed. MNT_DETACH lets the unmount proceed even if something still holds the
    // mount.
    if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
#endif
  }
  // Fills the disk but for `left` bytes.
  void FillUpTo(std::size_t left) {
    // Needs left to be no larger than the space available; the filler takes the rest of the 1 MiB
    // tmpfs.
    const auto space = fs::space(folder_.path());
    testing::WriteBytes(folder_.File("filler"), std::string(space.available - left, 'f'));
  }

  TempFolder folder_;
  bool mounted_ = false;
};

TEST_F(FullDisk, AReplacementThatDoesNotFitKeepsTheOldFile) {
  const std::string path = folder_.File("per_15.jpg");
  const std::string old_content = Pattern('o', 100000);
  testing::WriteBytes(path, old_content);
  // Leaves 65536 bytes, far fewer than the 900000 the new content needs while the old file still
  // takes its space.
  FillUpTo(64 * 1024);
  try {
    SaveToFile(path, Pattern('n', 900000));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot write file \"" + path + "\".");
  }
  EXPECT_TRUE(testing::ReadBytes(path) == old_content);
  auto left = testing::FilesBelow(folder_.path());
  // Sorted because the listing order is not assumed.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"filler", "per_15.jpg"}));
}

TEST_F(FullDisk, Listener3LeavesNoPartialFileAndNoRecord) {
  const std::string destination = folder_.File("per_15_2.jpg");
  // No file exists yet, so a failure must leave neither a truncated destination nor a temporary
  // name.
  FillUpTo(64 * 1024);
  testing::FakeDatabase db;
  testing::RecordingConsole console;
  ConsoleResponseBoxes boxes{console};
  db::StoredProcGateway gateway(db, boxes);
  UploadListener listener(gateway);
  db.Push(OneRow({{"per_path_with_name", destination}}));
  HttpResponse response;
  EXPECT_THROW(listener.Handle(testing::MultipartPost({{"CP", std::nullopt, "15", ""},
                                                       {"f", "p.jpg", Pattern('p', 900000), ""}}),
                               response),
               std::runtime_error);
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_EQ(testing::FilesBelow(folder_.path()), std::vector<std::string>{"filler"});
  // Only the path procedure was called; the insert that would record the file was not.
  EXPECT_EQ(db.Calls().size(), 1u);
}

TEST_F(FullDisk, Listener6AnswersTheErrorFormAndLeavesNoFile) {
  TServiceSettings settings;
  settings.MyFiles_Path = (folder_.path() / "MyFiles").string();
  // The root must exist before the disk is filled, so BucketFolder can make the bucket folders in
  // the space that is left.
  fs::create_directory(settings.MyFiles_Path);
  FillUpTo(64 * 1024);
  testing::FakeDatabase db;
  testing::RecordingConsole console;
  ConsoleResponseBoxes boxes{console};
  db::StoredProcGateway gateway(db, boxes);
  GatewayListener listener(gateway, console, settings);
  db.Push(OneRow({{"id_images", "9"}, {"cp", "5"}, {"nfile", "a.jpg"}}));
  HttpResponse response;
  listener.Handle(testing::MultipartPost({{"API", std::nullopt, "1412", ""},
                                          {"File_Data", "a.jpg", Pattern('d', 900000), ""}}),
                  response);
  const fs::path target = fs::path(settings.MyFiles_Path) / "0-9999" / "0-99" / "5" / "a.jpg";
  EXPECT_EQ(response.body, ErrorForm("Cannot write file \"" + target.string() + "\"."));
  EXPECT_FALSE(fs::exists(target));
  // Bucket folders may remain, but FilesBelow lists files only, and the filler is the only one.
  EXPECT_EQ(testing::FilesBelow(folder_.path()), std::vector<std::string>{"filler"});
  EXPECT_EQ(db.Calls().size(), 1u);
}

}  // namespace
}  // namespace veltra
