/*
 * Passes each call to the inner database and tallies its duration, its count and whether it
 * failed.
 */
#include "ops/counting_database.h"

#include <chrono>

namespace veltra::ops {

db::CallResult CountingDatabase::Run(const db::Call& call) {
  // The destructor records even when Run throws; failed is then still true, so a thrown call
  // counts as a failure.
  struct Tally {
    DatabaseCounters& counters;
    const std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
    bool failed = true;  // until the call returns
    ~Tally() {
      counters.latency.Record(std::chrono::steady_clock::now() - began);
      if (failed) Count(counters.failures);
      Count(counters.calls);
    }
  } tally{counters_};
  db::CallResult result = inner_.Run(call);
  tally.failed = false;
  return result;
}

}  // namespace veltra::ops
