/*
 * Checks the firewall-rule helpers built on netsh. The show, add and delete command lines are
 * compared as exact strings. AddFirewallRule and RemoveFirewallRule then run against a recording
 * runner whose exit codes come from a table. Each case checks the returned exit code, the command
 * lines run and their order, the text written to the output stream and the text passed to the
 * report callback. Off Windows, the real SystemNetsh runner makes both steps fail with a
 * Windows-only message.
 */
#include "platform/firewall_rule.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltra::testing {
namespace {

const std::string kProgram = "C:\\Program Files\\Veltra Web Service\\veltra-web-serviced.exe";

// The program path is quoted whole inside program="...", so the spaces in a folder name stay in
// one argument. All three commands carry the same rule name, and delete names the program as well
// as the rule.
TEST(FirewallRule, CommandLines) {
  struct Case { const char* name; std::string built; std::string expected; };
  const Case kCases[] = {
      {"show", FirewallRuleShowCommand(),
       "netsh advfirewall firewall show rule name=\"Veltra Web Service\""},
      {"add", FirewallRuleAddCommand(kProgram),
       "netsh advfirewall firewall add rule name=\"Veltra Web Service\" dir=in action=allow "
       "program=\"C:\\Program Files\\Veltra Web Service\\veltra-web-serviced.exe\" enable=yes"},
      {"delete", FirewallRuleDeleteCommand(kProgram),
       "netsh advfirewall firewall delete rule name=\"Veltra Web Service\" "
       "program=\"C:\\Program Files\\Veltra Web Service\\veltra-web-serviced.exe\""},
      {"another folder", FirewallRuleAddCommand("D:\\Veltra\\veltra-web-serviced.exe"),
       "netsh advfirewall firewall add rule name=\"Veltra Web Service\" dir=in action=allow "
       "program=\"D:\\Veltra\\veltra-web-serviced.exe\" enable=yes"},
  };
  // The case name is streamed into the failure message, so a mismatch says which command line was
  // wrong.
  for (const auto& c : kCases) EXPECT_EQ(c.built, c.expected) << c.name;
}

// netsh as the steps see it: each command line recorded, its exit code from the table (0 when
// not in it), or a failure to start.
struct FakeNetsh {
  // Keyed by the whole command line, so a case sets a code for show or add by building the very
  // same string with the helpers.
  std::map<std::string, int> codes;
  // When set, the runner throws before recording anything, so ran stays empty and the step under
  // test must turn the exception into a reported failure.
  bool cannot_start = false;
  std::vector<std::string> ran;
  // The lambda captures this, so the FakeNetsh must outlive every call of the returned runner; in
  // the tests it is a local that lives across the whole step.
  NetshRunner Runner() {
    return [this](const std::string& line) {
      if (cannot_start) throw std::runtime_error("netsh.exe could not be started");
      ran.push_back(line);
      auto it = codes.find(line);
      return it == codes.end() ? 0 : it->second;
    };
  }
};

// The show command's exit code decides the add path. With 1 (no rule) the step goes on to add.
// With the default 0 a rule already exists, so only show runs and the rule is left untouched.
TEST(FirewallRule, AddAndRemove) {
  const std::string show = FirewallRuleShowCommand(), add = FirewallRuleAddCommand(kProgram),
                    remove = FirewallRuleDeleteCommand(kProgram);
  // Capitalised for lines printed to the output; the lower-case form below is used inside the
  // report texts.
  const std::string rule = "The firewall rule \"Veltra Web Service\"";
  const std::string the_rule = "the firewall rule \"Veltra Web Service\"";
  struct Case {
    const char* name;
    bool adding;
    std::map<std::string, int> codes;
    bool cannot_start;
    std::vector<std::string> ran;
    int exit_code;
    std::string printed;
    std::string reported;
  };
  // Example, "netsh refuses the rule": show gives 1, so add runs and gives 5; the step returns 1,
  // prints nothing and reports the 5. Removal with code 1 is different: it prints its explanation
  // to the output, still returns 1 and reports nothing.
  const Case kCases[] = {
      {"added when none is there", true, {{show, 1}}, false, {show, add}, 0,
       rule + " added: inbound connections to " + kProgram + " are allowed\n", ""},
      {"one there already is kept (an administrator may have narrowed it)", true, {}, false,
       {show}, 0, rule + " is there already: kept as it is\n", ""},
      {"netsh refuses the rule", true, {{show, 1}, {add, 5}}, false, {show, add}, 1, "",
       "Adding " + the_rule + " for " + kProgram + " failed (netsh ended with 5)"},
      {"netsh cannot be started", true, {}, true, {}, 1, "",
       "Adding " + the_rule + " failed: netsh.exe could not be started"},
      {"removed", false, {}, false, {remove}, 0, rule + " for " + kProgram + " removed\n", ""},
      {"none to remove", false, {{remove, 1}}, false, {remove}, 1,
       rule + " for " + kProgram +
           " was not removed (netsh ended with 1: there is none, or the firewall refused)\n",
       ""},
      {"netsh cannot be started to remove", false, {}, true, {}, 1, "",
       "Removing " + the_rule + " failed: netsh.exe could not be started"},
  };
  for (const auto& c : kCases) {
    // Aggregate order follows the fields: the case's codes, its cannot_start flag, then an empty
    // ran.
    FakeNetsh netsh{c.codes, c.cannot_start, {}};
    std::ostringstream out;
    std::string reported;
    // Texts are appended with no separator, so an expected "" proves the callback was never
    // called.
    auto report = [&](std::string_view text) { reported += std::string(text); };
    const int code = c.adding ? AddFirewallRule(kProgram, netsh.Runner(), out, report)
                              : RemoveFirewallRule(kProgram, netsh.Runner(), out, report);
    EXPECT_EQ(code, c.exit_code) << c.name;
    EXPECT_EQ(netsh.ran, c.ran) << c.name;
    EXPECT_EQ(out.str(), c.printed) << c.name;
    EXPECT_EQ(reported, c.reported) << c.name;
  }
}

#ifndef _WIN32
TEST(FirewallRule, OffWindowsEachStepSaysItNeedsWindowsAndFails) {
  std::ostringstream out;
  std::string reported;
  // Here each report gets a newline, so the add and remove messages stay apart in one string.
  auto report = [&](std::string_view text) { reported += std::string(text) + "\n"; };
  EXPECT_EQ(AddFirewallRule(kProgram, SystemNetsh(), out, report), 1);
  EXPECT_EQ(RemoveFirewallRule(kProgram, SystemNetsh(), out, report), 1);
  EXPECT_EQ(reported,
            "Adding the firewall rule \"Veltra Web Service\" failed: Windows Firewall and its "
            "netsh exist on Windows only\n"
            "Removing the firewall rule \"Veltra Web Service\" failed: Windows Firewall and its "
            "netsh exist on Windows only\n");
  // A failing step writes nothing to the output stream; its message goes only through the report
  // callback.
  EXPECT_EQ(out.str(), "");
}
#endif

}  // namespace
}  // namespace veltra::testing
