// What the Windows service tells the Event Log: that it started (information), that it
// stopped (information, or an error when it could not start or go on, repeating its last
// message), and every message box it would have shown (a warning each). A box that comes
// with every request (a folder gone missing) must not flood the log: at most
// kMessagesPerMinute boxes a minute are written, and one entry then says how many more there
// were; the service's output file has them all.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "daemon/event_log.h"

namespace veltra {

inline constexpr int kMessagesPerMinute = 20;

class ServiceEvents {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  // `refused` hears of every entry the log would not take (the output file keeps it).
  explicit ServiceEvents(EventSink& sink, std::function<void(std::string_view)> refused = {},
                         Now now = std::chrono::steady_clock::now);

  // `detail`: what runs ("listener 1 on port 8081, ...").
  void Started(std::string_view detail);
  // A message box's text. Safe from any thread.
  void Message(std::string_view text);
  // The process's exit code: 0 is a normal stop.
  void Stopped(int exit_code);

 private:
  void Write(EventLevel level, EventId id, std::string_view text);  // with mutex_ held
  void ReportSkipped();                                            // with mutex_ held

  EventSink& sink_;
  const std::function<void(std::string_view)> refused_;
  const Now now_;
  std::mutex mutex_;  // guards everything below, and the order of the entries
  std::chrono::steady_clock::time_point window_start_{};
  int written_in_window_ = 0;
  std::uint64_t skipped_ = 0;
  std::string last_message_;
};

}  // namespace veltra
