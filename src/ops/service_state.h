// What the service as a whole is doing, for /health: serving, waiting for its database to
// answer before its listeners can start, or stopping (a load balancer sends the next
// requests elsewhere while the ones under way finish). Safe from any thread.
#pragma once

#include <mutex>
#include <string>

namespace veltra::ops {

class ServiceState {
 public:
  enum class Phase { kServing, kWaitingForDatabase, kStopping };

  void Serving() { Set(Phase::kServing, {}); }
  // `why`: the driver's message of the last attempt.
  void WaitingForDatabase(std::string why) { Set(Phase::kWaitingForDatabase, std::move(why)); }
  void Stopping() { Set(Phase::kStopping, {}); }

  Phase phase() const {
    std::lock_guard lock(mutex_);
    return phase_;
  }
  std::string why() const {
    std::lock_guard lock(mutex_);
    return why_;
  }

 private:
  void Set(Phase phase, std::string why) {
    std::lock_guard lock(mutex_);
    phase_ = phase;
    why_ = std::move(why);
  }

  mutable std::mutex mutex_;  // guards phase_ and why_
  Phase phase_ = Phase::kServing;
  std::string why_;
};

}  // namespace veltra::ops
