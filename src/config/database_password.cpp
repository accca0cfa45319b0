#include "config/database_password.h"

#include <filesystem>
#include <stdexcept>

#include "base/text.h"
#include "base/utf8_path.h"
#include "config/ini_file.h"
#include "config/startup.h"

namespace veltra {

void StoreDatabasePassword(const std::string& exe_folder, std::string_view password) {
  const std::string path = ConfigFilePath(exe_folder);
  std::error_code unexaminable;
  // Writing a key to a file that is not there would make a file of that one key.
  if (!std::filesystem::is_regular_file(PathFromUtf8(path), unexaminable)) {
    throw std::runtime_error(" Not FileExists : " + path);
  }
  std::string stored = PasswordShift(Trim(password), ShiftDirection::kHide);
  // A reader drops one pair of enclosing quotes (ini_file.h): a stored form that begins and
  // ends with the same quote gets one more pair, so that it reads back whole.
  if (stored.size() >= 2 && (stored.front() == '"' || stored.front() == '\'') &&
      stored.back() == stored.front()) {
    stored = stored.front() + stored + stored.back();
  }
  IniFile ini(PathFromUtf8(path));
  ini.WriteKey(kConfigSection, "DataBase_Password", stored);
}

}  // namespace veltra
