// The inbound rule of Windows Firewall that lets the clinic's front-ends reach the service's
// executable (the package's FIREWALL, --add-firewall-rule, --remove-firewall-rule), made and
// taken away by netsh as an administrator would type it. Off Windows there is no netsh: each
// step says it needs Windows and fails.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace veltra {

// The rule's name, as the firewall's console and netsh show it.
inline constexpr std::string_view kFirewallRuleName = "Veltra Web Service";

// netsh's command lines, its name first; `program` is the executable's full path.
std::string FirewallRuleShowCommand();
std::string FirewallRuleAddCommand(const std::string& program);
std::string FirewallRuleDeleteCommand(const std::string& program);

// Runs one netsh command line and returns its exit code; throws when netsh cannot be run.
using NetshRunner = std::function<int(const std::string& command_line)>;
// This system's netsh (Windows' own, from the system folder); elsewhere one that throws.
NetshRunner SystemNetsh();
// Where a failure is told (the daemon: printed and written to the Event Log).
using FailureReport = std::function<void(std::string_view text)>;

// Adds the rule for `program`, unless a rule of its name is there already: an administrator
// may have narrowed it to the clinic's network, and an upgrade or a repair keeps it so.
// Prints what happened to `out`; the process exit code.
int AddFirewallRule(const std::string& program, const NetshRunner& netsh, std::ostream& out,
                    const FailureReport& report_failure);
// Removes the rule of its name for `program` (a rule of the same name for another program, or
// for ports, stays). Prints what happened; the process exit code (1 also when none was there).
int RemoveFirewallRule(const std::string& program, const NetshRunner& netsh, std::ostream& out,
                       const FailureReport& report_failure);

}  // namespace veltra
