// The read-only list the package suggests reads, and lists nothing that writes.
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "shadow/read_only_list.h"
#include "tests/support/test_files.h"

namespace veltra::shadow {
namespace {

// The list is read from the source tree, so the test checks the file exactly as it is packaged.
const std::filesystem::path kSuggested =
    std::filesystem::path(VELTRA_SOURCE_DIR) / "packaging" / "shadow_read_only.txt";

TEST(SuggestedReadOnlyList, ListsReadsOnly) {
  // Coverage is decided per listener as well as per key: "/" is listed on listener 4 but not on 3
  // or 5.
  const ReadOnlyList list = ReadOnlyList::Load(kSuggested);
  struct Case { int listener; const char* key; bool listed; };
  const Case kCases[] = {
      {1, "1010", true},  {1, "1011", false}, {1, "1", true},     {1, "2221", true},
      {1, "2351", true},  {1, "2352", true},  {1, "2371", true},  {1, "2386", true},
      {1, "2706", true},  {1, "0", true},     {2, "2706", true},  {4, "/", true},
      {7, "/abc123", false},
      {1, "1111", false}, {1, "1112", false}, {1, "1119", false}, {1, "2223", false},
      {1, "2224", false}, {1, "2227", false}, {1, "2340", false}, {1, "2472", false},
      {1, "2701", false}, {1, "2703", false}, {1, "112", false},  {1, "500", false},
      {1, "5000", false}, {2, "2701", false}, {2, "5000", false}, {6, "1412", false},
      {3, "/", false},    {5, "/", false},
  };
  for (const auto& c : kCases) {
    // The failure message names the listener and the key, for example "1:1011".
    EXPECT_EQ(list.Covers(c.listener, c.key), c.listed) << c.listener << ":" << c.key;
  }
}

TEST(SuggestedReadOnlyList, EveryEntrySaysWhatItIs) {
  const std::string text = testing::ReadFile(kSuggested);
  std::size_t entries = 0;
  for (std::string_view line : SplitLines(text)) {
    // Everything from the first '#' on is a remark, so a line that trims to nothing is blank or
    // holds only a remark and is not counted.
    const std::string entry = Trim(line.substr(0, line.find('#')));
    if (entry.empty()) continue;
    ++entries;
    // Every entry must carry a '#' remark on its own line.
    EXPECT_NE(line.find('#'), std::string_view::npos) << line;
  }
  // Requiring more than five entries stops the check from passing on an empty or remark-only file,
  // where the loop would find nothing to test.
  EXPECT_GT(entries, 5u);
}

}  // namespace
}  // namespace veltra::shadow
