// The database password in the configuration file: stored shifted (PasswordShift), as the
// window's editor writes it, so that a headless installation can set it too.
#pragma once

#include <string>
#include <string_view>

namespace veltra {

// Stores `password` (trimmed, as the editor trims its fields) as DataBase_Password of the
// configuration file under `exe_folder`, replacing the file whole; no other line changes.
// A stored form in quotes of its own is quoted once more, so that it reads back whole.
// Throws " Not FileExists : <path>" when there is no configuration file, and the write's
// message when it cannot be written (the file is then unchanged).
void StoreDatabasePassword(const std::string& exe_folder, std::string_view password);

}  // namespace veltra
