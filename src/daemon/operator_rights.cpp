/*
 * Gives a named local group extra rights on a fixed list of paths under an installed folder.
 * GrantOperators resolves the group name to a SID with GroupSid and turns it into SID text. For
 * each entry of kOperatorRights it then calls Grant. Grant reads the path's DACL as SDDL, passes
 * it through WithOperatorRight to add one grant entry, and writes the result back as a protected
 * DACL. Off Windows, both public functions fail without touching any path.
 */
#include "daemon/operator_rights.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "daemon/event_log.h"

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#endif

namespace veltra {

#ifdef _WIN32
namespace {

// Deleter so that unique_ptr releases the buffers the Windows security calls return, which must be
// freed with LocalFree.
struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};
template <typename T>
using LocalMemory = std::unique_ptr<T, LocalFreer>;

// The group's SID, or empty with the reason in `why`.
std::vector<BYTE> GroupSid(const std::wstring& name, std::string& why) {
  DWORD sid_size = 0, domain_size = 0;
  SID_NAME_USE use{};
  // This first call passes null buffers only to learn the sizes, so it is expected to fail and its
  // result is ignored. A zero sid_size is the sign that the name was not found.
  LookupAccountNameW(nullptr, name.c_str(), nullptr, &sid_size, nullptr, &domain_size, &use);
  if (sid_size == 0) {
    why = "no such group on this computer (Windows error " + std::to_string(GetLastError()) + ")";
    return {};
  }
  std::vector<BYTE> sid(sid_size);
  // The call needs a domain buffer of the reported size, even though the domain text is not used
  // afterwards.
  std::wstring domain(domain_size, L'\0');
  if (!LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sid_size, domain.data(),
                          &domain_size, &use)) {
    why = "its SID could not be read (Windows error " + std::to_string(GetLastError()) + ")";
    return {};
  }
  // Only user and computer accounts are refused; any other kind of SID, such as an alias or
  // well-known group, is returned.
  if (use == SidTypeUser || use == SidTypeComputer) {
    why = "it names an account, not a group";
    return {};
  }
  return sid;
}

std::string SidText(PSID sid) {
  wchar_t* text = nullptr;
  // "?" only marks a SID that could not be shown. WithOperatorRight cannot parse it as a SID and
  // returns empty, so Grant then returns ERROR_INVALID_SECURITY_DESCR.
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  LocalMemory<wchar_t> owned(text);
  return WideToUtf8(text);
}

std::string SddlOf(PSECURITY_DESCRIPTOR descriptor) {
  wchar_t* text = nullptr;
  // Only the DACL is rendered, so owner, group and SACL are absent from the text and from what
  // Grant writes back.
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                            DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return "";
  }
  LocalMemory<wchar_t> owned(text);
  return WideToUtf8(text);
}

// Adds the right to the path's own entries and writes them back, closed to inheritance from
// above as the package made the path; a folder's new entry reaches what it holds, which Windows
// applies at once.
DWORD Grant(const std::wstring& path, const std::string& sid, const OperatorRight& right) {
  PSECURITY_DESCRIPTOR current = nullptr;
  DWORD rc = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, nullptr, nullptr, &current);
  if (rc != ERROR_SUCCESS) return rc;
  LocalMemory<void> owned_current(current);
  // The merge works on SDDL text, so the DACL is read as text, merged, and parsed back into a
  // descriptor before it is written.
  const std::string granted = WithOperatorRight(SddlOf(current), sid, right);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (granted.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                             Utf8ToWide(granted).c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return ERROR_INVALID_SECURITY_DESCR;
  }
  LocalMemory<void> owned_descriptor(descriptor);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  // `dacl` points inside `descriptor`, which owned_descriptor keeps alive until this call has used
  // it. The protected flag keeps entries from the parent folder from flowing back in.
  return SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, dacl, nullptr);
}

}  // namespace

std::string WithOperatorRight(const std::string& dacl_sddl, const std::string& sid,
                              const OperatorRight& right) {
  PSECURITY_DESCRIPTOR current = nullptr;
  // Text that does not parse yields the empty result, the sign the header gives for input that is
  // not SDDL.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Utf8ToWide(dacl_sddl).c_str(), SDDL_REVISION_1,
                                                            &current, nullptr)) {
    return "";
  }
  LocalMemory<void> owned_current(current);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  // When the text has no DACL, `dacl` stays null and SetEntriesInAclW builds a new list holding
  // only the grant.
  GetSecurityDescriptorDacl(current, &present, &dacl, &defaulted);
  PSID trustee = nullptr;
  if (!ConvertStringSidToSidW(Utf8ToWide(sid).c_str(), &trustee)) return "";
  LocalMemory<void> owned_trustee(trustee);
  EXPLICIT_ACCESSW entry{};
  entry.grfAccessPermissions = right.access;
  entry.grfAccessMode = GRANT_ACCESS;
  // A folder's entry reaches its subfolders and files; a file's entry applies to the file alone.
  entry.grfInheritance = right.folder ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.TrusteeType = TRUSTEE_IS_GROUP;
  entry.Trustee.ptstrName = static_cast<LPWSTR>(trustee);
  PACL granted = nullptr;
  // GRANT_ACCESS adds the entry to the existing list, leaving the other trustees' entries in
  // place.
  if (SetEntriesInAclW(1, &entry, dacl, &granted) != ERROR_SUCCESS) return "";
  LocalMemory<ACL> owned_granted(granted);
  // This absolute descriptor on the stack points at `granted`, so SddlOf must read it in the
  // return expression, before owned_granted frees the list.
  SECURITY_DESCRIPTOR result;
  InitializeSecurityDescriptor(&result, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&result, TRUE, granted, FALSE);
  // Sets the protected flag so the text keeps the list closed to inheritance when Grant writes it
  // back.
  SetSecurityDescriptorControl(&result, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  return SddlOf(&result);
}

int GrantOperators(const std::filesystem::path& home, std::string_view group) {
  const std::string name(group);
  std::string why;
  // An empty vector means failure, and `why` then holds the reason used in the report.
  std::vector<BYTE> sid_bytes = GroupSid(Utf8ToWide(group), why);
  if (sid_bytes.empty()) {
    ReportSetupFailure("The operators' group \"" + name + "\" was given no rights: " + why);
    return 1;
  }
  const std::string sid = SidText(sid_bytes.data());
  int code = 0;
  // Every path is tried even after one fails. `code` only records that some path failed, so the
  // success line is printed only when all succeeded.
  for (const OperatorRight& right : kOperatorRights) {
    const std::wstring path = (home / Utf8ToWide(right.path)).wstring();
    const DWORD rc = Grant(path, sid, right);
    if (rc != ERROR_SUCCESS) {
      // The report says "modify" only for kModifyAccess and "read" for any other access value.
      ReportSetupFailure("Granting the operators' group \"" + name + "\" " +
                         (right.access == kModifyAccess ? "modify" : "read") + " on " + right.path +
                         " failed (Windows error " + std::to_string(rc) + ")");
      code = 1;
    }
  }
  if (code == 0) {
    std::printf("The operators' group \"%s\" (%s) may read MySSL and the service's output, and "
                "change config, Temp and files\n",
                name.c_str(), sid.c_str());
  }
  return code;
}

#else

// Returns empty for every input, the same result as text that does not parse on Windows.
std::string WithOperatorRight(const std::string&, const std::string&, const OperatorRight&) {
  return "";
}

// Prints why and returns exit code 1 without touching any path.
int GrantOperators(const std::filesystem::path&, std::string_view) {
  std::printf("Folder rights are set on Windows only\n");
  return 1;
}

#endif

}  // namespace veltra
