// The operators' group's rights through the Win32 security calls, under wine in CI. Wine keeps
// no rights on its files (it answers with what the Unix mode allows), so what GrantOperators
// writes is checked as text: each path's rights before and after, in SDDL, through the same
// conversions and SetEntriesInAclW that it uses on Windows.
#include "daemon/operator_rights.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "tests/support/temp_folder.h"

namespace veltra {
namespace {

constexpr char kUsers[] = "S-1-5-32-545";  // BUILTIN\Users, a group wine knows too
constexpr char kService[] = "S-1-5-80-2244130620-4029805564-3396001519-3234318081-1119095261";

// "D:P(A;...)(A;...)" as its flags and its set of entries, whatever their order; the
// well-known groups as SDDL names them.
struct Dacl {
  std::string flags;
  std::set<std::string> entries;
  bool operator==(const Dacl&) const = default;
};
Dacl Parse(const std::string& sddl) {
  Dacl d;
  const std::size_t open = sddl.find('(');
  d.flags = sddl.substr(0, open);
  const std::regex entry(R"(\(([^)]*)\))");
  for (auto it = std::sregex_iterator(sddl.begin(), sddl.end(), entry); it != std::sregex_iterator(); ++it) {
    std::string e = (*it)[1];
    e = std::regex_replace(e, std::regex(";S-1-5-32-545$"), ";BU");
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::toupper(c); });
    d.entries.insert(e);
  }
  return d;
}
std::ostream& operator<<(std::ostream& os, const Dacl& d) {
  os << d.flags;
  for (const auto& e : d.entries) os << "(" << e << ")";
  return os;
}

TEST(WithOperatorRight, AddsTheGroupsEntryAndKeepsTheRest) {
  const std::string service = kService;
  struct Case { const char* name; std::string before; OperatorRight right; std::string after; };
  const Case kCases[] = {
      {"the certificate folder: read, inherited",
       "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;" + service + ")",
       kOperatorRights[0],
       "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;" + service + ")(A;OICI;0x1200a9;;;BU)"},
      {"the configuration folder: modify, inherited",
       "D:P(A;OICI;0x1301bf;;;SY)(A;OICI;0x1301bf;;;BA)(A;OICI;0x1200a9;;;" + service + ")",
       kOperatorRights[1],
       "D:P(A;OICI;0x1301bf;;;SY)(A;OICI;0x1301bf;;;BA)(A;OICI;0x1200a9;;;" + service +
           ")(A;OICI;0x1301bf;;;BU)"},
      {"an output file: read, on the file alone",
       "D:P(A;;FA;;;SY)(A;;0x1200a9;;;BA)(A;;0x1301bf;;;" + service + ")",
       kOperatorRights[5],
       "D:P(A;;FA;;;SY)(A;;0x1200a9;;;BA)(A;;0x1301bf;;;" + service + ")(A;;0x1200a9;;;BU)"},
      {"granted again: the same entry once",
       "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)", kOperatorRights[4],
       "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)"},
      {"a list open to inheritance is closed",
       "D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", kOperatorRights[2],
       "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Parse(WithOperatorRight(c.before, kUsers, c.right)), Parse(c.after)) << c.name;
  }
  EXPECT_EQ(WithOperatorRight("not SDDL", kUsers, kOperatorRights[0]), "");
}

// A folder laid out as the package installs it.
void LayOut(const std::filesystem::path& home) {
  for (const OperatorRight& right : kOperatorRights) {
    if (right.folder) {
      std::filesystem::create_directories(home / right.path);
    } else {
      std::ofstream(home / right.path).flush();
    }
  }
}

TEST(GrantOperators, ResolvesAKnownGroupAndSetsEveryPath) {
  testing::TempFolder home;
  LayOut(home.path());
  EXPECT_EQ(GrantOperators(home.path(), "Users"), 0);
}

TEST(GrantOperators, RefusesAnUnknownGroupOrAMissingPath) {
  testing::TempFolder home;
  LayOut(home.path());
  EXPECT_EQ(GrantOperators(home.path(), "No Such Veltra Group"), 1);
  std::filesystem::remove_all(home.path() / "files");
  EXPECT_EQ(GrantOperators(home.path(), "Users"), 1);
}

}  // namespace
}  // namespace veltra
