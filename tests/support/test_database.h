// The private PostgreSQL cluster that scripts/test starts for the integration tests, as its
// VELTRA_TEST_PG_* variables name it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "db/connection.h"
#include "tests/support/environment.h"

namespace veltra::testing {

// Every VELTRA_TEST_PG_* variable is set; otherwise the failure names the first one missing.
inline ::testing::AssertionResult TestDatabaseIsSet() {
  for (const char* v : {"VELTRA_TEST_PG_HOST", "VELTRA_TEST_PG_PORT", "VELTRA_TEST_PG_USER",
                        "VELTRA_TEST_PG_PASSWORD", "VELTRA_TEST_PG_DB"}) {
    if (Env(v).empty()) {
      return ::testing::AssertionFailure()
             << v << " is not set: run these tests through scripts/test";
    }
  }
  return ::testing::AssertionSuccess();
}

// A connection to the test database (through the PostgreSQL driver, no pool); `server` is
// "host,port", as DataBase_Server writes it.
inline db::ConnectionSettings TestDatabaseSettings() {
  db::ConnectionSettings s;
  s.provider = "PostgreSQL";
  s.server = Env("VELTRA_TEST_PG_HOST") + "," + Env("VELTRA_TEST_PG_PORT");
  s.database = Env("VELTRA_TEST_PG_DB");
  s.user = Env("VELTRA_TEST_PG_USER");
  s.password = Env("VELTRA_TEST_PG_PASSWORD");
  return s;
}

}  // namespace veltra::testing
