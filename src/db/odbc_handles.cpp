/*
 * Wraps the ODBC C API: it converts text between UTF-8 and SQLWCHAR, turns a handle's diagnostic
 * records into an OdbcError, and owns the environment, connection and statement handles. Each
 * failed driver call goes through Check, which reads the records of the handle it is given and
 * throws. An environment must outlive its connections, and a connection its statements, because
 * each is allocated from the one before it. A statement registers itself with its connection, so
 * CancelForTimeLimit on another thread can cancel it under running_mutex_; after that, new
 * statements and statement checks throw the time limit's error.
 */
#include "db/odbc_handles.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <vector>

#include "base/text.h"
#include "db/sql_server_constants.h"

namespace veltra::db {

// The reinterpret_casts below between char16_t and SQLWCHAR data depend on both having this size.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "SQLWCHAR must be a UTF-16 code unit");

std::basic_string<SQLWCHAR> ToSqlWide(std::string_view utf8) {
  std::u16string u = Utf8ToUtf16(utf8);
  return std::basic_string<SQLWCHAR>(reinterpret_cast<const SQLWCHAR*>(u.data()), u.size());
}

std::string FromSqlWide(const SQLWCHAR* text, std::size_t units) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), units));
}

std::string WithoutVendorTags(std::string_view text) {
  std::size_t at = 0;
  // Skips each run of blanks followed by a bracketed tag, so "[A][B] Bad name" passes "[A]", then
  // "[B]", and gives "Bad name"; a '[' with no closing ']' ends the skipping and keeps the rest.
  while (true) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at >= text.size() || text[at] != '[') break;
    auto close = text.find(']', at);
    if (close == std::string_view::npos) break;
    at = close + 1;
  }
  return Trim(text.substr(at));
}

OdbcError::OdbcError(const std::string& message, std::vector<DiagnosticRecord> records)
    : DatabaseError(message,
                    [&] {
                      std::vector<std::string> lines;
                      for (const auto& r : records)
                        lines.push_back("SQLSTATE " + r.sqlstate + " (" + std::to_string(r.native) +
                                        "): " + r.text);
                      return lines;
                    }()),
      records_(std::move(records)),
      sqlstate_(records_.empty() ? std::string() : records_.front().sqlstate) {}

bool OdbcError::HasNative(long native) const {
  return std::any_of(records_.begin(), records_.end(),
                     [&](const DiagnosticRecord& r) { return r.native == native; });
}

bool OdbcError::HasState(std::string_view state) const {
  return std::any_of(records_.begin(), records_.end(),
                     [&](const DiagnosticRecord& r) { return r.sqlstate == state; });
}

namespace {

// The SQL Server drivers' own fields of diagnostic record `record` (SQLGetDiagField): the
// procedure the error came from and its line there. Left unset where the driver does not
// tell, as FreeTDS does not for the procedure (and for a line of 0).
void ReadSqlServerFields(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record,
                         DiagnosticRecord& r) {
  // The length passed is one unit short of the buffer (518 of 520 bytes), so a zero terminator
  // always remains for the scan below.
  SQLWCHAR name[260] = {};
  SQLSMALLINT bytes = 0;
  SQLRETURN rc = SQLGetDiagFieldW(handle_type, handle, record, sql_server::kDiagProcedureName,
                                  name, static_cast<SQLSMALLINT>(sizeof(name) - sizeof(SQLWCHAR)),
                                  &bytes);
  if (SQL_SUCCEEDED(rc)) {
    // Up to the terminator: drivers differ in whether the length counts bytes or characters.
    std::size_t units = 0;
    while (units + 1 < std::size(name) && name[units] != 0) ++units;
    r.procedure = FromSqlWide(name, units);
  }
  // An unsigned 16-bit number; the buffer is wider and zeroed, as ODBC advises for drivers
  // that write only part of it.
  SQLULEN line = 0;
  rc = SQLGetDiagFieldW(handle_type, handle, record, sql_server::kDiagLine, &line, 0, nullptr);
  // Only the low 16 bits are kept, so stray bits from a wider driver write are dropped.
  if (SQL_SUCCEEDED(rc)) r.line = static_cast<unsigned>(line & 0xFFFF);
}

}  // namespace

OdbcError ReadOdbcError(SQLSMALLINT handle_type, SQLHANDLE handle, std::string_view fallback,
                        bool sql_server_fields) {
  std::vector<DiagnosticRecord> records;
  if (handle != SQL_NULL_HANDLE) {
    // Records are numbered from 1; the loop ends at the first call that does not succeed, normally
    // SQL_NO_DATA after the last record, and reads 99 at most.
    for (SQLSMALLINT record = 1; record < 100; ++record) {
      SQLWCHAR state[6] = {};
      SQLINTEGER native = 0;
      std::vector<SQLWCHAR> text(1024);
      SQLSMALLINT length = 0;
      SQLRETURN rc = SQLGetDiagRecW(handle_type, handle, record, state, &native, text.data(),
                                    static_cast<SQLSMALLINT>(text.size()), &length);
      // A length of at least the buffer size means the text was cut; the same record is read again
      // into length + 1 units, for example 1501 for a 1500-character message.
      if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
        text.resize(length + 1);
        rc = SQLGetDiagRecW(handle_type, handle, record, state, &native, text.data(),
                            static_cast<SQLSMALLINT>(text.size()), &length);
      }
      if (!SQL_SUCCEEDED(rc)) break;
      // The cap keeps the read inside the buffer even if the reported length still exceeds it.
      std::string line = Trim(FromSqlWide(text.data(), std::min<std::size_t>(length, text.size())));
      records.push_back({FromSqlWide(state, 5), static_cast<long>(native), line});
      if (sql_server_fields) ReadSqlServerFields(handle_type, handle, record, records.back());
    }
  }
  // The first record that says something is the server's message.
  std::string message;
  // If every record is empty once its tags are removed, or there are no records, `fallback`
  // becomes the message.
  for (const auto& r : records) {
    message = WithoutVendorTags(r.text);
    if (!message.empty()) break;
  }
  return OdbcError(message.empty() ? std::string(fallback) : message, std::move(records));
}

void ThrowOdbcError(SQLSMALLINT handle_type, SQLHANDLE handle, std::string_view fallback) {
  throw ReadOdbcError(handle_type, handle, fallback);
}

void Check(SQLRETURN rc, SQLSMALLINT handle_type, SQLHANDLE handle, std::string_view what,
           bool no_data_ok) {
  // SQL_SUCCEEDED accepts both SQL_SUCCESS and SQL_SUCCESS_WITH_INFO.
  if (SQL_SUCCEEDED(rc) || (no_data_ok && rc == SQL_NO_DATA)) return;
  // The fallback reads, for example, "Commit failed".
  ThrowOdbcError(handle_type, handle, std::string(what) + " failed");
}

OdbcEnvironment::OdbcEnvironment() {
  // No handle exists yet to read diagnostics from, so a plain runtime_error is thrown.
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
    throw std::runtime_error("The ODBC driver manager could not be initialised");
  }
  // The ODBC version must be set on the environment before any connection is allocated from it.
  SQLRETURN rc = SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION,
                               reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!SQL_SUCCEEDED(rc)) {
    // A constructor that throws does not run the destructor, so the handle is freed here.
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    throw std::runtime_error("The ODBC driver manager does not support ODBC 3");
  }
}

OdbcEnvironment::~OdbcEnvironment() { SQLFreeHandle(SQL_HANDLE_ENV, env_); }

OdbcConnection::OdbcConnection(const OdbcEnvironment& env) {
  // The connection handle does not exist yet, so failures are read from the environment's records.
  Check(SQLAllocHandle(SQL_HANDLE_DBC, env.get(), &dbc_), SQL_HANDLE_ENV, env.get(),
        "Allocating a connection");
}

OdbcConnection::~OdbcConnection() {
  if (connected_) SQLDisconnect(dbc_);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
}

void OdbcConnection::Connect(std::string_view connection_string) {
  // The fallback names only the step, never the string, which may hold the password.
  auto wide = ToSqlWide(connection_string);
  SQLSMALLINT out_length = 0;
  SQLRETURN rc;
  {
    // psqlODBC calls setlocale() while it logs in, and setlocale() frees the locale name
    // another thread's call may still be reading: two sessions opening at once can crash
    // the process. Logins are rare next to calls (sessions are pooled), so they take turns.
    static std::mutex login_mutex;
    // The mutex is static, so every connection in the process takes turns at login.
    std::lock_guard lock(login_mutex);
    rc = SQLDriverConnectW(dbc_, nullptr, wide.data(), static_cast<SQLSMALLINT>(wide.size()),
                           nullptr, 0, &out_length, SQL_DRIVER_NOPROMPT);
  }
  try {
    Check(rc, SQL_HANDLE_DBC, dbc_, "Connecting to the database");
  } catch (const OdbcError& e) {
    // Driver 18 encrypts by default and refuses a certificate it cannot verify; the
    // operator must see that this is why, whichever record the driver put first.
    std::string message = e.what();
    // The first record that mentions "certificate" in any letter case adds its text if the message
    // lacks the word, then adds the hint, and is thrown with the same records; with no such record
    // the original error is rethrown.
    for (const auto& r : e.records()) {
      if (AsciiLower(r.text).find("certificate") == std::string::npos) continue;
      if (AsciiLower(message).find("certificate") == std::string::npos)
        message += "\n" + WithoutVendorTags(r.text);
      message +=
          "\nThe server's certificate could not be verified: install its issuer's certificate "
          "on this computer, or set DataBase_Trust_Server_Certificate=yes in [config].";
      throw OdbcError(message, e.records());
    }
    throw;
  }
  // This is set only after Check passes, so the destructor disconnects only a handle that logged
  // in.
  connected_ = true;
}

void OdbcConnection::SetAutocommit(bool on) {
  SQLRETURN rc = SQLSetConnectAttr(
      dbc_, SQL_ATTR_AUTOCOMMIT,
      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
      SQL_IS_UINTEGER);
  Check(rc, SQL_HANDLE_DBC, dbc_, "Setting autocommit");
}

void OdbcConnection::Commit() {
  Check(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_HANDLE_DBC, dbc_, "Commit");
}

void OdbcConnection::RollbackQuietly() noexcept { SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK); }

bool OdbcConnection::Rollback() noexcept {
  return SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK));
}

bool OdbcConnection::Dead() const noexcept {
  // If the attribute cannot be read, the connection is reported as alive.
  SQLUINTEGER dead = SQL_CD_FALSE;
  SQLRETURN rc = SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, SQL_IS_UINTEGER, nullptr);
  return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

void OdbcConnection::Execute(std::string_view sql) {
  // The statement is freed when it goes out of scope; SQL_NO_DATA, from a statement that affects
  // no rows, is accepted.
  OdbcStatement st(*this);
  auto text = ToSqlWide(sql);
  st.Check(SQLExecDirectW(st.get(), text.data(), static_cast<SQLINTEGER>(text.size())),
           "Resetting the session", true);
}

bool OdbcConnection::TrySetAttribute(SQLINTEGER attribute, SQLULEN value) noexcept {
  return SQL_SUCCEEDED(SQLSetConnectAttr(dbc_, attribute, reinterpret_cast<SQLPOINTER>(value),
                                         SQL_IS_UINTEGER));
}

std::string OdbcConnection::InfoText(SQLUSMALLINT info_type) {
  SQLWCHAR buffer[256] = {};
  SQLSMALLINT bytes = 0;
  Check(SQLGetInfoW(dbc_, info_type, buffer, sizeof(buffer), &bytes), SQL_HANDLE_DBC, dbc_,
        "Reading the server's name");
  // bytes counts bytes, so 40 bytes gives 20 units; the cap of 255 keeps a truncated answer inside
  // the buffer.
  std::size_t units = std::min<std::size_t>(bytes / sizeof(SQLWCHAR), 255);
  return FromSqlWide(buffer, units);
}

namespace {

OdbcError TimeLimitError() {
  // HY008 is the SQLSTATE for a cancelled operation, so both kinds of timeout carry the same
  // state.
  return OdbcError(kTimeLimitPassed, {DiagnosticRecord{"HY008", 0, kTimeLimitPassed}});
}

}  // namespace

void OdbcConnection::CancelForTimeLimit() noexcept {
  // Holding the lock that Ended also takes means the statement cannot be freed between the check
  // and SQLCancel.
  std::lock_guard lock(running_mutex_);
  timed_out_ = true;
  if (running_ != SQL_NULL_HSTMT) SQLCancel(running_);
}

bool OdbcConnection::TimedOut() const noexcept { return timed_out_.load(); }

void OdbcConnection::Running(SQLHSTMT stmt) const noexcept {
  std::lock_guard lock(running_mutex_);
  // Only the newest statement is tracked; it replaces any earlier one.
  running_ = stmt;
}

void OdbcConnection::Ended(SQLHSTMT stmt) const noexcept {
  std::lock_guard lock(running_mutex_);
  // An older statement that ends after a newer one started leaves the newer one registered.
  if (running_ == stmt) running_ = SQL_NULL_HSTMT;
}

OdbcStatement::OdbcStatement(const OdbcConnection& connection) : connection_(connection) {
  // A connection that has timed out refuses to allocate a statement.
  if (connection.TimedOut()) throw TimeLimitError();
  db::Check(SQLAllocHandle(SQL_HANDLE_STMT, connection.get(), &stmt_), SQL_HANDLE_DBC,
        connection.get(), "Allocating a statement");
  connection.Running(stmt_);
}

OdbcStatement::~OdbcStatement() {
  connection_.Ended(stmt_);  // before the handle goes: a cancel never meets a freed one
  SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
}

void OdbcStatement::Check(SQLRETURN rc, std::string_view what, bool no_data_ok) const {
  db::Check(rc, SQL_HANDLE_STMT, stmt_, what, no_data_ok);
  // Even a successful rc throws once the time limit has passed, so a cancel that landed between
  // driver calls still ends the call.
  if (connection_.TimedOut()) throw TimeLimitError();
}

std::optional<std::string> GetText(const OdbcStatement& st, SQLUSMALLINT column) {
  auto value = GetWideText(st, column);
  if (!value) return std::nullopt;
  return FromSqlWide(value->data(), value->size());
}

std::optional<std::basic_string<SQLWCHAR>> GetWideText(const OdbcStatement& st,
                                                       SQLUSMALLINT column) {
  std::basic_string<SQLWCHAR> value;
  // Each call fills at most 2047 units plus a terminator.
  SQLWCHAR chunk[2048];
  while (true) {
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(st.get(), column, SQL_C_WCHAR, chunk, sizeof(chunk), &indicator);
    if (rc == SQL_NO_DATA) break;
    st.Check(rc, "Reading a value");
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    std::size_t max_units = sizeof(chunk) / sizeof(SQLWCHAR) - 1;
    // indicator holds the bytes still remaining. For 10000 bytes (5000 units), 2047 units are
    // appended and the call returns SQL_SUCCESS_WITH_INFO; a last indicator of 1812 bytes appends
    // 906 units.
    std::size_t units = indicator == SQL_NO_TOTAL || indicator / SQLLEN(sizeof(SQLWCHAR)) > SQLLEN(max_units)
                            ? max_units
                            : static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR);
    value.append(chunk, units);
    if (rc == SQL_SUCCESS) break;  // SQL_SUCCESS_WITH_INFO: truncated, more to come
  }
  return value;
}

namespace {

template <typename Number, SQLSMALLINT kCType>
std::optional<Number> GetNumber(const OdbcStatement& st, SQLUSMALLINT column) {
  Number value = 0;
  SQLLEN indicator = 0;
  // For fixed-size C types the buffer length is ignored, so 0 is passed.
  st.Check(SQLGetData(st.get(), column, kCType, &value, 0, &indicator), "Reading a value");
  if (indicator == SQL_NULL_DATA) return std::nullopt;
  return value;
}

}  // namespace

std::optional<SQLSMALLINT> GetSmall(const OdbcStatement& st, SQLUSMALLINT column) {
  return GetNumber<SQLSMALLINT, SQL_C_SSHORT>(st, column);
}

std::optional<SQLINTEGER> GetInteger(const OdbcStatement& st, SQLUSMALLINT column) {
  return GetNumber<SQLINTEGER, SQL_C_SLONG>(st, column);
}

}  // namespace veltra::db
