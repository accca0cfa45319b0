// The Windows Event Log as the service uses it: one source under the Application log,
// registered by --install-service with the executable as its message file (the executable
// carries the message table of event_messages.mc, one message per event, so the viewer
// shows each entry's text alone), removed by --uninstall-service. Elsewhere there is no such
// log: registering says it needs Windows, and writing writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltra {

inline constexpr std::string_view kEventSource = "VeltraWebService";

enum class EventLevel { kInformation, kWarning, kError };

// The service's events; the numbers are those of event_messages.mc.
enum class EventId : std::uint32_t {
  kStarted = 1,          // the listeners run
  kStopped = 2,          // the service ended normally
  kFailed = 3,           // the service ended because it could not start or go on
  kMessage = 4,          // a message box the service would have shown
  kMessagesSkipped = 5,  // how many boxes were not written, too many coming at once
  kSetupFailed = 6,      // a step the installer runs (--install-service, --grant-operators) failed
};

// Registers `source` with `message_file` (empty: this executable) and the three levels, or
// removes it. Print what happened; the process exit code.
int InstallEventSource(std::string_view source = kEventSource, const std::string& message_file = "");
int UninstallEventSource(std::string_view source = kEventSource);

// What a registration holds; nullopt when `source` is not registered.
struct EventSourceEntry {
  std::string message_file;
  std::uint32_t types_supported = 0;
};
std::optional<EventSourceEntry> ReadEventSource(std::string_view source = kEventSource);

// A failed step that the installer runs as the system, without a console (the package's
// custom actions): printed, and written to the Event Log under kEventSource as an error, so
// that the administrator finds why an install failed.
void ReportSetupFailure(std::string_view text);

// Where the service's events go; tests record them.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // False when the log refused the entry.
  virtual bool Write(EventLevel level, EventId id, std::string_view text) = 0;
};

class WindowsEventLog : public EventSink {
 public:
  explicit WindowsEventLog(std::string_view source = kEventSource);
  ~WindowsEventLog() override;
  WindowsEventLog(const WindowsEventLog&) = delete;
  WindowsEventLog& operator=(const WindowsEventLog&) = delete;

  bool Write(EventLevel level, EventId id, std::string_view text) override;  // ReportEventW's answer

 private:
  void* handle_ = nullptr;  // the event source's handle; null when it could not be opened
};

}  // namespace veltra
