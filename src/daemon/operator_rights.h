// The rights of the clinic's operators on an installed folder (the package's OPERATORS): the
// package closes the certificate, the configuration and the clinic's files to ordinary users;
// a local group named at install gets what running the window needs. Windows only; elsewhere
// granting says it needs Windows and fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace veltra {

// One path under the installed folder and what the operators' group gets there; a folder's
// right is inherited by what it holds.
struct OperatorRight {
  const char* path;  // relative to the installed folder, as the package names it
  std::uint32_t access;
  bool folder;
};
inline constexpr std::uint32_t kReadAccess = 0x1200a9;    // read and execute
inline constexpr std::uint32_t kModifyAccess = 0x1301bf;  // modify
inline constexpr OperatorRight kOperatorRights[] = {
    {"MySSL", kReadAccess, true},
    {"config", kModifyAccess, true},
    {"Temp", kModifyAccess, true},
    {"Temp\\mf", kModifyAccess, true},
    {"files", kModifyAccess, true},
    {"service_output.txt", kReadAccess, false},
    {"service_output.1.txt", kReadAccess, false},
    {"service_output.2.txt", kReadAccess, false},
    {"service_output.3.txt", kReadAccess, false},
    {"service_output.4.txt", kReadAccess, false},
    {"service_output.5.txt", kReadAccess, false},
};

// A path's rights (SDDL, its DACL) with `right` for `sid` (SDDL text, "S-1-5-32-545") added
// as GrantOperators adds it: a right the group already has stays, every other entry stays, the
// list stays protected. Empty when the text is not SDDL. Windows only; elsewhere empty.
std::string WithOperatorRight(const std::string& dacl_sddl, const std::string& sid,
                              const OperatorRight& right);

// Adds kOperatorRights for the local group `group` (a name, resolved to its SID here) to what
// each path under `home` already grants, keeping every other entry and each path closed to
// inheritance from above. Prints what happened; the process exit code (1 when the group is
// unknown or a path could not be changed).
int GrantOperators(const std::filesystem::path& home, std::string_view group);

}  // namespace veltra
