// The environment variables tests read their settings from, and through which they name
// their database sessions (libpq takes PGAPPNAME and PGOPTIONS from this process's).
#pragma once

#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace veltra::testing {

// An environment variable's value; empty when it is not set.
inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Sets an environment variable of this process (libpq reads PGAPPNAME and PGOPTIONS from it);
// an empty value removes it, as it does on Windows.
inline void SetEnv(const char* name, const std::string& value) { SetEnvironment(name, value); }

}  // namespace veltra::testing
