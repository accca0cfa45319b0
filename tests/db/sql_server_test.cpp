// The gateway on SQL Server, over the fake ODBC layer of fake_odbc.h: the real OdbcDatabase,
// a fake driver that answers as the Microsoft driver and SQL Server do.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/console_response_boxes.h"
#include "db/connection.h"
#include "db/gateway.h"
#include "tests/db/fake_odbc.h"
#include "tests/support/recording_console.h"
#include "wire/typed_json.h"

namespace veltra::db {
namespace {

using testing::RecordingConsole;
using namespace testing::fake_odbc;

FakeParam In(const std::string& name, SQLSMALLINT type = SQL_WVARCHAR, SQLINTEGER size = 50) {
  return {name, SQL_PARAM_INPUT, type, size};
}
FakeParam Out(const std::string& name, SQLSMALLINT type = SQL_WVARCHAR, SQLINTEGER size = 50) {
  return {name, SQL_PARAM_INPUT_OUTPUT, type, size};
}

FakeResultSet OneValue(const std::string& column, Text value) {
  return {{{column, SQL_WVARCHAR}}, {{std::move(value)}}};
}

class SqlServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Reset();
    settings_.provider = "SQL Server";
    settings_.server = "clinic-db,1433";
    settings_.database = "clinic";
    settings_.user = "web";
    settings_.password = "secret";
    settings_.log_service = [this](const std::string& line) { log_.push_back(line); };
    // @@TRANCOUNT as the procedure sees it.
    server_.Define("sp_trancount", {{}, [](Invocation& inv) {
                                      inv.results.push_back(OneValue("n", std::to_string(*inv.trancount)));
                                    }});
  }

  std::unique_ptr<Database> Open(unsigned pool_size = 0, unsigned cache_seconds = 0) {
    ConnectionSettings s = settings_;
    s.pool_size = pool_size;
    s.proc_cache_seconds = cache_seconds;
    return MakeOdbcDatabase(s);
  }

  std::string Trancount(Database& db) {
    return StoredProcGateway(db, boxes_).ExecEnvelope("sp_trancount", {});
  }

  FakeServer& server_ = FakeServer::Get();
  ConnectionSettings settings_;
  std::vector<std::string> log_;
  RecordingConsole console_;
  ConsoleResponseBoxes boxes_{console_};
};

TEST_F(SqlServerTest, Driver18RefusesAnUnverifiableCertificateAndSaysSo) {
  server_.certificate_trusted = false;
  auto db = Open();
  try {
    StoredProcGateway(*db, boxes_).ExecEnvelope("sp_trancount", {});
    ADD_FAILURE() << "connected";
  } catch (const std::exception& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("certificate verify failed"), std::string::npos) << what;
    EXPECT_NE(what.find("DataBase_Trust_Server_Certificate"), std::string::npos) << what;
    EXPECT_EQ(what.find("[Microsoft]"), std::string::npos) << what;
    EXPECT_EQ(what.find("secret"), std::string::npos) << what;
  }
  settings_.trust_server_certificate = true;
  auto trusting = Open();
  EXPECT_EQ(Trancount(*trusting), "{\"Data\":[{\"n\":\"0\"}]}");
  EXPECT_NE(server_.connection_strings.back().find("TrustServerCertificate=yes;"), std::string::npos);
}

TEST_F(SqlServerTest, ProcedureErrorAnswersTheServersOwnTextAndLogsEveryRecord) {
  server_.Define("sp_refuse", {{In("@reason")}, [](Invocation& inv) {
                                 inv.errors.push_back({"42000", 50000, "Refused: " + *inv.args[0]});
                                 inv.errors.push_back({"01000", 0, "a second record"});
                               }});
  auto db = Open();
  try {
    StoredProcGateway(*db, boxes_).ExecEnvelope("sp_refuse", {"no rights"});
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Refused: no rights");
  }
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[0],
            "sp_refuse failed: SQLSTATE 42000 (50000): [Microsoft][ODBC Driver 18 for SQL "
            "Server][SQL Server]Refused: no rights");
  EXPECT_EQ(log_[1],
            "sp_refuse failed: SQLSTATE 01000 (0): [Microsoft][ODBC Driver 18 for SQL Server][SQL "
            "Server]a second record");
}

// A procedure that opens a transaction and raises: the session goes back to the pool with
// no transaction open, and the next call on it sees none.
TEST_F(SqlServerTest, FailedCallLeavesNoTransactionOpenInThePool) {
  server_.Define("sp_opens_and_raises", {{}, [](Invocation& inv) {
                                           ++*inv.trancount;
                                           inv.errors.push_back({"42000", 50000, "failed inside"});
                                         }});
  auto db = Open(1);
  EXPECT_THROW(StoredProcGateway(*db, boxes_).ExecEnvelope("sp_opens_and_raises", {}),
               std::runtime_error);
  EXPECT_EQ(server_.OpenConnections(), 1);
  EXPECT_EQ(server_.OpenTrancounts(), std::vector<int>{0}) << "a transaction waits in the pool";
  EXPECT_EQ(Trancount(*db), "{\"Data\":[{\"n\":\"0\"}]}");
  EXPECT_EQ(server_.connects, 1) << "the same session served both calls";
}

TEST_F(SqlServerTest, PooledSessionIsProbedBeforeReuse) {
  auto db = Open(2);
  Trancount(*db);
  server_.statements.clear();
  Trancount(*db);
  ASSERT_EQ(server_.statements.size(), 2u);
  EXPECT_EQ(server_.statements[0], "SELECT 1");
  EXPECT_EQ(server_.statements[1], "{? = call sp_trancount}");
}

TEST_F(SqlServerTest, ServerRestartCostsNoCallThatWasNotRunning) {
  auto db = Open(2, 600);
  Trancount(*db);
  server_.Restart();
  EXPECT_EQ(Trancount(*db), "{\"Data\":[{\"n\":\"0\"}]}");
  EXPECT_EQ(server_.connects, 2);
}

struct ConnectFailure { const char* name; const char* state; bool retried; };
class ConnectFailureTest : public SqlServerTest, public ::testing::WithParamInterface<ConnectFailure> {};

TEST_P(ConnectFailureTest, IsRetriedOnceWhenItIsTheLink) {
  server_.next_connect_errors.push_back({GetParam().state, 0, "the link failed"});
  auto db = Open();
  if (GetParam().retried) {
    EXPECT_EQ(Trancount(*db), "{\"Data\":[{\"n\":\"0\"}]}");
    EXPECT_EQ(server_.connects, 2);
  } else {
    EXPECT_THROW(Trancount(*db), std::runtime_error);
    EXPECT_EQ(server_.connects, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(All, ConnectFailureTest,
                         ::testing::Values(ConnectFailure{"LinkFailure", "08S01", true},
                                           ConnectFailure{"CannotConnect", "08001", true},
                                           ConnectFailure{"LoginTimeout", "HYT00", true},
                                           ConnectFailure{"WrongPassword", "28000", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SqlServerTest, LinkFailureWhileTheProcedureRunsIsNotRetried) {
  int runs = 0;
  server_.Define("sp_cut_off", {{}, [&](Invocation& inv) {
                                  ++runs;
                                  inv.errors.push_back({"08S01", 10054, "Communication link failure"});
                                }});
  auto db = Open();
  EXPECT_THROW(StoredProcGateway(*db, boxes_).ExecEnvelope("sp_cut_off", {}), std::runtime_error);
  EXPECT_EQ(runs, 1);
}

// ALTER PROCEDURE under a cached parameter list: the server refuses the first call, which is
// then run once with the list read again.
struct AlterCase {
  const char* name;
  std::vector<FakeParam> before, after;
  std::vector<std::string> first, second;
  long refused_with;
};

class StaleListTest : public SqlServerTest, public ::testing::WithParamInterface<AlterCase> {};

TEST_P(StaleListTest, IsReadAgainAndTheCallRunsOnce) {
  const AlterCase& c = GetParam();
  int runs = 0;
  auto body = [&](Invocation& inv) {
    ++runs;
    std::string joined;
    for (const auto& a : inv.args) joined += a.value_or("NULL") + "|";
    inv.results.push_back(OneValue("args", joined));
  };
  server_.Define("sp_altered", {c.before, body});
  auto db = Open(1, 600);
  StoredProcGateway gateway(*db, boxes_);
  gateway.ExecEnvelope("sp_altered", c.first);
  server_.Define("sp_altered", {c.after, body});
  runs = 0;
  std::string envelope = gateway.ExecEnvelope("sp_altered", c.second);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(server_.procedure_columns_calls, 2);
  EXPECT_NE(envelope.find("\"args\""), std::string::npos) << envelope;
}

INSTANTIATE_TEST_SUITE_P(
    All, StaleListTest,
    ::testing::Values(AlterCase{"TooManyArguments8144", {In("@a"), In("@b")}, {In("@a")}, {"x", "y"}, {"z"}, 8144},
                      AlterCase{"ParameterNotSupplied201", {In("@a")}, {In("@a"), In("@b")}, {"x"}, {"z"}, 201},
                      AlterCase{"NoParameters8146", {In("@a")}, {}, {"x"}, {}, 8146}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SqlServerTest, CachedListNeverOutlivesItsTime) {
  server_.Define("sp_cached", {{In("@a")}, [](Invocation& inv) { inv.results.push_back(OneValue("a", inv.args[0])); }});
  auto db = Open(1, 1);
  StoredProcGateway gateway(*db, boxes_);
  gateway.ExecEnvelope("sp_cached", {"1"});
  gateway.ExecEnvelope("sp_cached", {"2"});
  EXPECT_EQ(server_.procedure_columns_calls, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  gateway.ExecEnvelope("sp_cached", {"3"});
  EXPECT_EQ(server_.procedure_columns_calls, 2);
}

// Document content crosses the code page as wide characters: Persian letters of code page
// 1256 survive both ways, a character outside it becomes '?', nothing else changes.
TEST_F(SqlServerTest, DocumentContentAsWideCharactersThroughTheCodePage) {
  std::string stored;
  server_.Define("sp_doc_file_insert_2701",
                 {{In("@cp"), In("@cfile", SQL_VARCHAR, 0), In("@nfile"), In("@pfile"),
                   In("@Login_User_Token"), In("@Login_User_cp")},
                  [&](Invocation& inv) {
                    stored = inv.args[1].value_or("NULL");
                    inv.results.push_back(OneValue("s_result", std::string("1")));
                  }});
  server_.Define("sp_doc_file_select_cfile_2706",
                 {{In("@id_file"), In("@Login_User_Token"), In("@Login_User_cp")}, [&](Invocation& inv) {
                    inv.results.push_back({{{"cfile", SQL_VARCHAR}}, {{stored}}});
                  }});
  auto db = Open();
  StoredProcGateway gateway(*db, boxes_, 1256);
  const std::string persian = "سلام پژوهش گچ";  // پ ژ گ چ are in 1256 as well
  gateway.DocFileInsert("7", persian + " 中", "a.txt", "p", "tok", "1");
  EXPECT_EQ(stored, persian + " ?");
  EXPECT_EQ(gateway.DocFileReadContent("1", "tok", "1"), persian + " ?");
}

TEST_F(SqlServerTest, UnlimitedOutputComesBackWhole) {
  const std::string big(10000, 'x');
  server_.Define("sp_big_output", {{In("@n"), Out("@text", SQL_WVARCHAR, 0), Out("@short", SQL_WVARCHAR, 10)},
                                   [&](Invocation& inv) {
                                     inv.outputs[1] = big + "\xd8\xb9";  // and an Arabic letter
                                     inv.outputs[2] = std::string("0123456789");
                                   }});
  auto db = Open();
  auto outputs = StoredProcGateway(*db, boxes_).ExecOutputs("sp_big_output", {"1"}, {2, 3});
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].value_or("NULL").size(), big.size() + 2);
  EXPECT_EQ(outputs[0], big + "\xd8\xb9");
  EXPECT_EQ(outputs[1], "0123456789");
}

TEST_F(SqlServerTest, GuidAndBinaryColumnsReachTheWritersInTheirGroups) {
  server_.Define("sp_ids", {{}, [](Invocation& inv) {
                              inv.results.push_back({{{"id", SQL_GUID}, {"photo", SQL_VARBINARY}},
                                                     {{std::string("{6f9619ff-8b86-d011-b42d-00c04fc964ff}"),
                                                       std::string("\x01\xab\x00", 3)},
                                                      {std::nullopt, std::nullopt}}});
                            }});
  auto db = Open();
  StoredProcGateway gateway(*db, boxes_);
  auto rows = gateway.ExecRows("sp_ids", {});
  ASSERT_EQ(rows->Columns().size(), 2u);
  EXPECT_EQ(rows->Columns()[0].type, ColumnType::kGuid);
  EXPECT_EQ(rows->Columns()[1].type, ColumnType::kOther);
  EXPECT_EQ(RowSetToJson(*rows),
            RowSetToJson(*gateway.ExecRows("sp_ids", {})));  // the writer reads the set again
  EXPECT_EQ(gateway.ExecEnvelope("sp_ids", {}),
            "{\"Data\":[{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"photo\":\"01AB00\"},"
            "{\"id\":\" \",\"photo\":\" \"}]}");
  std::string json = RowSetToJson(*gateway.ExecRows("sp_ids", {}));
  EXPECT_NE(json.find("\"id\": \"6F9619FF-8B86-D011-B42D-00C04FC964FF\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"photo\": \"\""), std::string::npos) << json;
}

TEST_F(SqlServerTest, FreeTdsSessionsAreNotPooledWithoutTheDriversReset) {
  server_.drivers = {"FreeTDS"};
  settings_.encrypt = "yes";
  settings_.trust_server_certificate = true;
  auto db = Open(4);
  Trancount(*db);
  Trancount(*db);
  EXPECT_EQ(server_.connects, 2);
  EXPECT_EQ(server_.OpenConnections(), 0);
  EXPECT_NE(server_.connection_strings.back().find("Encryption=require;"), std::string::npos)
      << server_.connection_strings.back();
  ASSERT_FALSE(log_.empty());
  EXPECT_NE(log_[0].find("DataBase_Trust_Server_Certificate is ignored by FreeTDS"), std::string::npos);
}

TEST_F(SqlServerTest, DescribeReportsCountOutputsAndMissing) {
  server_.Define("sp_users_login;1", {{In("@nu"), In("@pw"), Out("@message"), Out("@code", SQL_INTEGER, 10)},
                                      [](Invocation&) {}});
  auto db = Open();
  ProcedureShape shape = db->Describe("sp_users_login;1");
  EXPECT_TRUE(shape.found);
  EXPECT_EQ(shape.declared, 4);
  EXPECT_EQ(shape.outputs, (std::vector<int>{3, 4}));
  EXPECT_FALSE(db->Describe("sp_gone").found);
}

}  // namespace
}  // namespace veltra::db
