// OdbcDatabase: the Database seam over ODBC. One call: get a connection, discover the
// procedure's parameters, bind, execute, fetch the first result set whole, read the outputs,
// give the connection back. Every handle is owned by an RAII type, so a failure in any step
// releases everything before the error reaches the caller.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <map>
#include <optional>
#include <thread>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "db/code_page.h"
#include "db/connection.h"
#include "db/dialect.h"
#include "db/odbc_handles.h"
#include "db/procedure_parameters.h"
#include "wire/text.h"

namespace veltra::db {
namespace {

std::string NormalName(std::string_view name) {
  std::string n(name);
  if (!n.empty() && n[0] == '@') n.erase(0, 1);
  for (char& c : n) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return n;
}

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

ColumnType GroupOf(SQLSMALLINT sql_type) {
  switch (sql_type) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR:
    case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
      return ColumnType::kText;
    case SQL_DECIMAL: case SQL_NUMERIC: case SQL_SMALLINT: case SQL_INTEGER: case SQL_REAL:
    case SQL_FLOAT: case SQL_DOUBLE: case SQL_TINYINT: case SQL_BIGINT:
      return ColumnType::kNumber;
    case SQL_BIT:
      return ColumnType::kBoolean;
    case SQL_TYPE_DATE: case SQL_DATE:
      return ColumnType::kDate;
    case SQL_TYPE_TIME: case SQL_TIME: case -154 /* SQL_SS_TIME2 */:
      return ColumnType::kTime;
    case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: case -155 /* SQL_SS_TIMESTAMPOFFSET */:
      return ColumnType::kDateTime;
    case SQL_GUID:
      return ColumnType::kGuid;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
      return ColumnType::kOther;  // bytes: the typed writer gives them as an empty string
    default:
      return ColumnType::kOther;
  }
}

bool IsFloating(SQLSMALLINT t) { return t == SQL_REAL || t == SQL_FLOAT || t == SQL_DOUBLE; }
bool IsBinary(SQLSMALLINT t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }

// Bytes as upper-case hexadecimal digits, the same from every driver (drivers differ in the
// case they use when asked for text).
std::optional<std::string> GetHex(const OdbcStatement& st, SQLUSMALLINT column) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  unsigned char chunk[4096];
  while (true) {
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(st.get(), column, SQL_C_BINARY, chunk, sizeof(chunk), &indicator);
    if (rc == SQL_NO_DATA) break;
    st.Check(rc, "Reading a value");
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    std::size_t bytes = indicator == SQL_NO_TOTAL || indicator > SQLLEN(sizeof(chunk))
                            ? sizeof(chunk)
                            : static_cast<std::size_t>(indicator);
    for (std::size_t i = 0; i < bytes; ++i) {
      hex += kDigits[chunk[i] >> 4];
      hex += kDigits[chunk[i] & 15];
    }
    if (rc == SQL_SUCCESS) break;
  }
  return hex;
}

// Fixed-point text without the trailing zeros of its fraction, as the number itself prints.
std::string TrimFraction(std::string text) {
  if (text.find('.') == std::string::npos || text.find_first_of("eE") != std::string::npos)
    return text;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (text.empty() || text == "-") text = "0";
  return text;
}

// Fifteen significant digits, exponent written as E<n>.
std::string FormatFloat(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.15G", value);
  std::string text = buffer;
  if (auto e = text.find('E'); e != std::string::npos) {
    std::string mantissa = text.substr(0, e), exponent = text.substr(e + 1);
    bool negative = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    text = mantissa + "E" + (negative ? "-" : "") + exponent;
  }
  return text;
}

Cell GetCell(const OdbcStatement& st, SQLUSMALLINT column, SQLSMALLINT sql_type) {
  SQLLEN indicator = 0;
  switch (GroupOf(sql_type)) {
    case ColumnType::kNumber: {
      if (IsFloating(sql_type)) {
        double value = 0;
        st.Check(SQLGetData(st.get(), column, SQL_C_DOUBLE, &value, 0, &indicator), "Reading a value");
        if (indicator == SQL_NULL_DATA) return std::nullopt;
        return FormatFloat(value);
      }
      auto text = GetText(st, column);
      if (!text) return std::nullopt;
      return TrimFraction(Trim(*text));
    }
    case ColumnType::kBoolean: {
      unsigned char bit = 0;
      st.Check(SQLGetData(st.get(), column, SQL_C_BIT, &bit, 0, &indicator), "Reading a value");
      if (indicator == SQL_NULL_DATA) return std::nullopt;
      return std::string(BoolText(bit != 0));
    }
    case ColumnType::kDate: {
      SQL_DATE_STRUCT d{};
      st.Check(SQLGetData(st.get(), column, SQL_C_TYPE_DATE, &d, 0, &indicator), "Reading a value");
      if (indicator == SQL_NULL_DATA) return std::nullopt;
      LocalDateTime t;
      t.year = d.year; t.month = d.month; t.day = d.day;
      return FormatShortDate(t);
    }
    case ColumnType::kTime: {
      SQL_TIME_STRUCT d{};
      st.Check(SQLGetData(st.get(), column, SQL_C_TYPE_TIME, &d, 0, &indicator), "Reading a value");
      if (indicator == SQL_NULL_DATA) return std::nullopt;
      LocalDateTime t;
      t.hour = d.hour; t.minute = d.minute; t.second = d.second;
      return FormatLongTime(t);
    }
    case ColumnType::kDateTime: {
      SQL_TIMESTAMP_STRUCT d{};
      st.Check(SQLGetData(st.get(), column, SQL_C_TYPE_TIMESTAMP, &d, 0, &indicator),
               "Reading a value");
      if (indicator == SQL_NULL_DATA) return std::nullopt;
      LocalDateTime t;
      t.year = d.year; t.month = d.month; t.day = d.day;
      t.hour = d.hour; t.minute = d.minute; t.second = d.second;
      t.millisecond = static_cast<int>(d.fraction / 1000000);
      return FormatDateTime(t);
    }
    case ColumnType::kGuid: {
      // SQL Server and PostgreSQL write GUIDs in upper case, FreeTDS in lower case; some
      // drivers add braces.
      auto text = GetText(st, column);
      if (!text) return std::nullopt;
      std::string guid;
      for (char c : *text) {
        if (c == '{' || c == '}') continue;
        guid += (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
      }
      return guid;
    }
    default:
      if (IsBinary(sql_type)) return GetHex(st, column);
      return GetText(st, column);
  }
}

std::unique_ptr<MemoryRowSet> FetchAll(const OdbcStatement& st, SQLSMALLINT column_count) {
  std::vector<Column> columns;
  std::vector<SQLSMALLINT> types;
  for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(column_count); ++c) {
    SQLWCHAR name[512];
    SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    st.Check(SQLDescribeColW(st.get(), c, name, 512, &name_length, &type, &size, &digits, &nullable),
             "Describing a column");
    columns.push_back({FromSqlWide(name, std::min<SQLSMALLINT>(name_length, 511)), GroupOf(type)});
    types.push_back(type);
  }
  auto rows = std::make_unique<MemoryRowSet>(columns);
  while (true) {
    SQLRETURN rc = SQLFetch(st.get());
    if (rc == SQL_NO_DATA) break;
    st.Check(rc, "Fetching a row");
    std::vector<Cell> row;
    row.reserve(types.size());
    for (SQLUSMALLINT c = 1; c <= types.size(); ++c) row.push_back(GetCell(st, c, types[c - 1]));
    rows->AddRow(std::move(row));
  }
  rows->First();
  return rows;
}

// One parameter marker and the buffers bound to it; they must stay put until the outputs
// are read, so slots live in a vector sized once.
struct Slot {
  Parameter parameter;
  const Binding* input = nullptr;
  bool output = false;
  std::basic_string<SQLWCHAR> wide{};
  std::vector<SQLWCHAR> out{};
  SQLLEN indicator = 0;
};

constexpr std::size_t kOutputUnits = 8000;
// Outputs of the unlimited SQL Server types (nvarchar(max), varchar(max)) come back whole up
// to this many characters; a longer one is an error, never a cut value.
constexpr std::size_t kLongOutputUnits = 1u << 20;

// The unlimited types: reported with column size 0 (SQL_SS_LENGTH_UNLIMITED) or as long types.
bool IsUnlimitedText(const Parameter& p) {
  switch (p.sql_type) {
    case SQL_LONGVARCHAR: case SQL_WLONGVARCHAR: return true;
    case SQL_VARCHAR: case SQL_WVARCHAR: return p.size == 0 || p.size > 8000;
    default: return false;
  }
}

// Whether a call that failed with `e` before the procedure ran may run again on a fresh
// connection: the link failed (a server restart, a dropped idle session), or the login timed
// out while connecting.
bool LinkFailure(const std::exception& e, bool connecting) {
  const auto* odbc = dynamic_cast<const OdbcError*>(&e);
  if (!odbc) return false;
  for (const char* state : {"08S01", "08001", "08003", "08007", "57P01"}) {
    if (odbc->HasState(state)) return true;
  }
  return odbc->ConnectionLost() || (connecting && odbc->HasState("HYT00"));
}

// SQL Server's answers to a call whose parameter list no longer matches the procedure: too
// many arguments (8144), a parameter not supplied (201), arguments for a procedure without
// parameters (8146), and the driver's count and descriptor errors. The server refuses the
// call before any statement of the procedure runs.
bool StaleParameterList(const OdbcError& e) {
  return e.HasNative(8144) || e.HasNative(201) || e.HasNative(8146) || e.HasState("07002") ||
         e.HasState("07009");
}

// Resets everything a call can leave in a PostgreSQL session: settings, temporary tables,
// prepared statements, cursors, advisory locks, notification channels, the session user
// and cached plans. One statement, one round trip before each pooled call; it also tells a
// connection the server has dropped from a live one before the procedure runs. The
// settings psqlODBC needs are the session's defaults (see BuildConnectionString), so they
// survive it.
constexpr const char* kPostgresReset = "DISCARD ALL";

// Ends a transaction a failed SQL Server call left open, so that its locks are not held while
// the session waits in the pool. In autocommit mode the driver's own rollback does nothing.
constexpr const char* kSqlServerRollback = "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION";
// One round trip before a pooled SQL Server session is reused: the driver knows a link is
// dead only after it failed (SQL_ATTR_CONNECTION_DEAD asks nobody), and the session reset
// the driver carries on the next request happens with it.
constexpr const char* kSqlServerProbe = "SELECT 1";

// The Microsoft drivers reset the server session with the next request once this is set.
constexpr SQLINTEGER kSqlServerResetConnection = 1204;  // SQL_COPT_SS_RESET_CONNECTION
constexpr SQLULEN kSqlServerResetYes = 1;               // SQL_RESET_CONNECTION_YES

// How long a caller waits for a pooled session before it connects beyond the pool.
constexpr auto kPoolWait = std::chrono::seconds(5);

class OdbcDatabase : public Database {
 public:
  explicit OdbcDatabase(const ConnectionSettings& settings) : settings_(settings) {
    if (settings_.pool_size > 0) janitor_ = std::thread([this] { CloseIdleSessions(); });
  }
  ~OdbcDatabase() override {
    {
      std::lock_guard lock(pool_mutex_);
      closing_ = true;
    }
    janitor_wake_.notify_all();
    if (janitor_.joinable()) janitor_.join();
    idle_.clear();
  }

  CallResult Run(const Call& call) override {
    Progress progress;
    try {
      return RunOnce(call, progress);
    } catch (const std::exception& e) {
      if (progress.stage == Stage::kExecuting || !LinkFailure(e, progress.stage == Stage::kConnecting)) {
        LogDiagnostics(call, e);
        throw;
      }
    }
    // Nothing of the call reached the procedure: once more, on a new connection. The idle
    // sessions went with the same link or server, so they are closed first.
    DropIdleSessions();
    try {
      return RunOnce(call, progress);
    } catch (const std::exception& e) {
      LogDiagnostics(call, e);
      throw;
    }
  }

  ProcedureShape Describe(const std::string& procedure) override {
    Session session = Acquire();
    ProcedureShape shape;
    try {
      ParameterList list = DiscoverParameters(*session.connection, session.dialect, procedure);
      shape.found = true;
      shape.declared = static_cast<int>(list.declared.size());
      for (int i = 0; i < shape.declared; ++i) {
        const Parameter& p = list.declared[i];
        shape.names.push_back(p.name);
        if (p.kind == SQL_PARAM_OUTPUT || p.kind == SQL_PARAM_INPUT_OUTPUT) shape.outputs.push_back(i + 1);
      }
    } catch (const ProcedureNotFound&) {
      shape.found = false;
    } catch (...) {
      session.connection.reset();
      GiveBack(std::move(session));
      throw;
    }
    GiveBack(std::move(session));
    return shape;
  }

 private:
  enum class Stage { kConnecting, kPreparing, kExecuting };
  struct Progress {
    Stage stage = Stage::kConnecting;
    bool after_connect_ran = false;  // the "Show Response" box is shown once, not per attempt
  };

  CallResult RunOnce(const Call& call, Progress& progress) {
    progress.stage = Stage::kConnecting;
    Session session = Acquire();
    progress.stage = Stage::kPreparing;
    CallResult result;
    try {
      if (call.after_connect && !progress.after_connect_ran) {
        progress.after_connect_ran = true;
        call.after_connect();
      }
      bool executing = false;
      try {
        result = RunOn(session, call, executing);
      } catch (...) {
        if (executing) progress.stage = Stage::kExecuting;
        throw;
      }
      if (!session.autocommit) session.connection->Commit();
    } catch (const std::exception& e) {
      // A session goes back to the pool only when the driver still trusts it: using a
      // connection after the driver saw its link fail can bring psqlODBC down.
      const auto* odbc = dynamic_cast<const OdbcError*>(&e);
      bool usable = !(odbc && odbc->ConnectionLost()) && !session.connection->Dead();
      if (usable && !session.autocommit) usable = session.connection->Rollback();
      if (usable && session.pooled && session.dialect == Dialect::kSqlServer) {
        try {
          session.connection->Execute(kSqlServerRollback);
        } catch (const std::exception&) {
          usable = false;
        }
      }
      if (!usable) session.connection.reset();
      GiveBack(std::move(session));
      throw;
    } catch (...) {
      session.connection.reset();  // nothing is known of its state
      GiveBack(std::move(session));
      throw;
    }
    GiveBack(std::move(session));
    return result;
  }

  // Every diagnostic record of a failed call, for the operator.
  void LogDiagnostics(const Call& call, const std::exception& e) {
    if (!settings_.log_service) return;
    const auto* error = dynamic_cast<const DatabaseError*>(&e);
    if (!error) return;
    const std::string what = call.is_query ? std::string("the query") : call.procedure;
    for (const auto& line : error->diagnostics()) settings_.log_service(what + " failed: " + line);
  }

  void DropIdleSessions() {
    std::vector<Session> stale;
    {
      std::lock_guard lock(pool_mutex_);
      stale.swap(idle_);
    }
  }

  using SteadyClock = std::chrono::steady_clock;

  struct Session {
    std::unique_ptr<OdbcConnection> connection;
    Dialect dialect = Dialect::kSqlServer;
    bool pooled = false;  // counts against the pool; handed back to it when still usable
    bool autocommit = true;
    SteadyClock::time_point idle_since;

    // A call runs in a transaction of its own only where it needs one: every statement is
    // atomic by itself, and autocommit saves PostgreSQL the BEGIN and COMMIT round trips.
    void UseAutocommit(bool on) {
      if (autocommit == on) return;
      connection->SetAutocommit(on);
      autocommit = on;
    }
  };

  // The one place where a call gets its connection. With a pool, the most recently used
  // idle session is reset and taken; a session that fails its reset was dropped by the
  // server, and so were probably its idle neighbours: they are all closed and the call
  // connects afresh. Nothing of the procedure has run at that point, so this is safe.
  Session Acquire() {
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
      std::vector<Session> stale;
      {
        std::lock_guard relock(pool_mutex_);
        stale.swap(idle_);
      }
      return ConnectPooled();
    }
  }

  Session ConnectPooled() {
    try {
      return Connect(true);
    } catch (...) {
      Release();
      throw;
    }
  }

  Session Connect(bool pooled) {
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
    s.connection->Connect(BuildConnectionString(driver, settings_));
    s.dialect = DialectFromDbmsName(s.connection->InfoText(SQL_DBMS_NAME));
    if (pooled && s.dialect == Dialect::kSqlServer &&
        !s.connection->TrySetAttribute(kSqlServerResetConnection, kSqlServerResetYes)) {
      // Without a driver-side reset a reused session could show one call's temporary
      // tables and settings to the next: this driver gets a connection per call.
      s.pooled = false;
      Release();
    }
    return s;
  }

  void Reset(Session& s) {
    OdbcConnection& c = *s.connection;
    if (c.Dead()) throw std::runtime_error("connection lost");
    if (s.dialect == Dialect::kPostgreSql) {
      s.UseAutocommit(true);
      c.Execute(kPostgresReset);
    } else {
      c.Execute(kSqlServerProbe);
    }
  }

  // A session that is no longer usable arrives here without its connection.
  void GiveBack(Session session) {
    if (!session.pooled) return;  // closed with `session`
    std::unique_ptr<OdbcConnection> surplus;
    {
      std::lock_guard lock(pool_mutex_);
      --in_use_;
      if (session.connection && !closing_) {
        if (session.dialect == Dialect::kSqlServer) {
          session.connection->TrySetAttribute(kSqlServerResetConnection, kSqlServerResetYes);
        }
        session.idle_since = SteadyClock::now();
        idle_.push_back(std::move(session));
      }
    }
    pool_changed_.notify_one();
  }

  void Release() {
    {
      std::lock_guard lock(pool_mutex_);
      --in_use_;
    }
    pool_changed_.notify_one();
  }

  // Closes sessions that stayed idle longer than the idle lifetime; they go oldest first.
  void CloseIdleSessions() {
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

  // Parameter lists by procedure, kept for proc_cache_seconds.
  std::optional<ParameterList> CachedParameters(const std::string& procedure) {
    if (settings_.proc_cache_seconds == 0) return std::nullopt;
    std::lock_guard lock(cache_mutex_);
    auto it = cache_.find(procedure);
    if (it == cache_.end()) return std::nullopt;
    if (SteadyClock::now() - it->second.discovered >=
        std::chrono::seconds(settings_.proc_cache_seconds)) {
      cache_.erase(it);
      return std::nullopt;
    }
    return it->second.list;
  }
  void RememberParameters(const std::string& procedure, const ParameterList& list) {
    if (settings_.proc_cache_seconds == 0) return;
    std::lock_guard lock(cache_mutex_);
    cache_[procedure] = {list, SteadyClock::now()};
  }
  void ForgetParameters(const std::string& procedure) {
    std::lock_guard lock(cache_mutex_);
    cache_.erase(procedure);
  }

  // `executing` turns true once the procedure itself has been sent to the server.
  CallResult RunOn(Session& session, const Call& call, bool& executing) {
    OdbcConnection& connection = *session.connection;
    if (call.is_query) {
      // Query text may return refcursors too: it always gets its transaction.
      session.UseAutocommit(session.dialect != Dialect::kPostgreSql);
      OdbcStatement st(connection);
      auto text = ToSqlWide(call.procedure);
      executing = true;
      st.Check(SQLExecDirectW(st.get(), text.data(), static_cast<SQLINTEGER>(text.size())),
               "Running the query", true);
      CallResult result;
      result.rows = FirstResultSet(st);
      if (!result.rows && call.mode == RunMode::kOpen) throw std::runtime_error(kNoResultSet);
      result.outputs.resize(call.outputs.size());
      return result;
    }

    if (auto cached = CachedParameters(call.procedure)) {
      try {
        return RunWith(session, call, *cached, executing);
      } catch (const std::exception& e) {
        // The procedure may have changed since its parameters were read. An unresolved
        // function is reported by PostgreSQL before anything of it is kept (the call's
        // transaction is rolled back), so that one call is tried once more, discovered
        // afresh; any other failure after the call was sent stands.
        ForgetParameters(call.procedure);
        const auto* odbc = dynamic_cast<const OdbcError*>(&e);
        const bool unresolved =
            odbc && (session.dialect == Dialect::kPostgreSql ? odbc->sqlstate() == "42883"
                                                             : StaleParameterList(*odbc));
        if (executing && !(unresolved && (session.autocommit || session.connection->Rollback()))) {
          throw;
        }
      }
    }
    executing = false;
    ParameterList list = DiscoverParameters(connection, session.dialect, call.procedure);
    RememberParameters(call.procedure, list);
    return RunWith(session, call, list, executing);
  }

  // `executing` turns true once the call has been sent to the server.
  CallResult RunWith(Session& session, const Call& call, const ParameterList& list,
                     bool& executing) {
    OdbcConnection& connection = *session.connection;
    std::vector<Slot> slots;
    slots.reserve(list.declared.size() + 1);
    bool with_return = list.return_value.has_value();
    if (with_return) slots.push_back(Slot{.parameter = *list.return_value});
    for (const auto& p : list.declared) slots.push_back(Slot{.parameter = p});
    auto slot_at = [&](int position) -> Slot& { return slots[position - (with_return ? 0 : 1)]; };
    int declared = static_cast<int>(list.declared.size());

    for (const auto& b : call.inputs) {
      if (b.position > 0) {
        if (b.position > declared) {
          throw std::runtime_error("Procedure " + call.procedure + " declares " +
                                   std::to_string(declared) + " parameters; position " +
                                   std::to_string(b.position) + " cannot be bound");
        }
        slot_at(b.position).input = &b;
        continue;
      }
      std::string wanted = NormalName(b.name);
      auto it = std::find_if(slots.begin(), slots.end(), [&](const Slot& s) {
        return s.parameter.kind != SQL_RETURN_VALUE && NormalName(s.parameter.name) == wanted;
      });
      if (it == slots.end()) throw std::runtime_error("Parameter '" + b.name + "' not found");
      it->input = &b;
    }
    for (int position : call.outputs) {
      if (position == 0 && with_return) {
        slots[0].output = true;
      } else if (position >= 1 && position <= declared) {
        slot_at(position).output = true;
      } else {
        throw std::runtime_error("Procedure " + call.procedure + " has no parameter at position " +
                                 std::to_string(position));
      }
    }

    OdbcStatement st(connection);
    session.UseAutocommit(!list.in_transaction);
    SQLUSMALLINT marker = 0;
    for (auto& slot : slots) Bind(st, ++marker, slot, session.dialect);
    auto text = ToSqlWide(CallText(session.dialect, call.procedure, declared, with_return));
    executing = true;
    st.Check(SQLExecDirectW(st.get(), text.data(), static_cast<SQLINTEGER>(text.size())),
             "Running " + call.procedure, true);

    CallResult result;
    result.rows = FirstResultSet(st);
    if (!result.rows && call.mode == RunMode::kOpen) throw std::runtime_error(kNoResultSet);
    for (int position : call.outputs) {
      const Slot& s = position == 0 ? slots[0] : slot_at(position);
      if (s.indicator == SQL_NULL_DATA) {
        result.outputs.push_back(std::nullopt);
      } else {
        std::size_t units = s.indicator < 0 ? 0 : static_cast<std::size_t>(s.indicator) / sizeof(SQLWCHAR);
        const std::size_t capacity = s.out.size() - 1;
        if (units > capacity || s.indicator == SQL_NO_TOTAL) {
          throw std::runtime_error("Output parameter " + std::to_string(position) + " of " +
                                   call.procedure + " is longer than " +
                                   std::to_string(capacity) + " characters");
        }
        result.outputs.push_back(FromSqlWide(s.out.data(), units));
      }
    }
    return result;
  }

  void Bind(const OdbcStatement& st, SQLUSMALLINT marker, Slot& slot, Dialect dialect) {
    const Parameter& p = slot.parameter;
    bool is_output = p.kind == SQL_RETURN_VALUE || p.kind == SQL_PARAM_OUTPUT ||
                     p.kind == SQL_PARAM_INPUT_OUTPUT || slot.output;
    SQLSMALLINT io = SQL_PARAM_INPUT;
    if (p.kind == SQL_RETURN_VALUE || p.kind == SQL_PARAM_OUTPUT) io = SQL_PARAM_OUTPUT;
    else if (is_output) io = SQL_PARAM_INPUT_OUTPUT;

    if (slot.input) {
      std::string value = slot.input->value;
      // Document content: what survives the code page, sent as wide characters. Bytes of
      // the code page bound as an 8-bit string would be read by the driver in the client's
      // encoding (FreeTDS's ClientCharset, the locale of the Microsoft driver on Linux);
      // the server converts the wide text into the 8-bit column's own code page.
      if (slot.input->ansi) value = ThroughCodePage(value, settings_.ansi_code_page);
      slot.wide = ToSqlWide(value);
      slot.indicator = static_cast<SQLLEN>(slot.wide.size() * sizeof(SQLWCHAR));
    } else {
      slot.indicator = SQL_NULL_DATA;
    }
    SQLPOINTER buffer = slot.wide.data();
    SQLLEN buffer_bytes = static_cast<SQLLEN>(slot.wide.size() * sizeof(SQLWCHAR));
    const bool unlimited = dialect == Dialect::kSqlServer && IsUnlimitedText(p);
    if (io != SQL_PARAM_INPUT) {
      const std::size_t units = unlimited ? kLongOutputUnits : kOutputUnits;
      slot.out.assign(units + 1, 0);
      std::copy(slot.wide.begin(), slot.wide.begin() + std::min(slot.wide.size(), units),
                slot.out.begin());
      buffer = slot.out.data();
      buffer_bytes = static_cast<SQLLEN>(slot.out.size() * sizeof(SQLWCHAR));
      if (io == SQL_PARAM_OUTPUT) slot.indicator = 0;
    }
    // Values go as text; the server converts them to the declared types. psqlODBC sends
    // text of any SQL type unchanged, so the declared type keeps PostgreSQL's function
    // resolution exact; SQL Server converts a Unicode string implicitly.
    SQLSMALLINT sql_type = SQL_WVARCHAR;
    SQLULEN size = std::max<SQLULEN>(slot.wide.size(), 1);
    SQLSMALLINT digits = 0;
    if (dialect == Dialect::kPostgreSql) {
      sql_type = p.sql_type;
      digits = p.digits;
      if (GroupOf(sql_type) != ColumnType::kText || p.size > size) size = std::max<SQLULEN>(p.size, size);
    } else if (io != SQL_PARAM_INPUT) {
      // Outputs are converted from the declared type into the text buffer by the driver.
      // The unlimited types are bound as such (size 0): a size would cut the value there.
      sql_type = p.sql_type;
      digits = p.digits;
      size = unlimited ? 0 : p.size > 0 ? p.size : kOutputUnits / 2;
    } else if (size > 4000) {
      sql_type = SQL_WLONGVARCHAR;
    }
    st.Check(SQLBindParameter(st.get(), marker, io, SQL_C_WCHAR, sql_type, size, digits, buffer,
                              buffer_bytes, &slot.indicator),
             "Binding a parameter");
  }

  // The first result set that has columns; the rest are read past so that SQL Server
  // delivers output parameters and reports errors raised after the first result set.
  static std::unique_ptr<RowSet> FirstResultSet(const OdbcStatement& st) {
    std::unique_ptr<RowSet> rows;
    while (true) {
      SQLSMALLINT columns = 0;
      st.Check(SQLNumResultCols(st.get(), &columns), "Reading the result");
      if (columns > 0 && !rows) rows = FetchAll(st, columns);
      SQLRETURN rc = SQLMoreResults(st.get());
      if (rc == SQL_NO_DATA) break;
      st.Check(rc, "Reading the result");
    }
    return rows;
  }

  static constexpr const char* kNoResultSet = "The call returned no result set";

  const ConnectionSettings settings_;
  // Calls run on many threads at once; the driver manager's environment-level functions
  // are not guaranteed to be safe for that, connection-level ones are.
  std::mutex env_mutex_;  // guards the use of env_ (allocating connections, listing drivers)
  OdbcEnvironment env_;
  std::string driver_;  // resolved on the first connection
  // Declared after the environment: sessions are closed before it is freed.
  std::mutex pool_mutex_;  // guards idle_, in_use_ and closing_
  std::condition_variable pool_changed_;  // a session was given back or released
  // The janitor waits on a condition of its own: a session given back must wake a caller
  // waiting for one, never the janitor in its place.
  std::condition_variable janitor_wake_;
  std::vector<Session> idle_;  // most recently used at the back
  std::size_t in_use_ = 0;     // pooled sessions out with a call
  bool closing_ = false;
  std::thread janitor_;

  struct CachedList {
    ParameterList list;
    SteadyClock::time_point discovered;
  };
  std::mutex cache_mutex_;
  std::map<std::string, CachedList> cache_;

};

}  // namespace

std::unique_ptr<Database> MakeOdbcDatabase(const ConnectionSettings& settings) {
  return std::make_unique<OdbcDatabase>(settings);
}

}  // namespace veltra::db
