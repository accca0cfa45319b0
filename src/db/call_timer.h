// The time limit of a whole database call (DataBase_Query_Timeout_Seconds): discovering the
// procedure's parameters, binding, running it with the session reset it carries, fetching its
// rows. A driver's own statement time limit does not hold for that (psqlODBC lets a batch with
// the reset run to its end), so one thread of the database's own cancels the calls that run
// past their limit (OdbcConnection::CancelForTimeLimit).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "db/odbc_handles.h"

namespace veltra::db {

class CallTimer {
 public:
  CallTimer() = default;
  ~CallTimer();  // ends its thread; every guard has ended before
  CallTimer(const CallTimer&) = delete;
  CallTimer& operator=(const CallTimer&) = delete;

  // While it lives, the call on `connection` is cancelled once `limit` has passed. Its end
  // waits for a cancel under way, so the connection may go right after it.
  class Guard {
   public:
    Guard() = default;
    Guard(CallTimer* timer, std::uint64_t id) : timer_(timer), id_(id) {}
    Guard(Guard&& other) noexcept : timer_(other.timer_), id_(other.id_) { other.timer_ = nullptr; }
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (timer_) timer_->Disarm(id_);
    }

   private:
    CallTimer* timer_ = nullptr;
    std::uint64_t id_ = 0;
  };
  // No limit (0) gives a guard that does nothing.
  Guard Arm(OdbcConnection& connection, std::chrono::seconds limit);

 private:
  using SteadyClock = std::chrono::steady_clock;
  struct Armed {
    SteadyClock::time_point deadline;
    OdbcConnection* connection;
  };
  void Disarm(std::uint64_t id);
  void Watch();

  std::mutex mutex_;  // guards armed_, next_id_, closing_ and the start of thread_
  std::condition_variable changed_;
  std::map<std::uint64_t, Armed> armed_;
  std::uint64_t next_id_ = 1;
  bool closing_ = false;
  std::thread thread_;  // started by the first Arm with a limit
};

}  // namespace veltra::db
