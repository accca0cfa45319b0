/*
 * Reads the systemd notify socket and watchdog interval from the environment and decides when to
 * send watchdog pings. Watchdog watches a WorkProgress: Turning marks progress whenever the
 * finished count changed or nothing is under way. Check sends a ping at most once per half
 * interval, and only while the last progress lies within one interval.
 */
#include "daemon/service_notify.h"

#include <cstdlib>

#include "platform/platform.h"

namespace veltra {
namespace {

class NotifySocket : public NotifySink {
 public:
  explicit NotifySocket(std::string name) : name_(std::move(name)) {}
  // A notification that cannot be sent is dropped: systemd then sees no readiness or no
  // sign of life and acts on that, which is the right outcome for a broken link.
  void Notify(std::string_view state) override { SendUnixDatagram(name_, state); }

 private:
  const std::string name_;
};

}  // namespace

std::unique_ptr<NotifySink> NotifySocketFromEnvironment() {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (!name || !*name) return nullptr;
  return std::make_unique<NotifySocket>(name);
}

std::chrono::microseconds WatchdogIntervalFromEnvironment() {
  const char* usec = std::getenv("WATCHDOG_USEC");
  if (!usec || !*usec) return {};
  if (const char* pid = std::getenv("WATCHDOG_PID"); pid && *pid) {
    // A WATCHDOG_PID that names another process means the watchdog is not meant for this one, so
    // the interval is zero.
    if (std::strtoll(pid, nullptr, 10) != CurrentProcessId()) return {};
  }
  char* end = nullptr;
  const long long value = std::strtoll(usec, &end, 10);
  // Trailing text or a value that is not positive gives zero: "30000000" is 30 s, while "30s"
  // turns the watchdog off.
  if (*end != '\0' || value <= 0) return {};
  return std::chrono::microseconds(value);
}

Watchdog::Watchdog(NotifySink& sink, std::chrono::microseconds interval, const WorkProgress& work,
                   Clock::time_point now)
    : sink_(sink),
      interval_(interval),
      work_(work),
      last_ping_(now),
      last_progress_(now),
      last_finished_(work.Finished()) {}

bool Watchdog::Turning(Clock::time_point now) {
  const std::uint64_t finished = work_.Finished();
  // Having nothing under way counts as progress, so a quiet service keeps being pinged.
  if (finished != last_finished_ || work_.UnderWay() == 0) {
    last_finished_ = finished;
    last_progress_ = now;
  }
  return now - last_progress_ < interval_;
}

void Watchdog::Check(Clock::time_point now) {
  if (interval_.count() <= 0) return;
  const bool turning = Turning(now);
  // Turning runs before the half-interval test so that progress is recorded on every call, not
  // only when a ping is due.
  if (now - last_ping_ < interval_ / 2 || !turning) return;
  last_ping_ = now;
  sink_.Notify("WATCHDOG=1");
}

}  // namespace veltra
