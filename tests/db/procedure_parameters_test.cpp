// Parameter discovery on PostgreSQL: our own reading of pg_proc must give what the driver's
// catalog function gives, for every kind of function, and must fail cleanly where the
// catalog function would bring the process down.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ostream>

#include "db/dialect.h"
#include "db/procedure_parameters.h"
#include "tests/support/test_database.h"

namespace veltra::db {

// GoogleTest finds a PrintTo overload by argument-dependent lookup and uses it in failure
// messages, so it sits in the namespace of the types it prints, not in the anonymous namespace
// below. Each field is labelled so two unequal parameters can be compared by eye.
void PrintTo(const Parameter& p, std::ostream* os) {
  *os << "{" << p.name << " kind " << p.kind << " type " << p.sql_type << " size " << p.size
      << " digits " << p.digits << "}";
}

// Prints a whole list when an EXPECT_EQ between two ParameterList values fails: the return value
// (or "none"), every declared parameter in order, then the in_transaction flag.
void PrintTo(const ParameterList& l, std::ostream* os) {
  *os << "return ";
  if (l.return_value) PrintTo(*l.return_value, os); else *os << "none";
  *os << ", declared [";
  for (const auto& p : l.declared) PrintTo(p, os);
  *os << "], in transaction " << l.in_transaction;
}

namespace {

using veltra::testing::Env;
using veltra::testing::TestDatabaseIsSet;
using veltra::testing::TestDatabaseSettings;

// The suite creates one schema with all test functions once per process and drops it at the end.
// Each test opens a connection of its own in SetUp and releases it when the fixture is destroyed.
class ParameterDiscovery : public ::testing::Test {
 protected:
  // Each test runs in a process of its own, beside others: a schema for this process.
  static const std::string& Schema() {
    // A function-local static is built on the first call and then kept, so every call in the
    // process returns the same name, for example "discovery_test_" followed by the clock count.
    static const std::string name =
        "discovery_test_" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    return name;
  }

  // `text` with the placeholder schema name replaced by this process's one.
  static std::string InSchema(std::string text) {
    const std::string placeholder = "discovery_test";
    // The search resumes past the text just inserted. The new name itself starts with the
    // placeholder, so resuming at at + 1 would match it again and loop for ever. For example, in
    // "drop schema discovery_test cascade" the match at 12 is replaced and the next search starts
    // at 12 plus the length of the new name.
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + Schema().size())) {
      text.replace(at, placeholder.size(), Schema());
    }
    return text;
  }

  static void SetUpTestSuite() {
    // With the port variable empty, no database work is done here; the tests themselves still stop
    // at the ASSERT in SetUp.
    if (Env("VELTRA_TEST_PG_PORT").empty()) return;
    auto setup = Open();
    // Statements run in array order: the schema is created first, then the domain, then the
    // functions that use the domain.
    for (const char* sql : kFunctions) Execute(*setup, InSchema(sql));
  }

  static void TearDownTestSuite() {
    if (Env("VELTRA_TEST_PG_PORT").empty()) return;
    // cascade also drops the domain and every function created in the schema.
    Execute(*Open(), InSchema("drop schema discovery_test cascade"));
  }

  void SetUp() override {
    // With no test database configured, this fails the test rather than skipping it.
    ASSERT_TRUE(TestDatabaseIsSet());
    connection_ = Open();
  }

  static std::unique_ptr<OdbcConnection> Open() {
    // One ODBC environment for the whole process. It is created on the first Open and lives until
    // exit, after every connection that refers to it.
    static OdbcEnvironment env;
    const ConnectionSettings s = TestDatabaseSettings();
    auto c = std::make_unique<OdbcConnection>(env);
    c->Connect(BuildConnectionString(ResolveDriver("PostgreSQL", {}), s));
    return c;
  }

  static void Execute(OdbcConnection& c, const std::string& sql) { c.Execute(sql); }

  // One function of each kind the gateway may meet: argument types, modes, names, defaults,
  // results of every shape.
  static constexpr const char* kFunctions[] = {
      "create schema discovery_test",
      "create domain discovery_test.code as text",
      "create function discovery_test.types(a text, b varchar(20), c char(3), d int2, e int4, "
      "f int8, g numeric(10,2), h numeric, i float4, j float8, k bool, l date, m time, "
      "n timestamp, o timestamptz, p bytea, q uuid, r json, s int4[]) returns text "
      "language sql as $$ select 'x' $$",
      "create function discovery_test.more_types(a name, b oid, c \"char\", d interval, e money, "
      "f discovery_test.code, g xml, h varchar) returns record language sql as $$ select 1, 2 $$",
      "create function discovery_test.nothing_back(a text) returns void language sql as $$ select $$",
      "create function discovery_test.outputs(a text, out b int, inout c text) "
      "language sql as $$ select 1, 'c' $$",
      "create function discovery_test.cursors(a text) returns setof refcursor "
      "language sql as $$ select null::refcursor $$",
      "create function discovery_test.one_cursor(a int) returns refcursor "
      "language sql as $$ select null::refcursor $$",
      "create function discovery_test.table_of(a int) returns table(x int, y text) "
      "language sql as $$ select 1, 'a' $$",
      "create function discovery_test.set_of(a int) returns setof text language sql as $$ select 'a' $$",
      "create function discovery_test.variadic_list(a int, variadic b text[]) returns int "
      "language sql as $$ select 1 $$",
      "create function discovery_test.no_arguments() returns int language sql as $$ select 1 $$",
      "create function discovery_test.with_default(a text, b text default 'd') returns text "
      "language sql as $$ select a || b $$",
      "create function discovery_test.unnamed(text, int) returns text language sql as $$ select $1 $$",
      "create function discovery_test.of_domain() returns discovery_test.code "
      "language sql as $$ select 'a'::discovery_test.code $$",
  };

  std::unique_ptr<OdbcConnection> connection_;
};

// For each kind of function, our reading of pg_proc must equal the driver catalog's reading. The
// function name is streamed into the message, so a failure says which one differed.
TEST_F(ParameterDiscovery, EveryKindOfFunctionReadsAsTheDriverCatalogReadsIt) {
  for (const char* name :
       {"types", "more_types", "nothing_back", "outputs", "cursors", "one_cursor", "table_of",
        "set_of", "variadic_list", "no_arguments", "with_default", "unnamed", "of_domain"}) {
    const std::string procedure = InSchema("discovery_test.") + name;
    EXPECT_EQ(DiscoverParameters(*connection_, Dialect::kPostgreSql, procedure),
              DiscoverThroughCatalog(*connection_, Dialect::kPostgreSql, procedure))
        << procedure;
  }
}

TEST_F(ParameterDiscovery, TheTestDatabasesProceduresReadAsTheDriverCatalogReadsThem) {
  // Every function of the public schema whose name is not also used in another schema
  // (the catalog function picks among those by schema name, we by the search path), but for
  // those the pool tests create and drop while this runs (all of them named pool_...).
  OdbcStatement st(*connection_);
  // The backslash makes the underscore in LIKE literal, so only names starting "pool_" are
  // excluded. Without it, "_" would match any single character. Names that appear more than once
  // in pg_proc are excluded by the NOT EXISTS.
  auto sql = ToSqlWide(
      "select p.proname from pg_proc p join pg_namespace n on n.oid = p.pronamespace "
      "where n.nspname = 'public' and not exists (select 1 from pg_proc q "
      "where q.proname = p.proname and q.oid <> p.oid) "
      "and p.proname not like 'pool\\_%' "
      "order by 1");
  st.Check(SQLExecDirectW(st.get(), sql.data(), static_cast<SQLINTEGER>(sql.size())), "listing");
  std::vector<std::string> names;
  while (SQL_SUCCEEDED(SQLFetch(st.get()))) names.push_back(GetText(st, 1).value_or(""));
  // Requires more than ten names, so an empty or near-empty listing cannot pass the loop below
  // vacuously.
  ASSERT_GT(names.size(), 10u);
  for (const auto& name : names) {
    EXPECT_EQ(DiscoverParameters(*connection_, Dialect::kPostgreSql, name),
              DiscoverThroughCatalog(*connection_, Dialect::kPostgreSql, name))
        << name;
  }
}

TEST_F(ParameterDiscovery, NamesAreFoundWithoutGroupSuffixAndCase) {
  std::string upper = Schema();
  // The schema name is upper-cased so the lookup is checked for case-insensitivity. The cast to
  // unsigned char keeps toupper defined for every byte value.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Mixed case and the ";1" group suffix must still resolve to with_default.
  auto list = DiscoverParameters(*connection_, Dialect::kPostgreSql, upper + ".With_Default;1");
  ASSERT_EQ(list.declared.size(), 2u);
  EXPECT_EQ(list.declared[0].name, "a");
  EXPECT_EQ(list.declared[1].name, "b");
  // with_default returns text, so a return value is expected.
  EXPECT_TRUE(list.return_value.has_value());
  // The inner try checks the exact message and then rethrows, so EXPECT_THROW still sees a
  // runtime_error.
  EXPECT_THROW(
      {
        try {
          DiscoverParameters(*connection_, Dialect::kPostgreSql,
                             InSchema("discovery_test.no_such_function"));
        } catch (const std::runtime_error& e) {
          EXPECT_EQ(std::string(e.what()),
                    InSchema("Could not find stored procedure 'discovery_test.no_such_function'."));
          throw;
        }
      },
      std::runtime_error);
}

TEST_F(ParameterDiscovery, AConnectionTheServerDroppedFailsWithAnError) {
  // The driver's catalog function crashes the process here; our discovery reports an error.
  auto killer = Open();
  OdbcStatement st(*connection_);
  auto sql = ToSqlWide("select pg_backend_pid()");
  st.Check(SQLExecDirectW(st.get(), sql.data(), static_cast<SQLINTEGER>(sql.size())), "pid");
  st.Check(SQLFetch(st.get()), "pid");
  // This is the server process id of connection_'s own session.
  const std::string pid = GetText(st, 1).value_or("0");
  SQLCloseCursor(st.get());
  // connection_ is not told that its backend is gone; it only finds out on its next use, inside
  // DiscoverParameters.
  killer->Execute("select pg_terminate_backend(" + pid + ")");
  // The failure must surface as OdbcError, not as any other exception or a crash.
  EXPECT_THROW(DiscoverParameters(*connection_, Dialect::kPostgreSql, InSchema("discovery_test.types")),
               OdbcError);
}

}  // namespace
}  // namespace veltra::db
