/*
 * Stores parameter lists by procedure name together with the time each was stored. Find drops an
 * entry once it reaches the lifetime, and a lifetime of zero makes Find and Remember do nothing.
 */
#include "db/parameter_cache.h"

namespace veltra::db {

std::shared_ptr<const ParameterList> ParameterCache::Find(const std::string& procedure) {
  if (lifetime_ == SteadyClock::duration::zero()) return nullptr;
  std::lock_guard lock(mutex_);
  auto it = entries_.find(procedure);
  if (it == entries_.end()) return nullptr;
  // An expired entry is erased here, so the caller discovers the list again and stores it anew.
  if (SteadyClock::now() - it->second.discovered >= lifetime_) {
    entries_.erase(it);
    return nullptr;
  }
  return it->second.list;
}

void ParameterCache::Remember(const std::string& procedure,
                              std::shared_ptr<const ParameterList> list) {
  if (lifetime_ == SteadyClock::duration::zero()) return;
  std::lock_guard lock(mutex_);
  entries_[procedure] = {std::move(list), SteadyClock::now()};
}

void ParameterCache::Forget(const std::string& procedure) {
  std::lock_guard lock(mutex_);
  entries_.erase(procedure);
}

}  // namespace veltra::db
