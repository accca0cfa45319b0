#include "db/procedure_parameters.h"

#include <algorithm>
#include <stdexcept>

namespace veltra::db {
namespace {

std::string NotFound(const std::string& procedure) {
  return "Could not find stored procedure '" + procedure + "'.";
}

std::string SqlLiteral(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// "schema.name" or "name".
std::pair<std::string, std::string> SchemaAndName(const std::string& qualified) {
  auto dot = qualified.rfind('.');
  if (dot == std::string::npos) return {"", qualified};
  return {qualified.substr(0, dot), qualified.substr(dot + 1)};
}

// In a catalog function's name argument '_' and '%' are wildcards.
std::string EscapePattern(const std::string& name, const std::string& escape) {
  if (escape.empty()) return name;
  std::string out;
  for (char c : name) {
    if (c == '_' || c == '%' || escape.find(c) != std::string::npos) out += escape;
    out += c;
  }
  return out;
}

// What psqlODBC's Unicode driver reports for a PostgreSQL type (by its built-in oid): the
// SQL type, the column size and the decimal digits. Other types, domains and arrays
// included, are reported as unknown text.
Parameter Described(long long type_oid) {
  struct Known { long long oid; SQLSMALLINT sql_type; SQLULEN size; SQLSMALLINT digits; };
  static constexpr Known kKnown[] = {
      {16, SQL_BIT, 1, 0},          {17, SQL_LONGVARBINARY, 0, 0}, {18, SQL_WCHAR, 1, 0},
      {19, SQL_WVARCHAR, 63, 0},    {20, SQL_BIGINT, 19, 0},       {21, SQL_SMALLINT, 5, 0},
      {23, SQL_INTEGER, 10, 0},     {25, SQL_WVARCHAR, 255, 0},    {26, SQL_INTEGER, 10, 0},
      {142, SQL_WLONGVARCHAR, 255, 0}, {700, SQL_REAL, 9, 0},      {701, SQL_FLOAT, 17, 0},
      {790, SQL_FLOAT, 10, 0},      {1042, SQL_WCHAR, 255, 0},     {1043, SQL_WVARCHAR, 255, 0},
      {1082, SQL_TYPE_DATE, 10, 0}, {1083, SQL_TYPE_TIME, 8, 6},   {1114, SQL_TYPE_TIMESTAMP, 26, 6},
      {1184, SQL_TYPE_TIMESTAMP, 26, 6}, {1186, SQL_WVARCHAR, 24, 0}, {1700, SQL_NUMERIC, 28, 6},
      {1790, SQL_WVARCHAR, 63, 0},  {2950, SQL_GUID, 37, 0},
  };
  Parameter p;
  p.sql_type = SQL_WVARCHAR;
  p.size = 255;
  for (const auto& k : kKnown) {
    if (k.oid != type_oid) continue;
    p.sql_type = k.sql_type;
    p.size = k.size;
    p.digits = k.digits;
    break;
  }
  return p;
}

long long Number(const std::optional<std::string>& text) {
  return text && !text->empty() ? std::stoll(*text) : 0;
}

// psqlODBC's catalog function frees its internal result twice when its query fails (a
// connection the server has just dropped is enough), which takes the whole process down.
// So PostgreSQL is asked directly, with the same answer as the catalog function would give,
// and a failure here is an ordinary error. One round trip: the function (the one the search
// path finds first when the name has no schema), then one row per argument.
ParameterList DiscoverPostgreSql(OdbcConnection& connection, const std::string& procedure) {
  auto [schema, name] = SchemaAndName(DiscoveryName(Dialect::kPostgreSql, procedure));
  std::string sql =
      "with f as (select p.oid, p.prorettype, p.proretset, p.prokind, p.proargmodes, "
      "p.proargnames, coalesce(p.proallargtypes, p.proargtypes::pg_catalog.oid[]) as argtypes "
      "from pg_catalog.pg_proc p join pg_catalog.pg_namespace n on n.oid = p.pronamespace "
      "where p.proname = " + SqlLiteral(name) +
      (schema.empty() ? std::string() : " and n.nspname = " + SqlLiteral(schema)) +
      " order by pg_catalog.pg_function_is_visible(p.oid) desc nulls last, n.nspname, p.oid "
      "limit 1) "
      "select case when f.prorettype = 'pg_catalog.refcursor'::pg_catalog.regtype then 1 else 0 end, "
      "case when not f.proretset and f.prokind = 'f' "
      "and f.prorettype <> 'pg_catalog.void'::pg_catalog.regtype and t.typtype <> 'c' "
      "and not coalesce(f.proargmodes && array['o','b','t']::pg_catalog.\"char\"[], false) "
      "then 1 else 0 end, f.prorettype::pg_catalog.int8, a.typ::pg_catalog.int8, "
      "f.proargmodes[a.ord]::pg_catalog.text, f.proargnames[a.ord] "
      "from f join pg_catalog.pg_type t on t.oid = f.prorettype "
      "left join lateral pg_catalog.unnest(f.argtypes) with ordinality as a(typ, ord) on true "
      "order by a.ord";
  OdbcStatement st(connection);
  auto text = ToSqlWide(sql);
  st.Check(SQLExecDirectW(st.get(), text.data(), static_cast<SQLINTEGER>(text.size())),
           "Reading the parameters of " + procedure);
  ParameterList list;
  bool found = false;
  while (true) {
    SQLRETURN rc = SQLFetch(st.get());
    if (rc == SQL_NO_DATA) break;
    st.Check(rc, "Reading the parameters of " + procedure);
    if (!found) {
      found = true;
      list.in_transaction = Number(GetText(st, 1)) == 1;
      if (Number(GetText(st, 2)) == 1) {
        list.return_value = Described(Number(GetText(st, 3)));
        list.return_value->kind = SQL_RETURN_VALUE;
      }
    }
    auto type = GetText(st, 4);
    if (!type) continue;  // no arguments
    const std::string mode = GetText(st, 5).value_or("i");
    if (mode == "t") continue;  // a column of RETURNS TABLE
    Parameter p = Described(Number(type));
    p.name = GetText(st, 6).value_or("");
    p.kind = mode == "o" ? SQL_PARAM_OUTPUT : mode == "b" ? SQL_PARAM_INPUT_OUTPUT : SQL_PARAM_INPUT;
    list.declared.push_back(std::move(p));
  }
  if (!found) throw ProcedureNotFound(NotFound(procedure));
  return list;
}

struct FunctionFacts {
  bool exists = false;
  bool returns_cursors = false;
};

// What pg_proc says of a PostgreSQL function: whether there is one, and whether it returns
// refcursors, which psqlODBC reads back as result sets only inside a transaction.
FunctionFacts LookUpFunction(OdbcConnection& connection, const std::string& name) {
  OdbcStatement st(connection);
  auto sql = ToSqlWide(
      "select count(*), count(*) filter (where prorettype = 'refcursor'::regtype) from pg_proc "
      "where proname = " + SqlLiteral(name));
  st.Check(SQLExecDirectW(st.get(), sql.data(), static_cast<SQLINTEGER>(sql.size())),
           "Looking up " + name);
  SQLRETURN rc = SQLFetch(st.get());
  st.Check(rc, "Looking up " + name, true);
  FunctionFacts facts;
  if (rc == SQL_NO_DATA) return facts;
  facts.exists = GetInteger(st, 1).value_or(0) > 0;
  facts.returns_cursors = GetInteger(st, 2).value_or(0) > 0;
  return facts;
}

}  // namespace

ParameterList DiscoverThroughCatalog(OdbcConnection& connection, Dialect dialect,
                                     const std::string& procedure) {
  auto [schema, name] = SchemaAndName(DiscoveryName(dialect, procedure));
  std::string escape = connection.InfoText(SQL_SEARCH_PATTERN_ESCAPE);
  auto wide_name = ToSqlWide(EscapePattern(name, escape));
  auto wide_schema = ToSqlWide(EscapePattern(schema, escape));

  OdbcStatement st(connection);
  SQLRETURN rc = SQLProcedureColumnsW(
      st.get(), nullptr, 0, schema.empty() ? nullptr : wide_schema.data(),
      schema.empty() ? 0 : static_cast<SQLSMALLINT>(wide_schema.size()), wide_name.data(),
      static_cast<SQLSMALLINT>(wide_name.size()), nullptr, 0);
  st.Check(rc, "Reading the parameters of " + procedure);

  ParameterList list;
  std::optional<std::string> first_owner;
  // Columns are read by position, in order: 2 schema, 4 name, 5 kind, 6 type, 8 size, 10 digits.
  while (true) {
    rc = SQLFetch(st.get());
    if (rc == SQL_NO_DATA) break;
    st.Check(rc, "Reading the parameters of " + procedure);
    std::string owner = GetText(st, 1).value_or("") + "." + GetText(st, 2).value_or("");
    if (!first_owner) first_owner = owner;
    auto column_name = GetText(st, 4).value_or("");
    auto kind = GetSmall(st, 5).value_or(SQL_PARAM_TYPE_UNKNOWN);
    auto type = GetSmall(st, 6).value_or(SQL_WVARCHAR);
    auto size = GetInteger(st, 8).value_or(0);
    auto digits = GetSmall(st, 10).value_or(0);
    // The same name in another schema is another procedure.
    if (owner != *first_owner) continue;
    Parameter p{column_name, kind, type, static_cast<SQLULEN>(std::max<SQLINTEGER>(size, 0)), digits};
    if (kind == SQL_RETURN_VALUE) {
      list.return_value = p;
    } else if (kind == SQL_PARAM_INPUT || kind == SQL_PARAM_INPUT_OUTPUT ||
               kind == SQL_PARAM_OUTPUT) {
      list.declared.push_back(p);
    }
  }
  // SQL Server reports a return value for every procedure, so no row at all means there is
  // no such procedure; a PostgreSQL function without parameters or result may report nothing.
  bool exists = list.return_value || !list.declared.empty();
  if (dialect == Dialect::kPostgreSql) {
    FunctionFacts facts = LookUpFunction(connection, name);
    exists = exists || facts.exists;
    list.in_transaction = facts.returns_cursors;
  }
  if (!exists) throw ProcedureNotFound(NotFound(procedure));
  return list;
}

ParameterList DiscoverParameters(OdbcConnection& connection, Dialect dialect,
                                 const std::string& procedure) {
  if (dialect == Dialect::kPostgreSql) return DiscoverPostgreSql(connection, procedure);
  return DiscoverThroughCatalog(connection, dialect, procedure);
}

}  // namespace veltra::db
