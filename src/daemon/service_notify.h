// Telling systemd how the service is doing, by the protocol sd_notify(3) documents, without
// libsystemd: each notification is one datagram of "NAME=value" lines sent to the AF_UNIX
// socket that $NOTIFY_SOCKET names. Run any other way the variable is not set and nothing is
// sent. The daemon says READY=1 once its listeners accept, STATUS= what runs, STOPPING=1 when
// it stops, and WATCHDOG=1 while its work still turns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "listener_set/work_progress.h"

namespace veltra {

// Where notifications go; tests record them.
class NotifySink {
 public:
  virtual ~NotifySink() = default;
  // One notification: one or more "NAME=value" lines. Safe from any thread.
  virtual void Notify(std::string_view state) = 0;
};

// The socket $NOTIFY_SOCKET names; null when the variable is not set.
std::unique_ptr<NotifySink> NotifySocketFromEnvironment();

// How often systemd wants a sign of life: $WATCHDOG_USEC, when $WATCHDOG_PID is unset or
// names this process (sd_watchdog_enabled(3)); zero when no watchdog is asked for.
std::chrono::microseconds WatchdogIntervalFromEnvironment();

// Sends WATCHDOG=1 every half interval while the work turns: no handler is under way, or one
// ended within the last interval. Handlers stuck for a whole interval with none ending (a
// database that no longer answers, a wedged worker) stop the pings, and systemd restarts the
// service an interval later; a busy service, whose handlers keep ending, is pinged on. The
// pings come from the thread that calls Check (the daemon's main loop), so a main loop that
// hangs stops them too.
class Watchdog {
 public:
  using Clock = std::chrono::steady_clock;
  // `interval` zero: never pings.
  Watchdog(NotifySink& sink, std::chrono::microseconds interval, const WorkProgress& work,
           Clock::time_point now = Clock::now());
  // Call often (every tick of the main loop); pings when one is due and the work turns.
  void Check(Clock::time_point now = Clock::now());
  bool Turning(Clock::time_point now);

 private:
  NotifySink& sink_;
  const std::chrono::microseconds interval_;
  const WorkProgress& work_;
  Clock::time_point last_ping_;
  Clock::time_point last_progress_;
  std::uint64_t last_finished_ = 0;
};

}  // namespace veltra
