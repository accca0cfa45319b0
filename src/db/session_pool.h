// Database sessions for calls: connected on demand and, with a pool, kept between calls,
// reset before reuse and closed by a janitor thread once idle too long. Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/connection.h"
#include "db/dialect.h"
#include "db/odbc_handles.h"

namespace veltra::db {

struct Session {
  std::unique_ptr<OdbcConnection> connection;
  Dialect dialect = Dialect::kSqlServer;
  LongText long_text = LongText::kSizeZero;
  bool pooled = false;  // counts against the pool; handed back to it when still usable
  bool autocommit = true;
  // Nothing of a call is left in the session: it is new, was reset, or its last call reset
  // it on its way out (a PostgreSQL call that carries the reset, see CarriesReset).
  bool clean = true;
  std::chrono::steady_clock::time_point idle_since;

  // A call runs in a transaction of its own only where it needs one: every statement is
  // atomic by itself, and autocommit saves PostgreSQL the BEGIN and COMMIT round trips.
  void UseAutocommit(bool on) {
    if (autocommit == on) return;
    connection->SetAutocommit(on);
    autocommit = on;
  }
};

// The statements of a PostgreSQL session reset, to follow a call in the same round trip: what
// DISCARD ALL does, which cannot share a round trip with anything, without discarding cached
// plans (a plan holds nothing a call can see; a reused one saves the server planning the
// procedure's statements again on every call).
inline constexpr const char* kPostgresResetAfterCall =
    ";CLOSE ALL;SET SESSION AUTHORIZATION DEFAULT;RESET ALL;DEALLOCATE ALL;UNLISTEN *;"
    "SELECT pg_catalog.pg_advisory_unlock_all();DISCARD TEMP;DISCARD SEQUENCES";

class SessionPool {
 public:
  explicit SessionPool(const ConnectionSettings& settings);
  ~SessionPool();  // closes the idle sessions
  SessionPool(const SessionPool&) = delete;
  SessionPool& operator=(const SessionPool&) = delete;

  // A session ready for a call: a pooled one reset for it, or a new connection (beyond the
  // pool when every pooled session stays busy too long).
  Session Take();
  // A session that is no longer usable comes back without its connection.
  void GiveBack(Session session);
  // Closes every idle session (they went with a server that was lost).
  void DropIdle();
  // The driver as the connection string names it; empty before the first connection.
  std::string DriverName();
  // Pooled sessions out with a call and idle, now.
  PoolCounts Counts() const;

 private:
  using SteadyClock = std::chrono::steady_clock;
  Session ConnectPooled();
  Session Connect(bool pooled);
  void Reset(Session& s);
  void NoteSessions(const std::string& line);
  void Release();
  void CloseIdleSessions();

  const ConnectionSettings& settings_;
  // Calls run on many threads at once; the driver manager's environment-level functions
  // are not guaranteed to be safe for that, connection-level ones are.
  std::mutex env_mutex_;  // guards the use of env_ (allocating connections, listing drivers)
  OdbcEnvironment env_;
  std::string driver_;  // resolved on the first connection
  std::once_flag sessions_noted_;  // the log says once what the pool does with sessions
  // Declared after the environment: sessions are closed before it is freed.
  mutable std::mutex pool_mutex_;  // guards idle_, in_use_ and closing_
  std::condition_variable pool_changed_;  // a session was given back or released
  // The janitor waits on a condition of its own: a session given back must wake a caller
  // waiting for one, never the janitor in its place.
  std::condition_variable janitor_wake_;
  std::vector<Session> idle_;  // most recently used at the back
  std::size_t in_use_ = 0;     // pooled sessions out with a call
  bool closing_ = false;
  std::thread janitor_;
};

}  // namespace veltra::db
