/*
 * Runs the probe query on one worker thread and hands its result to any number of Check callers.
 * Check asks for a new query only when none is under way and there is no answer yet or the last
 * ask is an interval old. It then waits for that query until the timeout, counted from the ask.
 * The worker waits for a request, runs the query with the mutex released, and publishes the answer
 * with the number of the request it served.
 */
#include "ops/database_probe.h"

#include <exception>

namespace veltra::ops {

DatabaseProbe::DatabaseProbe(Query query, std::chrono::milliseconds interval,
                             std::chrono::milliseconds timeout)
    : query_(std::move(query)), interval_(interval), timeout_(timeout) {
  worker_ = std::thread([this] { Work(); });
}

DatabaseProbe::~DatabaseProbe() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wanted_.notify_all();
  worker_.join();
}

std::string DatabaseProbe::Check() {
  std::unique_lock lock(mutex_);
  const bool under_way = answered_count_ < asked_;
  // Example: with a 1 s interval, a Check 0.4 s after the last ask asks nothing and gets the
  // stored answer.
  if (!under_way && (!has_answer_ || SteadyClock::now() - last_asked_ >= interval_)) {
    ++asked_;
    last_asked_ = SteadyClock::now();
    wanted_.notify_one();
  }
  const std::uint64_t awaited = asked_;
  const auto deadline = last_asked_ + timeout_;
  // A caller joining a query under way shares its deadline from last_asked_, so it waits less than
  // the full timeout.
  if (!answered_.wait_until(lock, deadline, [&] { return answered_count_ >= awaited; })) {
    const auto ms = timeout_.count();
    // For example, 2000 ms reads "2 s" and 1500 ms reads "1500 ms"; when the late query ends, its
    // own result replaces this text.
    answer_ = "no answer within " +
              (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
    has_answer_ = true;
  }
  return answer_;
}

void DatabaseProbe::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wanted_.wait(lock, [&] { return closing_ || answered_count_ < asked_; });
    if (closing_) return;
    const std::uint64_t serving = asked_;
    lock.unlock();
    std::string answer(kDatabaseOk);
    try {
      query_();
    } catch (const std::exception& e) {
      // An exception with an empty message falls back to the generic text.
      answer = *e.what() ? e.what() : "the query failed";
    } catch (...) {
      answer = "the query failed";
    }
    lock.lock();
    answer_ = std::move(answer);
    has_answer_ = true;
    answered_count_ = serving;
    answered_.notify_all();
  }
}

DatabaseProbe::Query SelectOneQuery(db::ConnectionSettings settings, unsigned timeout_seconds) {
  settings.login_timeout_seconds = timeout_seconds;
  settings.log_service = nullptr;  // a failing probe every second would fill the memo
  std::shared_ptr<db::Database> database = db::MakeUnpooledOdbcDatabase(settings);
  // The lambda holds a shared owner of the database, so the connection lives as long as the query
  // does.
  return [database] {
    db::Call call;
    call.procedure = "SELECT 1";
    call.is_query = true;
    call.mode = db::RunMode::kOpen;
    database->Run(call);
  };
}

}  // namespace veltra::ops
