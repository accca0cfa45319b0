// Parameter lists by procedure, kept for a while so that a call does not ask the server for
// them every time. Safe from any thread.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "db/procedure_parameters.h"

namespace veltra::db {

class ParameterCache {
 public:
  // Lists are kept `seconds`; 0 keeps none.
  explicit ParameterCache(unsigned seconds) : lifetime_(std::chrono::seconds(seconds)) {}

  // The list of `procedure` while it is fresh; null otherwise. Shared, never copied per call.
  std::shared_ptr<const ParameterList> Find(const std::string& procedure);
  void Remember(const std::string& procedure, std::shared_ptr<const ParameterList> list);
  void Forget(const std::string& procedure);

 private:
  using SteadyClock = std::chrono::steady_clock;
  struct Entry {
    std::shared_ptr<const ParameterList> list;
    SteadyClock::time_point discovered;
  };
  const SteadyClock::duration lifetime_;
  std::mutex mutex_;  // guards entries_
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace veltra::db
