// The operators' group's rights through the Win32 security calls, under wine in CI. Wine keeps
// a file's security descriptor beside it (in an extended attribute) and answers
// GetNamedSecurityInfoW with it, though it enforces none of it; Windows applies the same calls.
#include "host/operator_rights.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "tests/support/temp_folder.h"

namespace veltra {
namespace {

constexpr char kUsersSid[] = "S-1-5-32-545";  // BUILTIN\Users, a group wine knows too

// A folder laid out as the package installs it, each path closed as the package closes it:
// SYSTEM and Administrators only.
void LayOut(const std::filesystem::path& home) {
  for (const OperatorRight& right : kOperatorRights) {
    const std::filesystem::path path = home / right.path;
    if (right.folder) {
      std::filesystem::create_directories(path);
    } else {
      std::ofstream(path).flush();
    }
    PSECURITY_DESCRIPTOR closed = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1, &closed, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(closed, &present, &dacl, &defaulted);
    ASSERT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(path.wstring().c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, dacl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS))
        << right.path;
    LocalFree(closed);
  }
}

struct Entry {
  std::string sid;
  DWORD mask;
  BYTE flags;
};
struct Dacl {
  bool is_protected = false;
  std::vector<Entry> allowed;
};

Dacl ReadDacl(const std::filesystem::path& path) {
  Dacl result;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return result;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  result.is_protected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    char* text = nullptr;
    ConvertSidToStringSidA(&allowed->SidStart, &text);
    result.allowed.push_back({text ? text : "?", allowed->Mask, header->AceFlags});
    LocalFree(text);
  }
  LocalFree(descriptor);
  return result;
}

TEST(GrantOperators, GivesTheGroupEachRightAndKeepsThePathClosed) {
  testing::TempFolder home;
  LayOut(home.path());
  ASSERT_EQ(GrantOperators(home.path(), "Users"), 0);
  for (const OperatorRight& right : kOperatorRights) {
    SCOPED_TRACE(right.path);
    const Dacl dacl = ReadDacl(home.path() / right.path);
    EXPECT_TRUE(dacl.is_protected);
    int group_entries = 0, system_entries = 0;
    for (const Entry& e : dacl.allowed) {
      if (e.sid == kUsersSid) {
        ++group_entries;
        EXPECT_EQ(e.mask, right.access);
        EXPECT_EQ(e.flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                  right.folder ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0);
      }
      if (e.sid == "S-1-5-18" && e.mask == FILE_ALL_ACCESS) ++system_entries;
    }
    EXPECT_EQ(group_entries, 1);
    EXPECT_EQ(system_entries, 1) << "the entries already there stay";
  }
  // Granting again (an upgrade or repair) adds nothing twice.
  ASSERT_EQ(GrantOperators(home.path(), "Users"), 0);
  EXPECT_EQ(ReadDacl(home.path() / "config").allowed.size(), 3u);
}

TEST(GrantOperators, RefusesAnUnknownGroupAndChangesNothing) {
  testing::TempFolder home;
  LayOut(home.path());
  EXPECT_EQ(GrantOperators(home.path(), "No Such Veltra Group"), 1);
  EXPECT_EQ(ReadDacl(home.path() / "config").allowed.size(), 2u);
}

}  // namespace
}  // namespace veltra
