/*
 * Turns the daemon's arguments, without the program's name, into one DaemonOptions: only the first
 * argument picks the command, and what follows it is accepted only where that command takes
 * values. Anything else becomes kWrong, with the whole argument line kept for the message.
 * kDaemonUsage is the text main prints for --help and after kWrong.
 */
#include "daemon/daemon_options.h"

namespace veltra {

// Lists every option that ParseDaemonOptions accepts, each on its own line.
const std::string_view kDaemonUsage =
    "Usage: veltra-web-serviced [OPTION]\n"
    "Veltra Web Service without a window. With no option it reads\n"
    "config/web_service_config.ini beside the executable and serves until it is stopped.\n"
    "\n"
    "  --check-database            check the procedures the service calls, without serving\n"
    "  --set-database-password     read the database password from standard input (not\n"
    "                              shown on a terminal) and store it in the configuration\n"
    "                              file, as the window's editor does; nothing else changes\n"
    "  --make-certificate [NAME...]  make a self-signed certificate in MySSL for a first\n"
    "                              trial, for this computer's names and NAME...\n"
    "  --install-service           Windows: register the service VeltraWebService\n"
    "  --uninstall-service         Windows: stop the service and remove its registration\n"
    "  --grant-operators GROUP     Windows: give a local group the operator's rights on the\n"
    "                              installed folder\n"
    "  --add-firewall-rule         Windows: let the front-ends reach this executable through\n"
    "                              Windows Firewall (the inbound rule \"Veltra Web Service\");\n"
    "                              a rule of that name already there is kept as it is\n"
    "  --remove-firewall-rule      Windows: remove that rule for this executable\n"
    "  --service                   Windows: how the service manager starts it\n"
    "  --help                      this list\n"
    "  --version                   the version of this build\n";

DaemonOptions ParseDaemonOptions(const std::vector<std::string>& args) {
  DaemonOptions options;
  // No arguments keep the default kRun: serve until stopped.
  if (args.empty()) return options;
  const std::string& option = args.front();
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  struct Plain { std::string_view name; DaemonCommand command; };
  // Options that take nothing after them.
  constexpr Plain kPlain[] = {
      {"--help", DaemonCommand::kHelp},
      {"--version", DaemonCommand::kVersion},
      {"--check-database", DaemonCommand::kCheckDatabase},
      {"--set-database-password", DaemonCommand::kSetDatabasePassword},
      {"--install-service", DaemonCommand::kInstallService},
      {"--uninstall-service", DaemonCommand::kUninstallService},
      {"--add-firewall-rule", DaemonCommand::kAddFirewallRule},
      {"--remove-firewall-rule", DaemonCommand::kRemoveFirewallRule},
      {"--service", DaemonCommand::kService},
  };
  for (const auto& plain : kPlain) {
    if (option != plain.name) continue;
    // A plain option followed by anything is refused: break leaves the loop, neither valued option
    // matches that name, and the result is kWrong. For example, "--version x" gives wrong =
    // "--version x".
    if (!rest.empty()) break;
    options.command = plain.command;
    return options;
  }
  // Takes any number of names, including none; main passes values unchanged to RunMakeCertificate.
  if (option == "--make-certificate") {
    options.command = DaemonCommand::kMakeCertificate;
    options.values = rest;
    return options;
  }
  // Exactly one value, the group: main reads it with values.front(), and this check keeps that
  // call off an empty vector.
  if (option == "--grant-operators" && rest.size() == 1) {
    options.command = DaemonCommand::kGrantOperators;
    options.values = rest;
    return options;
  }
  options.command = DaemonCommand::kWrong;
  // Joins every argument, the option included, with single spaces.
  for (const auto& arg : args) options.wrong += (options.wrong.empty() ? "" : " ") + arg;
  return options;
}

}  // namespace veltra
