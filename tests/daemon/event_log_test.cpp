// The Windows Event Log through the Win32 calls, under wine in CI. Wine keeps the source's
// registration in its registry like Windows; its ReportEventW writes each entry to wine's
// debug channel "eventlog" (err: for errors, warn: for warnings, trace: otherwise) and
// answers TRUE, where Windows stores it in the Application log. event_log_wine_test.sh reads
// the entries back from that channel.
#include "daemon/event_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <windows.h>

namespace veltra {
namespace {

// A source of this test run's own, so that runs side by side do not meet.
std::string TestSource() {
  return "VeltraWebServiceTest" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

TEST(EventSource, IsRegisteredWithItsMessageFileAndRemoved) {
  const std::string source = TestSource();
  ASSERT_FALSE(ReadEventSource(source));
  ASSERT_EQ(InstallEventSource(source, "C:\\Program Files\\Veltra\\veltra-web-serviced.exe"), 0);
  const auto entry = ReadEventSource(source);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->message_file, "C:\\Program Files\\Veltra\\veltra-web-serviced.exe");
  EXPECT_EQ(entry->types_supported,
            static_cast<std::uint32_t>(EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE));
  EXPECT_EQ(UninstallEventSource(source), 0);
  EXPECT_FALSE(ReadEventSource(source));
  EXPECT_EQ(UninstallEventSource(source), 0);  // removing what is not there is no failure
}

// The texts event_log_wine_test.sh looks for on wine's debug channel.
TEST(WindowsEventLog, WritesEveryLevel) {
  WindowsEventLog log;
  EXPECT_TRUE(log.Write(EventLevel::kInformation, EventId::kStarted, "veltra-event-test information"));
  EXPECT_TRUE(log.Write(EventLevel::kWarning, EventId::kMessage, "veltra-event-test warning"));
  EXPECT_TRUE(log.Write(EventLevel::kError, EventId::kFailed, "veltra-event-test error"));
}

}  // namespace
}  // namespace veltra
