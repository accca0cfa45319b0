// Whether the database answers: a trivial query run at most once per interval however often
// it is asked, so that polling cannot load the database; those who ask meanwhile share the
// last answer. A query that has not answered within the timeout counts as a failure at once,
// while it goes on in the background (its own login timeout ends it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "db/connection.h"

namespace veltra::ops {

inline constexpr std::string_view kDatabaseOk = "ok";

class DatabaseProbe {
 public:
  using Query = std::function<void()>;  // throws with the driver's message when it fails

  explicit DatabaseProbe(Query query,
                         std::chrono::milliseconds interval = std::chrono::seconds(1),
                         std::chrono::milliseconds timeout = std::chrono::seconds(2));
  ~DatabaseProbe();  // waits for a query under way
  DatabaseProbe(const DatabaseProbe&) = delete;
  DatabaseProbe& operator=(const DatabaseProbe&) = delete;

  // "ok" when the database answered, else what is wrong (the driver's message, or that it
  // gave no answer in time). Safe from any thread; waits at most the timeout.
  std::string Check();

 private:
  using SteadyClock = std::chrono::steady_clock;
  void Work();

  const Query query_;
  const std::chrono::milliseconds interval_, timeout_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable wanted_;    // a query is asked for, or the probe closes
  std::condition_variable answered_;  // a query ended
  std::uint64_t asked_ = 0;     // queries asked for
  std::uint64_t answered_count_ = 0;  // queries ended
  SteadyClock::time_point last_asked_{};
  std::string answer_;  // of the last query that ended, or that it is late
  bool has_answer_ = false;
  bool closing_ = false;
  std::thread worker_;
};

// The production query: "SELECT 1" on a connection of its own (never a pooled one), with
// a login timeout of `timeout_seconds`.
DatabaseProbe::Query SelectOneQuery(db::ConnectionSettings settings, unsigned timeout_seconds);

}  // namespace veltra::ops
