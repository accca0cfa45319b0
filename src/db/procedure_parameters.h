// What the gateway knows of a procedure before it calls it: the parameters the server
// declares, in order, and whether the server reports a return value.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/dialect.h"
#include "db/odbc_handles.h"

namespace veltra::db {

struct Parameter {
  std::string name;
  SQLSMALLINT kind = SQL_PARAM_INPUT;  // SQL_PARAM_INPUT, _INPUT_OUTPUT, _OUTPUT, SQL_RETURN_VALUE
  SQLSMALLINT sql_type = SQL_WVARCHAR;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;

  bool operator==(const Parameter&) const = default;
};

struct ParameterList {
  std::optional<Parameter> return_value;  // position 0, where the server reports one
  std::vector<Parameter> declared;        // positions 1..n
  bool in_transaction = false;            // the call must run inside a transaction

  bool operator==(const ParameterList&) const = default;
};

// Thrown when the server has no procedure of that name.
class ProcedureNotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The parameters of `procedure` as the server declares them; throws ProcedureNotFound ("Could
// not find stored procedure '<procedure>'.") when there is no such procedure. SQL Server is asked through the
// driver's catalog function; PostgreSQL through pg_proc directly (see the .cpp for why).
ParameterList DiscoverParameters(OdbcConnection& connection, Dialect dialect,
                                 const std::string& procedure);

// The driver's catalog function (SQLProcedureColumns) alone. PostgreSQL's answer through it
// is what DiscoverParameters must match for every kind of function a clinic database holds.
ParameterList DiscoverThroughCatalog(OdbcConnection& connection, Dialect dialect,
                                     const std::string& procedure);

}  // namespace veltra::db
