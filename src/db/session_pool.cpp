#include "db/session_pool.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "db/sql_server_constants.h"

namespace veltra::db {
namespace {

// Resets everything a call can leave in a PostgreSQL session: settings, temporary tables,
// prepared statements, cursors, advisory locks, notification channels, the session user
// and cached plans. One statement, one round trip before a pooled session that is not clean
// is reused; it also tells a connection the server has dropped from a live one before the
// procedure runs. The settings psqlODBC needs are the session's defaults (see
// BuildConnectionString), so they survive it.
constexpr const char* kPostgresReset = "DISCARD ALL";

// A clean PostgreSQL session idle for less than this is taken without a round trip. A server
// restart takes longer (pg_ctl alone waits 100 ms before it sees the new server ready), so a
// session that went with the old server is always probed; a link that broke otherwise within
// this time costs the one call that finds it broken, as it would while the call runs.
constexpr auto kTrustedIdle = std::chrono::milliseconds(100);

// One round trip before a pooled SQL Server session is reused: the driver knows a link is
// dead only after it failed (SQL_ATTR_CONNECTION_DEAD asks nobody), and the session reset
// the driver carries on the next request happens with it.
constexpr const char* kSqlServerProbe = "SELECT 1";

// How long a caller waits for a pooled session before it connects beyond the pool.
constexpr auto kPoolWait = std::chrono::seconds(5);

std::vector<std::string> RegisteredDrivers(const OdbcEnvironment& env) {
  std::vector<std::string> names;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  while (true) {
    SQLWCHAR name[512];
    SQLWCHAR attributes[2048];
    SQLSMALLINT name_length = 0, attributes_length = 0;
    SQLRETURN rc = SQLDriversW(env.get(), direction, name, 512, &name_length, attributes, 2048,
                               &attributes_length);
    if (!SQL_SUCCEEDED(rc)) break;
    names.push_back(FromSqlWide(name, std::min<SQLSMALLINT>(name_length, 511)));
    direction = SQL_FETCH_NEXT;
  }
  return names;
}

}  // namespace

SessionPool::SessionPool(const ConnectionSettings& settings) : settings_(settings) {
  if (settings_.pool_size > 0) janitor_ = std::thread([this] { CloseIdleSessions(); });
}

SessionPool::~SessionPool() {
  {
    std::lock_guard lock(pool_mutex_);
    closing_ = true;
  }
  janitor_wake_.notify_all();
  if (janitor_.joinable()) janitor_.join();
  idle_.clear();
}

// With a pool, the most recently used idle session is reset and taken; a session that fails
// its reset was dropped by the server, and so were probably its idle neighbours: they are
// all closed and the call connects afresh. Nothing of the procedure has run at that point,
// so this is safe.
Session SessionPool::Take() {
  if (settings_.pool_size == 0) return Connect(false);
  std::unique_lock lock(pool_mutex_);
  if (!pool_changed_.wait_for(lock, kPoolWait, [&] {
        return !idle_.empty() || in_use_ + idle_.size() < settings_.pool_size;
      })) {
    lock.unlock();
    return Connect(false);  // every pooled session is busy (a box may be open on one)
  }
  ++in_use_;
  if (idle_.empty()) {
    lock.unlock();
    return ConnectPooled();
  }
  Session s = std::move(idle_.back());
  idle_.pop_back();
  lock.unlock();
  try {
    Reset(s);
    return s;
  } catch (const std::exception&) {
    s.connection.reset();
    DropIdle();
    return ConnectPooled();
  }
}

void SessionPool::GiveBack(Session session) {
  if (!session.pooled) return;  // closed with `session`
  {
    std::lock_guard lock(pool_mutex_);
    --in_use_;
    if (session.connection && !closing_) {
      if (session.dialect == Dialect::kSqlServer) {
        session.connection->TrySetAttribute(sql_server::kResetConnection,
                                            sql_server::kResetConnectionYes);
      }
      session.idle_since = SteadyClock::now();
      idle_.push_back(std::move(session));
    }
  }
  pool_changed_.notify_one();
}

void SessionPool::DropIdle() {
  std::vector<Session> stale;
  {
    std::lock_guard lock(pool_mutex_);
    stale.swap(idle_);
  }
}

std::string SessionPool::DriverName() {
  std::lock_guard lock(env_mutex_);
  return driver_;
}

PoolCounts SessionPool::Counts() const {
  std::lock_guard lock(pool_mutex_);
  return {in_use_, idle_.size()};
}

Session SessionPool::ConnectPooled() {
  try {
    return Connect(true);
  } catch (...) {
    Release();
    throw;
  }
}

Session SessionPool::Connect(bool pooled) {
  Session s;
  s.pooled = pooled;
  std::string driver;
  {
    std::lock_guard lock(env_mutex_);
    s.connection = std::make_unique<OdbcConnection>(env_);
    if (driver_.empty()) {
      driver_ = ResolveDriver(settings_.provider, RegisteredDrivers(env_));
      if (settings_.log_service) {
        for (const auto& note : ConnectionNotes(driver_, settings_)) settings_.log_service(note);
      }
    }
    driver = driver_;
  }
  CheckSettingsForDriver(driver, settings_);
  if (settings_.login_timeout_seconds > 0) {
    s.connection->TrySetAttribute(SQL_ATTR_LOGIN_TIMEOUT, settings_.login_timeout_seconds);
  }
  s.connection->Connect(BuildConnectionString(driver, settings_));
  s.dialect = DialectFromDbmsName(s.connection->InfoText(SQL_DBMS_NAME));
  s.long_text = LongTextOfDriver(s.connection->InfoText(SQL_DRIVER_NAME));
  if (pooled && s.dialect == Dialect::kSqlServer) {
    if (s.connection->TrySetAttribute(sql_server::kResetConnection,
                                      sql_server::kResetConnectionYes)) {
      NoteSessions("Database sessions: up to " + std::to_string(settings_.pool_size) +
                   " kept open, each reset by the driver before its next call");
    } else {
      // Without a driver-side reset a reused session could show one call's temporary
      // tables and settings to the next: this driver gets a connection per call. (SQL
      // Server resets a session only at the driver's request, a flag of the request's packet
      // header; FreeTDS's ODBC driver offers no way to set it.)
      s.pooled = false;
      Release();
      NoteSessions("Database sessions: a new connection for every call (Pool_Size is not used): " +
                   driver + " cannot reset a kept session (SQL_COPT_SS_RESET_CONNECTION)");
    }
  }
  return s;
}

void SessionPool::NoteSessions(const std::string& line) {
  if (!settings_.log_service) return;
  std::call_once(sessions_noted_, [&] { settings_.log_service(line); });
}

void SessionPool::Reset(Session& s) {
  OdbcConnection& c = *s.connection;
  if (c.Dead()) throw std::runtime_error("connection lost");
  if (s.dialect == Dialect::kPostgreSql) {
    if (s.clean && SteadyClock::now() - s.idle_since < kTrustedIdle) return;
    s.UseAutocommit(true);
    c.Execute(kPostgresReset);
    s.clean = true;
  } else {
    c.Execute(kSqlServerProbe);
  }
}

void SessionPool::Release() {
  {
    std::lock_guard lock(pool_mutex_);
    --in_use_;
  }
  pool_changed_.notify_one();
}

// Closes sessions that stayed idle longer than the idle lifetime; they go oldest first.
void SessionPool::CloseIdleSessions() {
  const auto lifetime = std::chrono::seconds(settings_.pool_idle_seconds);
  const auto period = std::clamp<SteadyClock::duration>(lifetime / 4, std::chrono::milliseconds(100),
                                                        std::chrono::seconds(5));
  std::unique_lock lock(pool_mutex_);
  while (!closing_) {
    janitor_wake_.wait_for(lock, period, [&] { return closing_; });
    std::vector<Session> expired;
    const auto now = SteadyClock::now();
    auto keep = std::find_if(idle_.begin(), idle_.end(),
                             [&](const Session& s) { return now - s.idle_since < lifetime; });
    std::move(idle_.begin(), keep, std::back_inserter(expired));
    idle_.erase(idle_.begin(), keep);
    lock.unlock();
    expired.clear();  // disconnects outside the lock
    lock.lock();
  }
  std::vector<Session> all;
  all.swap(idle_);
  lock.unlock();
}

}  // namespace veltra::db
