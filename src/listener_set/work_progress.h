// How the handlers' work goes: the listener set wraps each handler to count its runs, and the
// daemon's watchdog reads the counts (daemon/service_notify.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "http/http.h"

namespace veltra {

// Counts the runs of the handlers it wraps: how many began and how many ended.
class WorkProgress {
 public:
  Handler Counted(Handler handler);
  std::uint64_t Finished() const { return finished_; }
  std::uint64_t UnderWay() const {
    const std::uint64_t finished = finished_;  // first, so that it never passes `started_`
    return started_ - finished;
  }

 private:
  std::atomic<std::uint64_t> started_{0};
  std::atomic<std::uint64_t> finished_{0};
};

}  // namespace veltra
