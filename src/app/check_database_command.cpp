// veltra-web-serviced --check-database: the configuration read as start-up reads it, then the
// check of check_database.cpp over a connection of its own.
#include <filesystem>

#include "app/check_database.h"
#include "app/listener_wiring.h"
#include "config/ini_file.h"
#include "config/startup.h"
#include "platform/platform.h"

namespace veltra {

int RunCheckDatabase(const std::string& exe_folder, std::ostream& out) {
  const std::string ini_path = ConfigFilePath(exe_folder);
  if (!std::filesystem::is_regular_file(ini_path)) {
    out << " Not FileExists : " << ini_path << "\n";
    return 1;
  }
  TServiceSettings settings;
  try {
    ReadServiceSettings(IniFile(ini_path), settings);
    auto database = db::MakeUnpooledOdbcDatabase(ConnectionSettingsOf(settings));
    return CheckDatabaseContract(*database, ServiceProcedures(), out);
  } catch (const std::exception& e) {
    out << e.what() << "\n";
    return 1;
  }
}

}  // namespace veltra
