// A folder laid out like the executable's for the whole service in front of the private
// PostgreSQL cluster of scripts/test (check TestDatabaseIsSet first): the configuration file
// with the test database, Auto_Start on and the first `listeners` listeners on free loopback
// ports (the others 0), the certificate files of MySSL, and the files folder. A port free when
// it was chosen may be taken by another process before the service binds it: a test that
// starts the service checks that it runs and may try again with a new folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/startup.h"
#include "http/listener.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_database.h"

namespace veltra::testing {

class ServiceFolder {
 public:
  // `database`: the test cluster's database to use; empty: the test database.
  explicit ServiceFolder(const std::string& prefix, int listeners,
                         const std::string& database_name = "")
      : temp_(prefix), tls_(WriteSelfSignedCertificate(temp_.path() / "MySSL")) {
    const std::filesystem::path& root = temp_.path();
    std::filesystem::create_directories(root / "config");
    std::filesystem::create_directories(root / "files");
    // Seven different ports, held together while they are chosen.
    const auto free = FreeLoopbackPorts<kListenerCount>();
    for (int n = 1; n <= listeners && n <= kListenerCount; ++n) ports_.push_back(free[n - 1]);
    const db::ConnectionSettings database = TestDatabaseSettings();
    std::ofstream ini(IniPath());
    ini << "[config]\n"
        << "MyFiles_Path=" << (root / "files").string() << "\n"
        << "Auto_Start=True\n"
        << "ProviderName=PostgreSQL\n"
        << "DataBase_Server=" << database.server << "\n"
        << "Database_Name=" << (database_name.empty() ? database.database : database_name)
        << "\n"
        << "DataBase_Username=" << database.user << "\n"
        << "DataBase_Password=" << PasswordShift(database.password, ShiftDirection::kHide)
        << "\n"
        << "Coding_Mode=2\n";
    for (int n = 1; n <= 12; ++n) {
      ini << "Port_" << (n < 10 ? "0" : "") << n << "=" << Port(n) << "\n";
    }
  }

  // Adds `text` (a section and its keys) at the end of the configuration file.
  void AppendToConfiguration(const std::string& text) const {
    std::ofstream ini(IniPath(), std::ios::app);
    ini << text;
  }

  // The executable's folder, with a trailing separator.
  std::string Folder() const { return temp_.folder(); }
  const std::filesystem::path& Root() const { return temp_.path(); }
  std::filesystem::path IniPath() const { return Root() / "config" / "web_service_config.ini"; }
  // Listener n's port; 0 when it has none.
  int Port(int n) const { return n <= static_cast<int>(ports_.size()) ? ports_[n - 1] : 0; }
  const TlsFiles& Tls() const { return tls_; }

 private:
  TempFolder temp_;
  TlsFiles tls_;
  std::vector<int> ports_;
};

}  // namespace veltra::testing
