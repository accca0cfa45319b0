// The connection-level seam of the gateway: one call = one connection (or one pooled
// session), one procedure or query, its inputs bound as text, its first result set fetched
// whole and its output parameters read back. OdbcDatabase implements it over ODBC;
// tests use FakeDatabase (tests/support).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/row_set.h"

namespace veltra::db {

struct Binding {
  int position = 0;        // 1..n: bound by position; 0: bound by `name`
  std::string name;        // matched without regard to case and a leading "@"
  std::string value;       // always text; the server converts it to the declared type
  bool ansi = false;       // an 8-bit string in the document code page (document content)

  static Binding At(int pos, std::string v) { return {pos, {}, std::move(v), false}; }
  static Binding Named(std::string n, std::string v, bool ansi = false) {
    return {0, std::move(n), std::move(v), ansi};
  }
};

enum class RunMode {
  kExecute,  // executed; a result set, if any, is kept
  kOpen,     // opened as a row-returning query; no result set is an error
};

struct Call {
  std::string procedure;  // as the design writes it ("sp_per_insert;1"), or SQL text
  bool is_query = false;  // `procedure` is plain SQL text, not a procedure name
  RunMode mode = RunMode::kExecute;
  std::vector<Binding> inputs;
  std::vector<int> outputs;  // positions of output parameters to read back after running
  // Runs once connected, before the procedure is prepared ("Show Response" boxes).
  std::function<void()> after_connect;
};

struct CallResult {
  std::unique_ptr<RowSet> rows;                  // first result set; null when there is none
  std::vector<std::optional<std::string>> outputs;  // in the order of Call::outputs
};

// The error of a call that had to answer rows and returned no result set.
inline constexpr const char* kNoResultSet = "The call returned no result set";

// A failed call: what() is the server's own message, the one front-ends show; every
// diagnostic record the driver gave is kept for the operator's log.
class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(const std::string& message, std::vector<std::string> diagnostics)
      : std::runtime_error(message), diagnostics_(std::move(diagnostics)) {}
  const std::vector<std::string>& diagnostics() const { return diagnostics_; }

 private:
  std::vector<std::string> diagnostics_;
};

// What the server declares for a procedure, as a call would discover it.
struct ProcedureShape {
  bool found = false;
  int declared = 0;                 // parameters 1..n
  std::vector<int> outputs;         // positions (1..n) the procedure writes back
  std::vector<std::string> names;   // of parameters 1..n, as declared ("@cp" or "cp")
};

// The connection itself failed (refused, lost): nothing more can be asked over it.
class ConnectionFailure : public DatabaseError {
 public:
  using DatabaseError::DatabaseError;
};

// Procedures described one after another over one connection, held as long as this lives.
class ProcedureCatalog {
 public:
  virtual ~ProcedureCatalog() = default;
  // Discovers the parameters of `procedure` without calling it. Throws ConnectionFailure when
  // the connection is gone, another error when only this description failed.
  virtual ProcedureShape Describe(const std::string& procedure) = 0;
  // The driver the connection uses: its registered name, then its file and version as it
  // reports them ("FreeTDS (libtdsodbc.so 01.03.0017)"); empty where unknown.
  virtual std::string Driver() { return {}; }
};

// Pooled sessions at one moment: out with a call, and waiting in the pool.
struct PoolCounts {
  std::uint64_t in_use = 0;
  std::uint64_t idle = 0;
};

// Errors are exceptions (std::runtime_error, DatabaseError from the driver) carrying the
// message text.
class Database {
 public:
  virtual ~Database() = default;
  virtual CallResult Run(const Call& call) = 0;
  // Connects once for a series of descriptions (the database check); throws when the
  // connection cannot be made. The catalog must not outlive this database.
  virtual std::unique_ptr<ProcedureCatalog> OpenCatalog() {
    throw std::runtime_error("Describing procedures is not supported here");
  }
  // The pool's sessions now (none where there is no pool). Safe from any thread.
  virtual PoolCounts Sessions() const { return {}; }
};

}  // namespace veltra::db
