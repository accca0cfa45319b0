// The command line of veltra-web-serviced: which of its commands runs, and its usage text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltra {

enum class DaemonCommand {
  kRun,                  // no option: serve until stopped
  kHelp,                 // --help
  kVersion,              // --version
  kCheckDatabase,        // --check-database
  kSetDatabasePassword,  // --set-database-password
  kMakeCertificate,      // --make-certificate [name ...]
  kInstallService,       // --install-service
  kUninstallService,     // --uninstall-service
  kGrantOperators,       // --grant-operators GROUP
  kAddFirewallRule,      // --add-firewall-rule
  kRemoveFirewallRule,   // --remove-firewall-rule
  kService,              // --service (the Windows service manager's start)
  kWrong,                // anything else: the usage, and a failure
};

struct DaemonOptions {
  DaemonCommand command = DaemonCommand::kRun;
  std::vector<std::string> values;  // what follows the option (names, the group)
  std::string wrong;                // with kWrong: what was not understood
};

// `args` without the program's name.
DaemonOptions ParseDaemonOptions(const std::vector<std::string>& args);

// Every option with a line each, for --help and for an option not understood.
extern const std::string_view kDaemonUsage;

}  // namespace veltra
