// RAII owners of ODBC handles and the error that carries the driver's diagnostics. Only the
// wide (W) and plain entry points are used, so the same code runs on unixODBC and on the
// Windows driver manager, where SQLWCHAR is UTF-16 as well.
#pragma once

#ifdef _WIN32
// The ODBC headers of Windows build on the types of windows.h without including it
// (the build defines NOMINMAX and WIN32_LEAN_AND_MEAN).
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace veltra::db {

// Text <-> SQLWCHAR strings (UTF-16 code units).
std::basic_string<SQLWCHAR> ToSqlWide(std::string_view utf8);
std::string FromSqlWide(const SQLWCHAR* text, std::size_t units);

// One diagnostic record of a driver.
struct DiagnosticRecord {
  std::string sqlstate;
  long native = 0;   // the server's error number (SQL Server: 8144, 201, ...)
  std::string text;  // as the driver wrote it, vendor tags included
  // SQL Server only, where asked for and the driver tells: the procedure the error was
  // raised in and the line there (0: refused before its first statement).
  std::optional<std::string> procedure = std::nullopt;
  std::optional<unsigned> line = std::nullopt;
};

// The text of a driver's message without the bracketed vendor tags in front of it
// ("[Microsoft][ODBC Driver 18 for SQL Server][SQL Server]", "[FreeTDS][SQL Server]",
// "[unixODBC][Driver Manager]"): the server's own words.
std::string WithoutVendorTags(std::string_view text);

// A driver's error: its message is the first record's text without vendor tags; every record
// is kept (diagnostics()) for the operator's log.
class OdbcError : public DatabaseError {
 public:
  OdbcError(const std::string& message, std::vector<DiagnosticRecord> records);
  const std::vector<DiagnosticRecord>& records() const { return records_; }
  // SQLSTATE of the first record ("" when there was none).
  const std::string& sqlstate() const { return sqlstate_; }
  bool HasNative(long native) const;
  bool HasState(std::string_view state) const;
  // Class 08 and the "communication link failure" states: the connection itself is gone.
  bool ConnectionLost() const {
    return sqlstate_.rfind("08", 0) == 0 || sqlstate_ == "HYT01" || sqlstate_ == "57P01";
  }

 private:
  std::vector<DiagnosticRecord> records_;
  std::string sqlstate_;
};

// The error of the diagnostic records of `handle`, with `fallback` as the message when the
// driver left none. With `sql_server_fields` each record also carries the procedure and line
// the SQL Server drivers report for it.
OdbcError ReadOdbcError(SQLSMALLINT handle_type, SQLHANDLE handle, std::string_view fallback,
                        bool sql_server_fields = false);
[[noreturn]] void ThrowOdbcError(SQLSMALLINT handle_type, SQLHANDLE handle,
                                 std::string_view fallback);
// Throws when `rc` is neither SQL_SUCCESS nor SQL_SUCCESS_WITH_INFO (nor SQL_NO_DATA when
// `no_data_ok`).
void Check(SQLRETURN rc, SQLSMALLINT handle_type, SQLHANDLE handle, std::string_view what,
           bool no_data_ok = false);

class OdbcEnvironment {
 public:
  OdbcEnvironment();
  ~OdbcEnvironment();
  OdbcEnvironment(const OdbcEnvironment&) = delete;
  OdbcEnvironment& operator=(const OdbcEnvironment&) = delete;
  SQLHENV get() const { return env_; }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
};

class OdbcConnection {
 public:
  explicit OdbcConnection(const OdbcEnvironment& env);
  ~OdbcConnection();  // disconnects when connected, then frees the handle
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  // The connection string may hold the password: it is never part of an error text.
  void Connect(std::string_view connection_string);
  void SetAutocommit(bool on);
  void Commit();
  void RollbackQuietly() noexcept;
  // False when the rollback failed: the session can no longer be trusted.
  bool Rollback() noexcept;
  // What the driver knows without asking the server: true once it saw the link fail.
  bool Dead() const noexcept;
  // Runs `sql` on a statement of its own, discarding any result.
  void Execute(std::string_view sql);
  // Sets a driver-specific integer attribute; false when the driver refuses it.
  bool TrySetAttribute(SQLINTEGER attribute, SQLULEN value) noexcept;
  std::string InfoText(SQLUSMALLINT info_type);
  SQLHDBC get() const { return dbc_; }

  // From another thread (call_timer.h): the call on this connection ran out of time. The
  // statement running now is cancelled (SQLCancel, which every driver allows from another
  // thread while a function runs), and every later statement, fetch or read of it fails with
  // the time limit's error, so that a cancel that came between two driver calls still ends
  // the call.
  void CancelForTimeLimit() noexcept;
  bool TimedOut() const noexcept;

 private:
  friend class OdbcStatement;
  void Running(SQLHSTMT stmt) const noexcept;
  void Ended(SQLHSTMT stmt) const noexcept;

  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
  mutable std::mutex running_mutex_;  // guards running_ and the cancel made on it
  mutable SQLHSTMT running_ = SQL_NULL_HSTMT;  // the statement made last, until it is freed
  // Read at every fetch and every cell: no lock.
  std::atomic<bool> timed_out_{false};
};

// The error of a call that ran out of time between two driver calls (the driver's own,
// HY008, when the cancel found a statement running).
inline constexpr const char* kTimeLimitPassed = "The call passed DataBase_Query_Timeout_Seconds";

class OdbcStatement {
 public:
  // Throws the time limit's error on a connection whose call ran out of time.
  explicit OdbcStatement(const OdbcConnection& connection);
  ~OdbcStatement();
  OdbcStatement(const OdbcStatement&) = delete;
  OdbcStatement& operator=(const OdbcStatement&) = delete;
  SQLHSTMT get() const { return stmt_; }
  // Throws the driver's error for a failed `rc`, and the time limit's when the call ran out
  // of time.
  void Check(SQLRETURN rc, std::string_view what, bool no_data_ok = false) const;

 private:
  const OdbcConnection& connection_;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// Column `column` of the statement's current row; nullopt for NULL.
std::optional<std::string> GetText(const OdbcStatement& st, SQLUSMALLINT column);
// The same as UTF-16 code units, as the driver gives them.
std::optional<std::basic_string<SQLWCHAR>> GetWideText(const OdbcStatement& st,
                                                       SQLUSMALLINT column);
std::optional<SQLSMALLINT> GetSmall(const OdbcStatement& st, SQLUSMALLINT column);
std::optional<SQLINTEGER> GetInteger(const OdbcStatement& st, SQLUSMALLINT column);

}  // namespace veltra::db
