// Pooled sessions and the procedure parameter cache against real PostgreSQL: the private
// cluster of scripts/test, and for the restart test a cluster of the test's own that it
// restarts under load.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "base/row_set.h"
#include "db/connection.h"
#include "tests/support/environment.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_database.h"
#include "tests/support/wait_until.h"

namespace veltra::db {
namespace {

using testing::Env;
using testing::SetEnv;
using testing::TempFolder;

// The sessions of this process are told apart from those of other tests by their name.
const std::string& AppName() {
  static const std::string name = [] {
    std::string n = "veltra-pool-test-" +
                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    SetEnv("PGAPPNAME", n);
    return n;
  }();
  return name;
}

ConnectionSettings ClusterSettings(const std::string& host, const std::string& port,
                                   const std::string& password) {
  ConnectionSettings s;
  s.provider = "PostgreSQL";
  s.server = host + "," + port;
  s.database = "veltra_test";
  s.user = "veltra";
  s.password = password;
  return s;
}

// The first result row of a call, column name -> value.
std::map<std::string, std::string> FirstRow(CallResult r) {
  std::map<std::string, std::string> row;
  if (!r.rows) return row;
  r.rows->First();
  if (r.rows->RowCount() == 0) return row;
  for (std::size_t c = 0; c < r.rows->Columns().size(); ++c) {
    row[r.rows->Columns()[c].name] = r.rows->Value(c).value_or("NULL");
  }
  return row;
}

Call Procedure(const std::string& name, std::vector<Binding> inputs = {}) {
  Call c;
  c.procedure = name;
  c.mode = RunMode::kOpen;
  c.inputs = std::move(inputs);
  return c;
}

// What a function returning a scalar returned.
std::string Returned(Database& db, const std::string& name, std::vector<Binding> inputs) {
  Call c;
  c.procedure = name;
  c.inputs = std::move(inputs);
  c.outputs = {0};
  return db.Run(c).outputs.at(0).value_or("NULL");
}

Call Query(const std::string& sql, RunMode mode = RunMode::kOpen) {
  Call c;
  c.procedure = sql;
  c.is_query = true;
  c.mode = mode;
  return c;
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::TestDatabaseIsSet());
    AppName();
    base_ = ClusterSettings(Env("VELTRA_TEST_PG_HOST"), Env("VELTRA_TEST_PG_PORT"),
                            Env("VELTRA_TEST_PG_PASSWORD"));
    monitor_ = MakeOdbcDatabase(base_);  // a connection per call: never counted below
  }

  ConnectionSettings Pooled(unsigned size, unsigned cache_seconds = 0) {
    ConnectionSettings s = base_;
    s.pool_size = size;
    s.proc_cache_seconds = cache_seconds;
    return s;
  }

  std::string Scalar(const std::string& sql) {
    auto row = FirstRow(monitor_->Run(Query(sql)));
    return row.empty() ? "no row" : row.begin()->second;
  }

  // Backends of this process besides the monitor's own; waits a moment for `expected`,
  // since a backend leaves the view shortly after its client disconnects.
  int CountBackends() {
    return std::stoi(Scalar("select count(*) from pg_stat_activity where application_name = '" +
                            AppName() + "' and pid <> pg_backend_pid()"));
  }
  int OpenBackends(int expected) {
    int count = -1;
    for (int i = 0; i < 100; ++i) {
      count = CountBackends();
      if (count == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return count;
  }

  ConnectionSettings base_;
  std::unique_ptr<Database> monitor_;
};

TEST_F(PoolTest, PooledCallsSeeNoSessionStateOfEarlierCalls) {
  auto pooled = MakeOdbcDatabase(Pooled(1));
  const std::string stamp = "select timestamp '2026-01-02 03:04:05.678' as t, 1.5::float8 as f";
  const auto fresh_values = FirstRow(monitor_->Run(Query(stamp)));

  const auto left = FirstRow(pooled->Run(Procedure("pool_leave_state")));
  const auto probe = FirstRow(pooled->Run(Procedure("pool_probe_state")));
  ASSERT_EQ(probe.at("pid"), left.at("pid")) << "the second call should reuse the session";
  EXPECT_EQ(probe.at("no_temp_table"), "true");
  EXPECT_EQ(probe.at("probe_setting"), "");
  EXPECT_NE(probe.at("search_path"), "pg_catalog");
  EXPECT_EQ(probe.at("date_style").substr(0, 3), "ISO");
  EXPECT_EQ(probe.at("advisory_locks"), "0");
  EXPECT_EQ(probe.at("prepared"), "0");
  EXPECT_EQ(probe.at("channels"), "0");
  EXPECT_EQ(probe.at("app"), AppName());
  // Values read on a reused session are what a fresh connection reads.
  EXPECT_EQ(FirstRow(pooled->Run(Query(stamp))), fresh_values);
  // The advisory lock the first call took is free for others again.
  EXPECT_EQ(Scalar("select pg_try_advisory_lock(4242)::text || pg_advisory_unlock(4242)::text"),
            "truetrue");
}

// A call without parameters carries its session's reset in its own round trip, and the next
// call takes the session without another one: what the first left must be gone all the same.
TEST_F(PoolTest, ParameterlessCallsLeaveNoSessionStateForTheNext) {
  monitor_->Run(Query(
      "create or replace function pool_plain_leave() returns table(pid text) language plpgsql as $$ "
      "begin perform set_config('veltra.plain_probe', 'left', false); set datestyle = 'SQL, DMY'; "
      "create temp table if not exists pool_plain_scratch (v text); "
      "perform pg_advisory_lock(4243); execute 'prepare pool_plain_p as select 1'; "
      "listen pool_plain_channel; "
      "return query select pg_backend_pid()::text; end $$",
      RunMode::kExecute));
  monitor_->Run(Query(
      "create or replace function pool_plain_probe() returns table(pid text, probe_setting text, "
      "date_style text, no_temp_table boolean, advisory_locks bigint, prepared bigint, "
      "channels bigint) language sql as $$ select pg_backend_pid()::text, "
      "coalesce(current_setting('veltra.plain_probe', true), ''), current_setting('datestyle'), "
      "to_regclass('pg_temp.pool_plain_scratch') is null, "
      "(select count(*) from pg_locks where locktype = 'advisory' and pid = pg_backend_pid()), "
      "(select count(*) from pg_prepared_statements), "
      "(select count(*) from pg_listening_channels()) $$",
      RunMode::kExecute));
  auto pooled = MakeOdbcDatabase(Pooled(1, 60));
  for (int round = 0; round < 2; ++round) {
    const auto left = FirstRow(pooled->Run(Procedure("pool_plain_leave")));
    const auto probe = FirstRow(pooled->Run(Procedure("pool_plain_probe")));
    ASSERT_EQ(probe.at("pid"), left.at("pid")) << "the second call should reuse the session";
    EXPECT_EQ(probe.at("probe_setting"), "") << "round " << round;
    EXPECT_EQ(probe.at("date_style").substr(0, 3), "ISO") << "round " << round;
    EXPECT_EQ(probe.at("no_temp_table"), "True") << "round " << round;
    EXPECT_EQ(probe.at("advisory_locks"), "0") << "round " << round;
    EXPECT_EQ(probe.at("prepared"), "0") << "round " << round;
    EXPECT_EQ(probe.at("channels"), "0") << "round " << round;
  }
  EXPECT_EQ(Scalar("select pg_try_advisory_lock(4243)::text || pg_advisory_unlock(4243)::text"),
            "truetrue");
  // A parameterless call that fails leaves its session to the full reset before the next.
  monitor_->Run(Query(
      "create or replace function pool_plain_fail() returns table(v text) language plpgsql as $$ "
      "begin perform set_config('veltra.plain_probe', 'failed', false); "
      "raise exception 'refused'; end $$",
      RunMode::kExecute));
  auto error_of = [](Database& db) {
    try {
      db.Run(Procedure("pool_plain_fail"));
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // The same text as where the call goes alone.
  EXPECT_EQ(error_of(*pooled), error_of(*monitor_));
  EXPECT_NE(error_of(*pooled).find("refused"), std::string::npos);
  EXPECT_EQ(FirstRow(pooled->Run(Procedure("pool_plain_probe"))).at("probe_setting"), "");
  for (const char* fn : {"pool_plain_leave", "pool_plain_probe", "pool_plain_fail"}) {
    monitor_->Run(Query(std::string("drop function ") + fn, RunMode::kExecute));
  }
}

TEST_F(PoolTest, PoolSizeZeroOpensAndClosesOneBackendPerCall) {
  auto unpooled = MakeOdbcDatabase(Pooled(0));
  std::set<std::string> pids;
  for (int i = 0; i < 5; ++i) {
    pids.insert(FirstRow(unpooled->Run(Procedure("pool_probe_state"))).at("pid"));
    EXPECT_EQ(OpenBackends(0), 0) << "call " << i << " left its backend open";
  }
  EXPECT_EQ(pids.size(), 5u);
}

TEST_F(PoolTest, PooledCallsShareOneBackendThatOutlivesThem) {
  std::set<std::string> pids;
  {
    auto pooled = MakeOdbcDatabase(Pooled(4));
    for (int i = 0; i < 5; ++i) {
      pids.insert(FirstRow(pooled->Run(Procedure("pool_probe_state"))).at("pid"));
    }
    EXPECT_EQ(OpenBackends(1), 1);
  }
  EXPECT_EQ(pids.size(), 1u);
  EXPECT_EQ(OpenBackends(0), 0) << "the pool closes its sessions when it goes";
}

TEST_F(PoolTest, ACallWaitingForTheOnlySessionGetsItWhenItIsGivenBack) {
  auto pooled = MakeOdbcDatabase(Pooled(1));
  std::string first_pid, second_pid;
  std::thread holder([&] {
    first_pid = FirstRow(pooled->Run(Query(
        "select pg_backend_pid()::text as pid, pg_sleep(1)::text as slept"))).at("pid");
  });
  // The second call is asked once the first one's query runs on the only session.
  const bool holding = testing::WaitUntil([&] {
    return Scalar("select count(*) from pg_stat_activity where application_name = '" +
                  AppName() + "' and pid <> pg_backend_pid() and state = 'active'" +
                  " and query like '%pg_sleep(1)%'") == "1";
  });
  if (!holding) {
    holder.join();
    FAIL() << "the first call's query did not start within 10 s";
  }
  const auto asked = std::chrono::steady_clock::now();
  second_pid = FirstRow(pooled->Run(Procedure("pool_probe_state"))).at("pid");
  const auto waited = std::chrono::steady_clock::now() - asked;
  holder.join();
  // Not a connection beyond the pool after the wait for a session ran out.
  EXPECT_EQ(second_pid, first_pid);
  EXPECT_LT(waited, std::chrono::seconds(3));
}

TEST_F(PoolTest, ACallThatFailsBeforeItRunsGivesItsSessionBack) {
  auto pooled = MakeOdbcDatabase(Pooled(1));
  Call failing = Procedure("pool_probe_state");
  failing.after_connect = [] { throw std::runtime_error("the operator's box failed"); };
  EXPECT_THROW(pooled->Run(failing), std::runtime_error);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(FirstRow(pooled->Run(Procedure("pool_probe_state"))).at("pid").empty());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3))
      << "the only pooled session was never given back";
}

TEST_F(PoolTest, ConcurrentCallsNeverOpenMoreThanThePoolSize) {
  auto pooled = MakeOdbcDatabase(Pooled(3));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        try {
          pooled->Run(Query("select pg_sleep(0.01)", RunMode::kExecute));
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  int most = 0;
  for (int i = 0; i < 10; ++i) {
    most = std::max(most, CountBackends());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_LE(most, 3);
  EXPECT_LE(OpenBackends(3), 3);
}

TEST_F(PoolTest, IdleSessionsAreClosedAfterTheirLifetime) {
  ConnectionSettings s = Pooled(4);
  s.pool_idle_seconds = 1;
  auto pooled = MakeOdbcDatabase(s);
  pooled->Run(Procedure("pool_probe_state"));
  EXPECT_EQ(OpenBackends(1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(OpenBackends(0), 0);
  // And the next call simply connects again.
  EXPECT_FALSE(FirstRow(pooled->Run(Procedure("pool_probe_state"))).empty());
}

// Each case changes a procedure after its parameters were cached; the first call after the
// change must already work.
struct AlterCase {
  const char* name;
  const char* before;  // argument list and body of the function before
  const char* after;
  std::vector<Binding> first_inputs;
  std::vector<Binding> second_inputs;
  const char* expected;  // what the second call returns
};

void PrintTo(const AlterCase& c, std::ostream* os) { *os << c.name; }

class ProcedureChange : public PoolTest, public ::testing::WithParamInterface<AlterCase> {};

TEST_P(ProcedureChange, IsPickedUpAtTheFirstCallAfterIt) {
  const AlterCase& c = GetParam();
  const std::string fn = std::string("pool_altered_") + c.name;
  auto define = [&](const std::string& signature) {
    monitor_->Run(Query("drop function if exists " + fn, RunMode::kExecute));
    monitor_->Run(Query("create function " + fn + signature, RunMode::kExecute));
  };
  define(c.before);
  auto pooled = MakeOdbcDatabase(Pooled(2, 600));
  Returned(*pooled, fn, c.first_inputs);
  define(c.after);
  EXPECT_EQ(Returned(*pooled, fn, c.second_inputs), c.expected);
  monitor_->Run(Query("drop function " + fn, RunMode::kExecute));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcedureChange,
    ::testing::Values(
        AlterCase{"more_positions", "(a text) returns text as $$ select a $$ language sql",
                  "(a text, b text) returns text as $$ select a || b $$ language sql",
                  {Binding::At(1, "x")}, {Binding::At(1, "x"), Binding::At(2, "y")}, "xy"},
        AlterCase{"renamed", "(a text) returns text as $$ select a $$ language sql",
                  "(renamed text) returns text as $$ select 'r:' || renamed $$ language sql",
                  {Binding::Named("a", "x")}, {Binding::Named("renamed", "y")}, "r:y"},
        AlterCase{"retyped", "(a text) returns text as $$ select a $$ language sql",
                  "(a integer) returns text as $$ select (a + 1)::text $$ language sql",
                  {Binding::At(1, "1")}, {Binding::At(1, "41")}, "42"},
        AlterCase{"fewer_positions",
                  "(a text, b text) returns text as $$ select a || b $$ language sql",
                  "(a text) returns text as $$ select 'one:' || a $$ language sql",
                  {Binding::At(1, "x"), Binding::At(2, "y")}, {Binding::At(1, "z")}, "one:z"}),
    [](const ::testing::TestParamInfo<AlterCase>& info) { return std::string(info.param.name); });

TEST_F(PoolTest, CachedParametersAreReadAgainAfterTheirTime) {
  const std::string fn = "pool_cache_expiry";
  monitor_->Run(Query("create or replace function " + fn +
                          "(a text) returns text as $$ select 'v1:' || a $$ language sql",
                      RunMode::kExecute));
  auto pooled = MakeOdbcDatabase(Pooled(2, 1));
  EXPECT_EQ(Returned(*pooled, fn, {Binding::At(1, "x")}), "v1:x");
  // The same parameter name and type, so nothing fails; the new default of a second
  // parameter is only known once the list is read again.
  monitor_->Run(Query("drop function " + fn, RunMode::kExecute));
  monitor_->Run(Query("create function " + fn +
                          "(a text, b text default 'd') returns text as $$ select 'v2:' || a || b "
                          "$$ language sql",
                      RunMode::kExecute));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(Returned(*pooled, fn, {Binding::At(1, "x"), Binding::At(2, "y")}), "v2:xy");
  monitor_->Run(Query("drop function " + fn, RunMode::kExecute));
}

// A cluster of this test's own, so that restarting it disturbs no other test.
class OwnCluster {
 public:
  OwnCluster() : dir_(temp_.path() / "pg") {
    // The server runs as the user postgres, who must be able to pass through.
    std::filesystem::permissions(temp_.path(), std::filesystem::perms::owner_all |
                                                   std::filesystem::perms::group_exec |
                                                   std::filesystem::perms::others_exec);
    const auto out = (temp_.path() / "cluster.env").string();
    started_ = Script("start") + " >" + out + " 2>&1";
    ok_ = std::system(started_.c_str()) == 0;
    std::ifstream in(out);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    if (!ok_) {
      error_ = all;
      return;
    }
    auto value = [&](const std::string& key) {
      auto at = all.find(key + "=");
      if (at == std::string::npos) return std::string();
      at += key.size() + 1;
      return all.substr(at, all.find_first_of(" \n", at) - at);
    };
    settings_ = ClusterSettings("127.0.0.1", value("VELTRA_TEST_PG_PORT"), value("VELTRA_TEST_PG_PASSWORD"));
  }
  ~OwnCluster() { std::system((Script("stop") + " >/dev/null 2>&1").c_str()); }

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  const ConnectionSettings& settings() const { return settings_; }
  bool Restart() { return std::system((Script("restart") + " >/dev/null 2>&1").c_str()) == 0; }

 private:
  std::string Script(const std::string& action) const {
    return std::string("\"") + VELTRA_SOURCE_DIR + "/scripts/pg-cluster\" " + action + " \"" +
           dir_.string() + "\"";
  }
  TempFolder temp_{"veltra-pool-pg-"};
  std::filesystem::path dir_;
  std::string started_, error_;
  bool ok_ = false;
  ConnectionSettings settings_;
};

TEST(PoolRestart, ServerRestartCostsOnlyTheCallsItInterrupts) {
#ifdef _WIN32
  GTEST_SKIP() << "starts and restarts a cluster of its own through scripts/pg-cluster, which "
                  "a Windows process cannot run; the pool code is the same on Linux";
#endif
  OwnCluster cluster;
  ASSERT_TRUE(cluster.ok()) << cluster.error();
  ConnectionSettings s = cluster.settings();
  s.pool_size = 4;
  s.proc_cache_seconds = 60;
  auto pooled = MakeOdbcDatabase(s);
  pooled->Run(Query("create function pool_work(a text) returns text as $$ select a $$ language sql",
                    RunMode::kExecute));
  auto work = [&] { return Returned(*pooled, "pool_work", {Binding::At(1, "ok")}); };

  // Four sessions are idle in the pool when the server restarts: not one call may fail.
  {
    std::vector<std::thread> fill;
    for (int t = 0; t < 4; ++t) fill.emplace_back([&] { pooled->Run(Query("select pg_sleep(0.05)", RunMode::kExecute)); });
    for (auto& t : fill) t.join();
  }
  ASSERT_TRUE(cluster.Restart());
  for (int i = 0; i < 8; ++i) {
    EXPECT_NO_THROW(work()) << "call " << i << " after the restart";
  }

  // Sessions whose last call carried its reset are taken without a round trip while fresh;
  // after a restart they are idle longer than that and are probed all the same.
  pooled->Run(Query("create function pool_plain() returns table(v text) as $$ select 'ok'::text $$ "
                    "language sql", RunMode::kExecute));
  auto plain = [&] { return FirstRow(pooled->Run(Procedure("pool_plain"))).at("v"); };
  {
    std::vector<std::thread> fill;
    for (int t = 0; t < 4; ++t) fill.emplace_back([&] { plain(); });
    for (auto& t : fill) t.join();
  }
  ASSERT_TRUE(cluster.Restart());
  for (int i = 0; i < 8; ++i) {
    EXPECT_NO_THROW(plain()) << "parameterless call " << i << " after the restart";
  }

  // Under load: calls fail only while the server is away.
  std::atomic<bool> stop{false}, restarting{false};
  std::atomic<int> failed_outside{0}, done{0};
  std::vector<std::thread> load;
  for (int t = 0; t < 4; ++t) {
    load.emplace_back([&] {
      while (!stop) {
        const bool during_before = restarting;
        try {
          work();
          ++done;
        } catch (const std::exception&) {
          if (!during_before && !restarting) ++failed_outside;
        }
      }
    });
  }
  // The restart comes once the load is answered, and the load runs on until calls are
  // answered again after it.
  const bool loaded = testing::WaitUntil([&] { return done > 0; });
  restarting = true;
  const bool restarted = cluster.Restart();
  restarting = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int before_stop = done;
  testing::WaitUntil([&] { return done > before_stop; });
  stop = true;
  for (auto& t : load) t.join();
  ASSERT_TRUE(loaded) << "no call was answered within 10 s before the restart";
  ASSERT_TRUE(restarted);
  EXPECT_EQ(failed_outside, 0);
  EXPECT_GT(done.load(), before_stop) << "the service answers normally after the restart";
  EXPECT_EQ(work(), "ok");
}

// A restart with calls arriving all the time: a call that cannot reach the server before
// its procedure was sent waits for it (DataBase_Reconnect_Seconds) instead of failing, so the
// restart costs at most the calls that were in flight when the server went down; every call
// after it is served, and the log says once that the database went away and once that it
// came back.
TEST(PoolRestart, CallsArrivingWhileTheServerIsDownWaitForIt) {
#ifdef _WIN32
  GTEST_SKIP() << "starts and restarts a cluster of its own through scripts/pg-cluster, which "
                  "a Windows process cannot run; the pool code is the same on Linux";
#endif
  OwnCluster cluster;
  ASSERT_TRUE(cluster.ok()) << cluster.error();
  ConnectionSettings s = cluster.settings();
  constexpr int kClients = 16;
  s.pool_size = kClients;
  s.proc_cache_seconds = 60;
  s.reconnect_seconds = 30;
  std::mutex log_mutex;
  std::vector<std::string> log;
  s.log_service = [&](const std::string& line) {
    std::lock_guard lock(log_mutex);
    log.push_back(line);
  };
  auto pooled = MakeOdbcDatabase(s);
  pooled->Run(Query("create function pool_wait(a text) returns text as $$ select a $$ language sql",
                    RunMode::kExecute));
  auto work = [&] { return Returned(*pooled, "pool_wait", {Binding::At(1, "ok")}); };

  std::atomic<bool> stop{false};
  std::atomic<int> failed{0}, done{0};
  std::vector<std::thread> load;
  for (int t = 0; t < kClients; ++t) {
    load.emplace_back([&] {
      while (!stop) {
        try {
          work();
          ++done;
        } catch (const std::exception&) {
          ++failed;
        }
      }
    });
  }
  const bool loaded = testing::WaitUntil([&] { return done > 100; });
  const bool restarted = cluster.Restart();
  const int after_restart = done;
  const bool served = testing::WaitUntil([&] { return done > after_restart + 100; }, std::chrono::seconds(40));
  stop = true;
  for (auto& t : load) t.join();
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(restarted);
  EXPECT_TRUE(served) << "calls are served again after the restart";
  EXPECT_LE(failed.load(), kClients) << "more calls failed than were in flight";
  std::cout << failed << " call(s) failed, " << done << " served\n";
  std::lock_guard lock(log_mutex);
  int away = 0, back = 0;
  for (const auto& line : log) {
    away += line.rfind("The database cannot be reached", 0) == 0;
    back += line == "The database can be reached again";
  }
  EXPECT_EQ(away, 1);
  EXPECT_EQ(back, 1);
}

}  // namespace
}  // namespace veltra::db
