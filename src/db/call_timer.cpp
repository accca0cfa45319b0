/*
 * Cancels database calls that run past their limit. Arm records a deadline and connection under a
 * fresh id, starting the single watcher thread on first use, and returns a guard whose end erases
 * that entry under the same mutex. Watch sleeps until the earliest deadline or a change, then
 * cancels and drops every entry due.
 */
#include "db/call_timer.h"

#include <algorithm>

namespace veltra::db {

CallTimer::~CallTimer() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

CallTimer::Guard CallTimer::Arm(OdbcConnection& connection, std::chrono::seconds limit) {
  // A zero or negative limit arms nothing and starts no thread.
  if (limit.count() <= 0) return {};
  std::lock_guard lock(mutex_);
  if (!thread_.joinable()) thread_ = std::thread([this] { Watch(); });
  const std::uint64_t id = next_id_++;
  armed_.emplace(id, Armed{SteadyClock::now() + limit, &connection});
  // Wakes the watcher so it sees a deadline earlier than the one it sleeps toward.
  changed_.notify_all();
  return Guard(this, id);
}

void CallTimer::Disarm(std::uint64_t id) {
  // Under the lock: a cancel under way (made under it too) ends before the caller goes on to
  // free the connection.
  std::lock_guard lock(mutex_);
  armed_.erase(id);
}

void CallTimer::Watch() {
  std::unique_lock lock(mutex_);
  while (!closing_) {
    const auto now = SteadyClock::now();
    auto next = SteadyClock::time_point::max();
    for (auto it = armed_.begin(); it != armed_.end();) {
      if (it->second.deadline <= now) {
        // The cancel runs with the lock held, so a concurrent Disarm waits for it to finish.
        it->second.connection->CancelForTimeLimit();
        it = armed_.erase(it);
      } else {
        next = std::min(next, it->second.deadline);
        ++it;
      }
    }
    if (next == SteadyClock::time_point::max()) {
      // Nothing armed: sleeps until Arm or the destructor notifies; a spurious wake only rescans.
      changed_.wait(lock);
    } else {
      changed_.wait_until(lock, next);
    }
  }
}

}  // namespace veltra::db
