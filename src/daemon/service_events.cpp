/*
 * Turns service start, stop and message-box texts into event log entries and caps the number of
 * message entries per minute. Message keeps the latest text for a later failure entry and counts
 * writes in a one-minute window measured by the injected clock. Overflow is counted in skipped_,
 * and ReportSkipped writes that count when a new window opens or at stop. Write hands any entry
 * the sink refuses to the refused callback. Every public call holds mutex_, so entries keep the
 * order of the calls.
 */
#include "daemon/service_events.h"

namespace veltra {
namespace {

constexpr auto kWindow = std::chrono::minutes(1);

// Message boxes break lines with LF CR, as the program always did; the viewer wants CR LF.
std::string ForTheViewer(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "\n\r" pair becomes a single "\r\n", not two breaks, and a lone "\n" also becomes "\r\n".
    // For example, "a\n\rb" becomes "a\r\nb".
    if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] == '\r') {
      out += "\r\n";
      ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

ServiceEvents::ServiceEvents(EventSink& sink, std::function<void(std::string_view)> refused, Now now)
    : sink_(sink), refused_(std::move(refused)), now_(std::move(now)) {}

void ServiceEvents::Started(std::string_view detail) {
  std::lock_guard lock(mutex_);
  Write(EventLevel::kInformation, EventId::kStarted,
        "Veltra Web Service started: " + std::string(detail) + ".");
}

void ServiceEvents::Message(std::string_view text) {
  std::lock_guard lock(mutex_);
  last_message_ = text;
  const auto now = now_();
  // A zero count means no message has been written in this window, which includes the very first
  // message. A new window therefore starts at a message, not on a fixed schedule.
  if (written_in_window_ == 0 || now - window_start_ >= kWindow) {
    ReportSkipped();
    window_start_ = now;
    written_in_window_ = 0;
  }
  // With kMessagesPerMinute at 20, the 21st message before a minute has passed since the window
  // start is only counted.
  if (written_in_window_ >= kMessagesPerMinute) {
    ++skipped_;
    return;
  }
  ++written_in_window_;
  Write(EventLevel::kWarning, EventId::kMessage, ForTheViewer(text));
}

void ServiceEvents::Stopped(int exit_code) {
  std::lock_guard lock(mutex_);
  ReportSkipped();
  if (exit_code == 0) {
    Write(EventLevel::kInformation, EventId::kStopped, "Veltra Web Service stopped.");
    return;
  }
  std::string text = "Veltra Web Service stopped: it could not start or could not go on (exit code " +
                     std::to_string(exit_code) + ").";
  // last_message_ is the latest text given, even one that was skipped from the log.
  if (!last_message_.empty()) text += " Its last message:\r\n" + ForTheViewer(last_message_);
  Write(EventLevel::kError, EventId::kFailed, text);
}

void ServiceEvents::ReportSkipped() {
  if (skipped_ == 0) return;
  Write(EventLevel::kWarning, EventId::kMessagesSkipped,
        std::to_string(skipped_) + " more message" + (skipped_ == 1 ? " was" : "s were") +
            " not written here, too many coming at once; service_output.txt has them all.");
  skipped_ = 0;
}

void ServiceEvents::Write(EventLevel level, EventId id, std::string_view text) {
  // refused_ may be empty, and then a refused entry goes nowhere.
  if (!sink_.Write(level, id, text) && refused_) refused_(text);
}

}  // namespace veltra
