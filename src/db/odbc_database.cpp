// OdbcDatabase: the Database seam over ODBC. One call: take a session, run the call on it
// (its parameters known, bound, executed, its first result set fetched whole, its outputs
// read), give the session back. Every handle is owned by an RAII type, so a failure in any
// step releases everything before the error reaches the caller.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <string_view>

#include "base/text.h"
#include "db/call_binding.h"
#include "db/call_timer.h"
#include "db/cell_text.h"
#include "db/connection.h"
#include "db/parameter_cache.h"
#include "db/session_pool.h"

namespace veltra::db {
namespace {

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

// A procedure's name as SQL Server reports it in an error: without owner, brackets and
// group number, in lower case: [dbo].[Users_Login];1 is users_login.
std::string BareProcedureName(std::string_view name) {
  if (auto semicolon = name.rfind(';'); semicolon != std::string_view::npos &&
      semicolon + 1 < name.size() &&
      name.find_first_not_of("0123456789", semicolon + 1) == std::string_view::npos) {
    name = name.substr(0, semicolon);
  }
  if (auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  return AsciiLower(name);
}

// Whether SQL Server refused the call of `procedure` itself, before its first statement ran,
// because the parameter list it was called with no longer matches it: too many arguments
// (8144), a parameter not supplied (201), arguments for a procedure without parameters
// (8146), each in a record that names the called procedure at line 0; or the driver's own
// count and descriptor errors (07002, 07009), raised before anything is sent. The same numbers
// raised while the procedure runs (by a procedure it calls, which the record names instead)
// mean that it has already done its work: such a call is never run again. A driver that does
// not report the procedure and line (FreeTDS) never has its call run again either.
bool RefusedBeforeItRan(const OdbcError& e, const std::string& procedure) {
  for (const DiagnosticRecord& r : e.records()) {
    if (r.native == 0 && (r.sqlstate == "07002" || r.sqlstate == "07009")) return true;
    if ((r.native == 8144 || r.native == 201 || r.native == 8146) && r.line == 0u &&
        r.procedure && BareProcedureName(*r.procedure) == BareProcedureName(procedure)) {
      return true;
    }
  }
  return false;
}

// Ends a transaction a failed SQL Server call left open, so that its locks are not held while
// the session waits in the pool. In autocommit mode the driver's own rollback does nothing.
constexpr const char* kSqlServerRollback = "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION";

// Whether a call carries the reset of its pooled PostgreSQL session after it, in the same
// round trip, so that the session goes back clean. Only a call without parameter markers: with
// further statements in the text, psqlODBC writes the arguments into it as literals instead of
// sending them typed, and a function's outputs are read back from a single statement. A call
// that needs a transaction of its own keeps autocommit's one statement too.
bool CarriesReset(const Session& session, const Call& call, const ParameterList& list) {
  return session.pooled && session.dialect == Dialect::kPostgreSql && !list.in_transaction &&
         !list.return_value && list.declared.empty() && call.outputs.empty();
}

// Procedures described over the one session it holds; the session goes back to its pool
// with it.
class OdbcCatalog : public ProcedureCatalog {
 public:
  OdbcCatalog(SessionPool& pool, Session session) : pool_(pool), session_(std::move(session)) {}
  ~OdbcCatalog() override { pool_.GiveBack(std::move(session_)); }
  OdbcCatalog(const OdbcCatalog&) = delete;
  OdbcCatalog& operator=(const OdbcCatalog&) = delete;

  ProcedureShape Describe(const std::string& procedure) override {
    if (!session_.connection) {
      throw ConnectionFailure("The connection to the database was lost", {});
    }
    ProcedureShape shape;
    try {
      ParameterList list = DiscoverParameters(*session_.connection, session_.dialect, procedure);
      shape.found = true;
      shape.declared = static_cast<int>(list.declared.size());
      for (int i = 0; i < shape.declared; ++i) {
        const Parameter& p = list.declared[i];
        shape.names.push_back(p.name);
        if (p.kind == SQL_PARAM_OUTPUT || p.kind == SQL_PARAM_INPUT_OUTPUT) {
          shape.outputs.push_back(i + 1);
        }
      }
    } catch (const ProcedureNotFound&) {
      shape.found = false;
    } catch (const OdbcError& e) {
      if (!e.ConnectionLost() && !session_.connection->Dead()) throw;
      session_.connection.reset();
      throw ConnectionFailure(e.what(), e.diagnostics());
    }
    return shape;
  }

  std::string Driver() override {
    if (!session_.connection) return {};
    std::string text = pool_.DriverName();
    try {
      text += " (" + session_.connection->InfoText(SQL_DRIVER_NAME) + " " +
              session_.connection->InfoText(SQL_DRIVER_VER) + ")";
    } catch (const std::exception&) {
      // The name alone.
    }
    return text;
  }

 private:
  SessionPool& pool_;
  Session session_;
};

class OdbcDatabase : public Database {
 public:
  explicit OdbcDatabase(const ConnectionSettings& settings)
      : settings_(settings), pool_(settings_), parameters_(settings_.proc_cache_seconds) {}

  // A call that fails before its procedure was sent, because the link or the server is
  // gone, runs again on a new connection: at once, and then, while the server stays away (a
  // restart, a failover), after a pause that grows to a second, until reconnect_seconds
  // have passed. The idle sessions went with the same link or server, so they are closed
  // first. A call whose procedure was sent is never run again: it may have written.
  CallResult Run(const Call& call) override {
    Progress progress;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(settings_.reconnect_seconds);
    auto pause = std::chrono::milliseconds(50);
    for (int attempt = 0;; ++attempt) {
      const auto tried_at = std::chrono::steady_clock::now();
      try {
        CallResult result = RunOnce(call, progress);
        if (down_.load()) reached_at_.store(std::chrono::steady_clock::now());  // before it is said
        if (down_.load() && down_.exchange(false)) Note("The database can be reached again");
        return result;
      } catch (const std::exception& e) {
        if (progress.stage == Stage::kExecuting ||
            !LinkFailure(e, progress.stage == Stage::kConnecting)) {
          LogDiagnostics(call, e);
          throw;
        }
        pool_.DropIdle();
        if (attempt == 0) continue;
        if (std::chrono::steady_clock::now() + pause > deadline) {
          LogDiagnostics(call, e);
          throw;
        }
        if (tried_at > reached_at_.load() && !down_.exchange(true)) {
          Note("The database cannot be reached (" + std::string(e.what()) + "); calls wait up to " +
               std::to_string(settings_.reconnect_seconds) + " s for it");
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::milliseconds>(pause * 2, std::chrono::seconds(1));
      }
    }
  }

  std::unique_ptr<ProcedureCatalog> OpenCatalog() override {
    // One session for every description: one login, and no second attempt when it fails.
    return std::make_unique<OdbcCatalog>(pool_, pool_.Take());
  }

  PoolCounts Sessions() const override { return pool_.Counts(); }

 private:
  enum class Stage { kConnecting, kPreparing, kExecuting };
  struct Progress {
    Stage stage = Stage::kConnecting;
    bool after_connect_ran = false;  // the "Show Response" box is shown once, not per attempt
  };

  CallResult RunOnce(const Call& call, Progress& progress) {
    progress.stage = Stage::kConnecting;
    Session session = pool_.Take();
    progress.stage = Stage::kPreparing;
    CallResult result;
    try {
      // The call's whole time, from its first statement to its last row, ends before the
      // session goes back (a session that ran out of time is closed, below).
      const CallTimer::Guard limit = timer_.Arm(
          *session.connection, std::chrono::seconds(settings_.query_timeout_seconds));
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
      // Nor a session whose call ran out of time: what the cancel left of it is unknown.
      bool usable = !(odbc && odbc->ConnectionLost()) && !session.connection->TimedOut() &&
                    !session.connection->Dead();
      if (usable && !session.autocommit) usable = session.connection->Rollback();
      if (usable && session.pooled && session.dialect == Dialect::kSqlServer) {
        try {
          session.connection->Execute(kSqlServerRollback);
        } catch (const std::exception&) {
          usable = false;
        }
      }
      if (!usable) session.connection.reset();
      pool_.GiveBack(std::move(session));
      throw;
    } catch (...) {
      session.connection.reset();  // nothing is known of its state
      pool_.GiveBack(std::move(session));
      throw;
    }
    pool_.GiveBack(std::move(session));
    return result;
  }

  void Note(const std::string& line) {
    if (settings_.log_service) settings_.log_service(line);
  }

  // Every diagnostic record of a failed call, for the operator.
  void LogDiagnostics(const Call& call, const std::exception& e) {
    if (!settings_.log_service) return;
    const auto* error = dynamic_cast<const DatabaseError*>(&e);
    if (!error) return;
    const std::string what = call.is_query ? std::string("the query") : call.procedure;
    for (const auto& line : error->diagnostics()) settings_.log_service(what + " failed: " + line);
  }

  // `executing` turns true once the procedure itself has been sent to the server.
  CallResult RunOn(Session& session, const Call& call, bool& executing) {
    if (call.is_query) {
      // Query text may return refcursors too: it always gets its transaction.
      session.UseAutocommit(session.dialect != Dialect::kPostgreSql);
      OdbcStatement st(*session.connection);
      auto text = ToSqlWide(call.procedure);
      executing = true;
      session.clean = false;
      st.Check(SQLExecDirectW(st.get(), text.data(), static_cast<SQLINTEGER>(text.size())),
               "Running the query", true);
      CallResult result;
      result.rows = FirstResultSet(st, session.dialect == Dialect::kPostgreSql);
      if (!result.rows && call.mode == RunMode::kOpen) throw std::runtime_error(kNoResultSet);
      result.outputs.resize(call.outputs.size());
      return result;
    }

    if (auto cached = parameters_.Find(call.procedure)) {
      bool refused = false;
      try {
        return RunWith(session, call, *cached, executing, refused);
      } catch (const std::exception& e) {
        // The procedure may have changed since its parameters were read: the list is read
        // again, and the call runs once more where the server refused it before anything of
        // it ran. PostgreSQL reports an unresolved function before anything of it is kept (the
        // call's transaction is rolled back); SQL Server see RefusedBeforeItRan. Any other
        // failure after the call was sent stands.
        parameters_.Forget(call.procedure);
        if (executing) {
          const auto* odbc = dynamic_cast<const OdbcError*>(&e);
          const bool again =
              session.dialect == Dialect::kPostgreSql
                  ? odbc && odbc->sqlstate() == "42883" &&
                        (session.autocommit || session.connection->Rollback())
                  : refused;
          if (!again) throw;
        }
      }
    }
    executing = false;
    auto list = std::make_shared<const ParameterList>(
        DiscoverParameters(*session.connection, session.dialect, call.procedure));
    parameters_.Remember(call.procedure, list);
    bool refused = false;
    return RunWith(session, call, *list, executing, refused);
  }

  // `executing` turns true once the call has been sent to the server; `refused` when SQL
  // Server refused it before the procedure ran (RefusedBeforeItRan).
  CallResult RunWith(Session& session, const Call& call, const ParameterList& list,
                     bool& executing, bool& refused) {
    CallBinding binding(call, list);
    OdbcStatement st(*session.connection);
    session.UseAutocommit(!list.in_transaction);
    binding.BindTo(st, session.dialect, session.long_text, settings_.ansi_code_page);
    const bool carries_reset = CarriesReset(session, call, list);
    auto text = ToSqlWide(binding.Text(session.dialect) +
                          (carries_reset ? kPostgresResetAfterCall : ""));
    executing = true;
    session.clean = false;
    const SQLRETURN rc =
        SQLExecDirectW(st.get(), text.data(), static_cast<SQLINTEGER>(text.size()));
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      const bool sql_server = session.dialect == Dialect::kSqlServer;
      OdbcError error = ReadOdbcError(SQL_HANDLE_STMT, st.get(), "Running " + call.procedure,
                                      sql_server);
      refused = sql_server && RefusedBeforeItRan(error, call.procedure);
      throw error;
    }

    CallResult result;
    // The reset's own results follow the call's: read past with the rest.
    result.rows = FirstResultSet(st, session.dialect == Dialect::kPostgreSql);
    if (!result.rows && call.mode == RunMode::kOpen) throw std::runtime_error(kNoResultSet);
    result.outputs = binding.Outputs();
    session.clean = carries_reset;
    return result;
  }

  const ConnectionSettings settings_;
  CallTimer timer_;  // before the pool: it ends after every session that it may cancel
  SessionPool pool_;
  ParameterCache parameters_;
  std::atomic<bool> down_{false};  // calls wait for a server away: said once, and its return
  // When it was last back: an attempt begun before then failed on the server since back.
  std::atomic<std::chrono::steady_clock::time_point> reached_at_{};
};

}  // namespace

std::unique_ptr<Database> MakeOdbcDatabase(const ConnectionSettings& settings) {
  return std::make_unique<OdbcDatabase>(settings);
}

std::unique_ptr<Database> MakeUnpooledOdbcDatabase(ConnectionSettings settings) {
  settings.pool_size = 0;
  settings.proc_cache_seconds = 0;
  settings.reconnect_seconds = 0;  // a probe or a check says at once that the server is away
  return MakeOdbcDatabase(settings);
}

}  // namespace veltra::db
