// A fake ODBC layer that answers as SQL Server behind the Microsoft driver does, for the
// gateway's SQL Server path where no server can be installed. It is linked in place of the
// driver manager (the ODBC entry points the gateway uses are defined in fake_odbc.cpp), so
// the real OdbcDatabase runs against it unchanged.
//
// What it models, each from the drivers' documentation: the catalog answer of
// SQLProcedureColumns (a return value first, then the declared parameters; unlimited types
// with column size 0), parameter-count errors 8144 / 201 / 8146 and the driver's 07002,
// the procedure and line of every server error (SQLGetDiagField's SQL_DIAG_SS_PROCNAME and
// SQL_DIAG_SS_LINE: the called procedure at line 0 when the server refuses the call itself),
// @@TRANCOUNT left open by a procedure that raises, the session state (temporary tables, SET
// options) reset with the next request after SQL_COPT_SS_RESET_CONNECTION, and
// SQL_COPT_SS_PRESERVE_CURSORS accepted without resetting anything, SQL_ATTR_CONNECTION_DEAD
// known only after a failed request, "Communication link failure" (08S01) after a server
// restart, Driver 18's certificate check, the vendor tags on messages, an 8-bit parameter
// converted into the server's code page (1256), an 8-bit string bound as SQL_C_CHAR read in
// the client's encoding (UTF-8), the server type each bound parameter is declared as, and an
// output parameter cut at the column size it was bound with (bytes written as hexadecimal
// digits). The attribute and field numbers are the service's own (db/sql_server_constants.h),
// which the Windows build takes from Microsoft's header.
#pragma once

#include "db/odbc_handles.h"  // the ODBC headers, with what Windows needs before them

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veltra::testing::fake_odbc {

using Text = std::optional<std::string>;  // UTF-8; raw bytes for binary columns

struct FakeColumn {
  std::string name;
  SQLSMALLINT sql_type = SQL_WVARCHAR;
};

struct FakeResultSet {
  std::vector<FakeColumn> columns;
  std::vector<std::vector<Text>> rows;
};

struct FakeParam {
  std::string name;  // with "@", as SQL Server reports it
  SQLSMALLINT kind = SQL_PARAM_INPUT;
  SQLSMALLINT sql_type = SQL_WVARCHAR;
  SQLINTEGER size = 50;  // 0: an unlimited type (nvarchar(max), varchar(max))
};

// A server error; the fake puts the driver's vendor tags in front of `message`.
struct ServerError {
  std::string state;
  long native = 0;
  std::string message;
  // The procedure the error is raised in and the line there, as SQLGetDiagField reports them.
  // Empty and -1 for an error of a procedure's body: the procedure being called, at line 1.
  // A procedure it calls in turn is named here, with its own line (0: refused before it ran).
  std::string procedure = {};
  int line = -1;
};

// One execution of a procedure, as its body sees it.
struct Invocation {
  std::vector<Text> args;     // parameters 1..n as the server received them
  // The types the driver declared them as: "nvarchar(50)", "nvarchar(max)", "ntext", ...
  std::vector<std::string> arg_types;
  std::vector<Text> outputs;  // parameters 1..n written back (sized n; nullopt: NULL); raw
                              // bytes for binary parameters
  std::vector<FakeResultSet> results;
  std::vector<ServerError> errors;  // non-empty: the call fails with these records
  int* trancount = nullptr;         // the session's @@TRANCOUNT
  // What the session keeps from call to call until it is reset: temporary tables, SET
  // options, CONTEXT_INFO, by name.
  std::map<std::string, std::string>* session = nullptr;
};

struct FakeProcedure {
  std::vector<FakeParam> params;
  std::function<void(Invocation&)> body;
};

// The one fake server of the process. Tests reset it in SetUp.
class FakeServer {
 public:
  static FakeServer& Get();
  void Reset();

  // Configuration (set before connecting).
  std::vector<std::string> drivers;   // as SQLDrivers lists them
  std::string dbms_name;              // SQL_DBMS_NAME
  bool certificate_trusted = true;    // false: a self-signed server certificate
  std::vector<ServerError> next_connect_errors;  // each connect attempt takes the first
  void Define(const std::string& name, FakeProcedure procedure);
  void Drop(const std::string& name);
  // Every connection open now breaks: its next request fails with 08S01.
  void Restart();

  // Observations.
  std::vector<std::string> connection_strings;
  std::vector<std::string> statements;  // every SQLExecDirect text, in order
  int procedure_columns_calls = 0;
  int connects = 0;
  int OpenConnections();
  std::vector<int> OpenTrancounts();  // @@TRANCOUNT of every open connection
  std::string DriverTag() const;      // "[Microsoft][ODBC Driver 18 for SQL Server]" etc.

  // Internal state, guarded by mutex.
  std::recursive_mutex mutex;
  std::map<std::string, FakeProcedure> procedures;  // by lower-case name, without ";1"
  int generation = 0;
  std::vector<void*> open;  // connections
  std::string connected_driver;
};

}  // namespace veltra::testing::fake_odbc
