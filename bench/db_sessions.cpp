// The cost of one database call with and without a kept session, per driver path:
//  - FreeTDS against the tests' TDS endpoint on loopback: the service's path (a connection per
//    call, as FreeTDS cannot reset a kept session), and the same call on one kept connection
//    (what a pool would give). The endpoint answers at once, so the difference is what the
//    driver and the login round trips cost; a real server adds its own login work on top.
//  - PostgreSQL (psqlODBC) when the VELTRA_TEST_PG_* variables name a database: the service's
//    pooled path and a connection per call (Pool_Size=0).
// Usage: bench_db_sessions [calls]   (scripts in bench/db_sessions.sh)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "db/connection.h"
#include "db/dialect.h"
#include "db/gateway.h"
#include "db/odbc_handles.h"
#include "tests/db/tds_endpoint.h"

namespace {

using namespace veltra;
namespace tds = veltra::testing::tds;

class NoBoxes : public db::ResponseBoxes {
 public:
  bool ShowResponse() const override { return false; }
  void ShowMessage(std::string_view) override {}
};

// Microseconds per call of `call`, over `calls` calls after 20 for warming up.
double PerCall(int calls, const std::function<void()>& call) {
  for (int i = 0; i < 20; ++i) call();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) call();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::micro>(elapsed).count() / calls;
}

void Report(const char* path, double us) { std::printf("%-58s %9.1f us/call\n", path, us); }

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 500;
  NoBoxes boxes;

  tds::TdsEndpoint endpoint;
  endpoint.Define("sp_country_select_2371",
                  {{{"@a", tds::NVarChar(20)}},
                   [](const tds::Rpc&) {
                     tds::Reply r;
                     r.Columns({{"cp", tds::Int()}, {"np", tds::NVarChar(50)}});
                     r.Row({"1", "one"}).Row({"2", "two"});
                     return std::move(r.DoneInProc(2).ReturnStatus(0).DoneProc());
                   }});
  db::ConnectionSettings s;
  s.provider = "FreeTDS";
  s.server = endpoint.server();
  s.database = "clinic";
  s.user = "web";
  s.password = "secret";
  s.pool_size = 16;
  s.proc_cache_seconds = 60;
  {
    auto database = db::MakeOdbcDatabase(s);
    db::StoredProcGateway gateway(*database, boxes);
    Report("FreeTDS, the service (a connection per call)",
           PerCall(calls, [&] { gateway.ExecEnvelope("sp_country_select_2371", {"x"}); }));
  }
  {
    db::OdbcEnvironment env;
    db::OdbcConnection connection(env);
    connection.Connect(db::BuildConnectionString("FreeTDS", s));
    Report("FreeTDS, one kept connection (no reset between calls)", PerCall(calls, [&] {
             db::OdbcStatement st(connection);
             auto text = db::ToSqlWide("{? = call sp_country_select_2371(?)}");
             SQLINTEGER status = 0;
             SQLLEN indicator = 0, x_bytes = sizeof(SQLWCHAR);
             SQLWCHAR x[] = {u'x', 0};
             SQLBindParameter(st.get(), 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &status,
                              0, &indicator);
             SQLBindParameter(st.get(), 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0, x,
                              sizeof(x), &x_bytes);
             st.Check(SQLExecDirectW(st.get(), text.data(), static_cast<SQLINTEGER>(text.size())), "call");
             while (SQL_SUCCEEDED(SQLFetch(st.get()))) {
             }
             while (SQL_SUCCEEDED(SQLMoreResults(st.get()))) {
             }
           }));
  }

  const char* host = std::getenv("VELTRA_TEST_PG_HOST");
  if (host && *host) {
    db::ConnectionSettings pg;
    pg.provider = "PostgreSQL";
    pg.server = std::string(host) + "," + std::getenv("VELTRA_TEST_PG_PORT");
    pg.database = std::getenv("VELTRA_TEST_PG_DB");
    pg.user = std::getenv("VELTRA_TEST_PG_USER");
    pg.password = std::getenv("VELTRA_TEST_PG_PASSWORD");
    pg.proc_cache_seconds = 60;
    for (unsigned pool : {16u, 0u}) {
      pg.pool_size = pool;
      auto database = db::MakeOdbcDatabase(pg);
      db::StoredProcGateway gateway(*database, boxes);
      Report(pool ? "PostgreSQL, the service (pooled sessions)" : "PostgreSQL, a connection per call (Pool_Size=0)",
             PerCall(calls, [&] { gateway.ExecEnvelope("sp_country_select_2371", {}); }));
    }
  }
  return 0;
}
