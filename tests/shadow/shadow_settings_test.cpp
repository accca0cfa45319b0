// The [shadow] section as start-up reads it: what it refuses, with the operator's message.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <boost/asio/ip/host_name.hpp>

#include "base/text.h"
#include "config/ini_file.h"
#include "config/startup.h"
#include "tests/support/test_files.h"

namespace veltra {
namespace {

// This service on ports 8081 .. 8087, with `shadow` as its [shadow] section.
std::optional<ShadowSettings> Read(const std::string& shadow, std::string* refusal) {
  // Each call gets its own temporary folder, so no case can see the file another case wrote.
  testing::TempFolder folder("veltra-shadow-settings-");
  // Every case shares these [config] keys; only the text of the [shadow] section varies.
  std::string text = "[config]\nAuto_Start=False\nCoding_Mode=2\n";
  for (int n = 1; n <= kListenerCount; ++n) {
    // Port_0n gets 8080+n, so n=1 gives Port_01=8081 and n=7 gives Port_07=8087. The "0" in the
    // key name is fixed, so these names hold only while kListenerCount stays below 10.
    text += "Port_0" + std::to_string(n) + "=" + std::to_string(8080 + n) + "\n";
  }
  // [shadow] is written last, so the caller's text runs to the end of the file and needs no
  // section header after it.
  testing::WriteFile(folder.path() / "web_service_config.ini", text + "[shadow]\n" + shadow);
  TServiceSettings settings;
  try {
    // A refused setting comes back as ConversionError, and its message is the operator's text that
    // the cases compare. Any other exception escapes Read and fails the test.
    ReadServiceSettings(IniFile(folder.path() / "web_service_config.ini"), settings);
  } catch (const ConversionError& e) {
    *refusal = e.what();
    // A refusal always returns nullopt; an accepted read leaves `refusal` untouched, so it stays
    // empty.
    return std::nullopt;
  }
  return settings.Shadow;
}

// None of these seven ports is one of 8081 to 8087, so the section is accepted whichever host it
// names. The timeout test prepends this line to each of its keys.
const std::string kOtherPorts = "Old_Ports=18081,18082,18083,18084,18085,18086,18087\n";

TEST(ShadowSettings, OldPortsThatAreThisServicesOwnAreRefused) {
  struct Case {
    const char* name;
    std::string shadow;
    std::string refusal;  // empty: accepted
  };
  const Case kCases[] = {
      {"other ports on this machine", "Old_Host=127.0.0.1\n" + kOtherPorts, ""},
      {"listener 1's own port, the default host", "Old_Ports=8081,0,0,0,0,0,0\n",
       "'8081,0,0,0,0,0,0' is not a valid Old_Ports: port 8081 is this service's own Port_01 on "
       "127.0.0.1 (give the old service ports of its own)"},
      {"another listener's port", "Old_Host=localhost\nOld_Ports=0,0,0,0,8083,0,0\n",
       "'0,0,0,0,8083,0,0' is not a valid Old_Ports: port 8083 is this service's own Port_03 on "
       "localhost (give the old service ports of its own)"},
      {"IPv6 loopback", "Old_Host=::1\nOld_Ports=0,0,0,0,0,0,8087\n",
       "'0,0,0,0,0,0,8087' is not a valid Old_Ports: port 8087 is this service's own Port_07 on "
       "::1 (give the old service ports of its own)"},
      {"the unspecified address", "Old_Host=0.0.0.0\nOld_Ports=8082,0,0,0,0,0,0\n",
       "'8082,0,0,0,0,0,0' is not a valid Old_Ports: port 8082 is this service's own Port_02 on "
       "0.0.0.0 (give the old service ports of its own)"},
      {"this machine's name",
       "Old_Host=" + boost::asio::ip::host_name() + "\nOld_Ports=8084,0,0,0,0,0,0\n",
       "'8084,0,0,0,0,0,0' is not a valid Old_Ports: port 8084 is this service's own Port_04 on " +
           boost::asio::ip::host_name() + " (give the old service ports of its own)"},
      // TEST-NET-1 (RFC 5737): never an address of this machine.
      {"the same ports on another machine", "Old_Host=192.0.2.1\nOld_Ports=8081,8082,8083,8084,8085,8086,8087\n", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string refusal;
    const auto settings = Read(c.shadow, &refusal);
    EXPECT_EQ(refusal, c.refusal);
    // The optional and the refusal must agree: there are settings exactly when nothing was
    // refused.
    EXPECT_EQ(settings.has_value(), c.refusal.empty());
  }
}

TEST(ShadowSettings, OldAnswerTimeout) {
  struct Case {
    const char* name;
    std::string key;  // the line in [shadow], empty: none
    std::uint32_t seconds;
    std::string refusal;
  };
  // An absent or empty key gives 0, and spaces around the number are dropped, so " 60 " reads as
  // 60. A value of -1 fails the range check, and "1m" is refused as not an integer.
  const Case kCases[] = {
      {"absent: as long as the old service takes", "", 0, ""},
      {"empty", "Old_Answer_Timeout_Seconds=\n", 0, ""},
      {"a minute", "Old_Answer_Timeout_Seconds= 60 \n", 60, ""},
      {"negative", "Old_Answer_Timeout_Seconds=-1\n", 0, "Range check error"},
      {"not a number", "Old_Answer_Timeout_Seconds=1m\n", 0, "'1m' is not a valid integer value"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string refusal;
    const auto settings = Read(kOtherPorts + c.key, &refusal);
    EXPECT_EQ(refusal, c.refusal);
    // Only accepted cases check the value, since a refused read returns no settings.
    if (settings) {
      EXPECT_EQ(settings->Old_Answer_Timeout_Seconds, c.seconds);
    }
  }
}

}  // namespace
}  // namespace veltra
