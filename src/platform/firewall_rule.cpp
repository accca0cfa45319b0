#include "platform/firewall_rule.h"

#include <exception>
#include <ostream>
#include <stdexcept>

#ifdef _WIN32
#include "platform/system_program.h"
#endif

namespace veltra {
namespace {

// The commands as Microsoft documents them, "netsh advfirewall firewall add rule name=...
// dir=in action=allow program=... enable=yes", "delete rule name=... program=..." and "show
// rule name=...": https://learn.microsoft.com/en-us/troubleshoot/windows-server/networking/netsh-advfirewall-firewall-control-firewall-behavior
// A Windows path holds no '"', so quoting it is enough.
std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }
std::string NameArgument() { return "name=" + Quoted(kFirewallRuleName); }

// In the middle of a sentence, and at its start.
std::string RuleText() { return "the firewall rule " + Quoted(kFirewallRuleName); }
std::string RuleTextFirst() { return "The firewall rule " + Quoted(kFirewallRuleName); }

}  // namespace

std::string FirewallRuleShowCommand() {
  return "netsh advfirewall firewall show rule " + NameArgument();
}

std::string FirewallRuleAddCommand(const std::string& program) {
  return "netsh advfirewall firewall add rule " + NameArgument() +
         " dir=in action=allow program=" + Quoted(program) + " enable=yes";
}

std::string FirewallRuleDeleteCommand(const std::string& program) {
  return "netsh advfirewall firewall delete rule " + NameArgument() + " program=" + Quoted(program);
}

NetshRunner SystemNetsh() {
#ifdef _WIN32
  return [](const std::string& command_line) { return RunSystemProgram(L"netsh.exe", command_line); };
#else
  return [](const std::string&) -> int {
    throw std::runtime_error("Windows Firewall and its netsh exist on Windows only");
  };
#endif
}

int AddFirewallRule(const std::string& program, const NetshRunner& netsh, std::ostream& out,
                    const FailureReport& report_failure) {
  try {
    // netsh ends with 0 when a rule of the name is shown, and otherwise says "No rules match
    // the specified criteria." and ends with 1.
    if (netsh(FirewallRuleShowCommand()) == 0) {
      out << RuleTextFirst() << " is there already: kept as it is\n";
      return 0;
    }
    const int code = netsh(FirewallRuleAddCommand(program));
    if (code != 0) {
      report_failure("Adding " + RuleText() + " for " + program + " failed (netsh ended with " +
                     std::to_string(code) + ")");
      return 1;
    }
  } catch (const std::exception& e) {
    report_failure("Adding " + RuleText() + " failed: " + e.what());
    return 1;
  }
  out << RuleTextFirst() << " added: inbound connections to " << program << " are allowed\n";
  return 0;
}

int RemoveFirewallRule(const std::string& program, const NetshRunner& netsh, std::ostream& out,
                       const FailureReport& report_failure) {
  int code = 0;
  try {
    code = netsh(FirewallRuleDeleteCommand(program));
  } catch (const std::exception& e) {
    report_failure("Removing " + RuleText() + " failed: " + e.what());
    return 1;
  }
  // netsh does not tell "no such rule" from a refusal by its exit code, and an uninstall
  // after FIREWALL=0 finds none: said here, not reported as a failure.
  if (code != 0) {
    out << RuleTextFirst() << " for " << program << " was not removed (netsh ended with " << code
        << ": there is none, or the firewall refused)\n";
    return 1;
  }
  out << RuleTextFirst() << " for " << program << " removed\n";
  return 0;
}

}  // namespace veltra
