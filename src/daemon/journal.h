// The journal as the daemon writes to it when systemd runs it: standard output, each line
// starting with its syslog level ("<6>" information, "<4>" warning, "<3>" error), which the
// journal takes as the line's priority (sd-daemon(3)), so that
// `journalctl -u veltra-web-service -p warning` lists what the operator would have seen in
// message boxes, and the errors that ended the service.
#pragma once

#include <string_view>

#include "daemon/event_log.h"
#include "daemon/output_file.h"

namespace veltra {

inline constexpr std::string_view kJournalInfo = "<6>";
inline constexpr std::string_view kJournalWarning = "<4>";
inline constexpr std::string_view kJournalError = "<3>";

// The service's events (daemon/service_events.h) as journal lines: its start and a normal stop
// "<6>Service\t...", a stop because it could not start or go on "<3>Service\t...". Message
// boxes are left to the console, which writes every one of them as "<4>MessageBox\t...".
// Line breaks inside an entry are written as \r and \n, as in a box's line.
class JournalEvents : public EventSink {
 public:
  explicit JournalEvents(OutputSink& out) : out_(out) {}
  bool Write(EventLevel level, EventId id, std::string_view text) override;

 private:
  OutputSink& out_;
};

}  // namespace veltra
