// The gateway's SQL Server path through a real driver: Debian's FreeTDS (libtdsodbc through
// unixODBC) against the TDS endpoint of tds_endpoint.h on loopback. The endpoint answers as
// SQL Server documents and records what the driver put on the wire, so these tests see what
// the server would receive: procedure names, declared parameter types and lengths, values.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/gateway.h"
#include "db/odbc_handles.h"
#include "tests/db/tds_endpoint.h"
#include "tests/support/wait_until.h"

namespace veltra::db {
namespace {

namespace tds = testing::tds;
using tds::Reply;
using tds::Rpc;
using tds::TdsEndpoint;
using tds::Value;
using tds::NVarChar;
using tds::NVarCharMax;
using tds::Int;
using tds::Decimal;
using tds::Money;

class NoBoxes : public ResponseBoxes {
 public:
  bool ShowResponse() const override { return false; }
  void ShowMessage(std::string_view) override {}
};

// The answer of a procedure that selects one row of text columns.
Reply Selected(const std::vector<tds::Column>& columns, const std::vector<std::vector<Value>>& rows) {
  Reply r;
  r.Columns(columns);
  for (const auto& row : rows) r.Row(row);
  return std::move(r.DoneInProc(rows.size()).ReturnStatus(0).DoneProc());
}

class FreeTdsGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.provider = "FreeTDS";
    settings_.server = endpoint_.server();
    settings_.database = "clinic";
    settings_.user = "web";
    settings_.password = "secret";
    settings_.log_service = [this](const std::string& line) {
      std::lock_guard lock(log_mutex_);
      log_.push_back(line);
    };
  }

  std::unique_ptr<Database> Open(unsigned pool_size = 0, unsigned cache_seconds = 0) {
    ConnectionSettings s = settings_;
    s.pool_size = pool_size;
    s.proc_cache_seconds = cache_seconds;
    return MakeOdbcDatabase(s);
  }

  std::vector<std::string> Log() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }

  TdsEndpoint endpoint_;
  ConnectionSettings settings_;
  NoBoxes boxes_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

// SQLProcedureColumns through FreeTDS is an RPC of sp_sproc_columns with the name as a
// pattern; the endpoint's answer gives the gateway the list it binds against.
TEST_F(FreeTdsGatewayTest, DiscoversParametersThroughTheCatalogAndCallsByPosition) {
  endpoint_.Define("sp_country_select_2371",
                   {{{"@a", NVarChar(20)}, {"@b", Int()}},
                    [](const Rpc& rpc) {
                      return Selected({{"cp", Int()}, {"np", NVarChar(50)}},
                                  {{"1", *rpc.parameters.at(0).value}, {"2", std::nullopt}});
                    }});
  auto db = Open();
  EXPECT_EQ(StoredProcGateway(*db, boxes_).ExecEnvelope("sp_country_select_2371", {"\xD8\xB9\xD9\x84\xDB\x8C", "7"}),
            "{\"Data\":[{\"cp\":\"1\",\"np\":\"\\u0639\\u0644\\u06CC\"},{\"cp\":\"2\",\"np\":\" \"}]}");

  auto catalog = endpoint_.RpcsOf("sp_sproc_columns");
  ASSERT_EQ(catalog.size(), 1u);
  EXPECT_EQ(catalog[0].Named("@procedure_name").value, "sp[_]country[_]select[_]2371");
  auto calls = endpoint_.RpcsOf("sp_country_select_2371");
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].parameters.size(), 2u);
  EXPECT_EQ(calls[0].parameters[0].declared, "nvarchar(3)");
  EXPECT_EQ(calls[0].parameters[0].value, "\xD8\xB9\xD9\x84\xDB\x8C");
  EXPECT_EQ(calls[0].parameters[1].value, "7");
  EXPECT_EQ(endpoint_.LoginUsers(), std::vector<std::string>{"web"});
}

// Named inputs are matched to the declared positions and sent positionally; document
// content goes through the code page and arrives as wide text the server converts.
TEST_F(FreeTdsGatewayTest, NamedInputsArriveAtTheirDeclaredPositions) {
  endpoint_.Define("sp_doc_file_insert_2701",
                   {{{"@cp", Int()}, {"@cfile", tds::VarChar(8000)}, {"@nfile", NVarChar(100)},
                     {"@pfile", NVarChar(100)}, {"@Login_User_Token", NVarChar(50)},
                     {"@Login_User_cp", Int()}},
                    [](const Rpc&) { return Selected({{"s_result", Int()}}, {{"1"}}); }});
  auto db = Open();
  EXPECT_EQ(StoredProcGateway(*db, boxes_)
                .DocFileInsert("12", "caf\xC3\xA9 \xD8\xB9", "a.txt", "p", "tok", "5"),
            "{\"Data\":[{\"s_result\":\"1\"}]}");
  auto calls = endpoint_.RpcsOf("sp_doc_file_insert_2701");
  ASSERT_EQ(calls.size(), 1u);
  std::vector<std::string> values;
  for (const auto& p : calls[0].parameters) values.push_back(p.value.value_or("NULL"));
  // 1256 has the Arabic letter; the accented e is not in it and becomes its best fit or "?".
  ASSERT_EQ(values.size(), 6u);
  EXPECT_EQ(values[0], "12");
  EXPECT_EQ(values[2], "a.txt");
  EXPECT_EQ(values[3], "p");
  EXPECT_EQ(values[4], "tok");
  EXPECT_EQ(values[5], "5");
  EXPECT_EQ(values[1].substr(0, 3), "caf");
  EXPECT_NE(values[1].find("\xD8\xB9"), std::string::npos) << values[1];
  EXPECT_EQ(calls[0].parameters[1].declared.rfind("nvarchar(", 0), 0u) << calls[0].parameters[1].declared;
}

// Output parameters come back by position: text, decimal and money, NULL as nullopt; the
// return value is the RETURNSTATUS token.
TEST_F(FreeTdsGatewayTest, OutputParametersComeBack) {
  endpoint_.Define("sp_server_date", {{{"@d", NVarChar(30), true}},
                                      [](const Rpc&) {
                                        return std::move(Reply()
                                                             .ReturnStatus(0)
                                                             .ReturnValue(1, "@d", NVarChar(30), "1405/09/22")
                                                             .DoneProc());
                                      }});
  endpoint_.Define("sp_amounts",
                   {{{"@in", NVarChar(10)}, {"@dec", Decimal(10, 4), true}, {"@cash", Money(), true},
                     {"@none", NVarChar(10), true}},
                    [](const Rpc&) {
                      return std::move(Reply()
                                           .ReturnStatus(3)
                                           .ReturnValue(2, "@dec", Decimal(10, 4), "-0.2500")
                                           .ReturnValue(3, "@cash", Money(), "1234.5")
                                           .ReturnValue(4, "@none", NVarChar(10), std::nullopt)
                                           .DoneProc());
                    }});
  auto db = Open();
  StoredProcGateway gateway(*db, boxes_);
  EXPECT_EQ(gateway.ServerDate(), "1405/09/22");
  auto outputs = gateway.ExecOutputs("sp_amounts", {"x"}, {0, 2, 3, 4});
  ASSERT_EQ(outputs.size(), 4u);
  EXPECT_EQ(outputs[0], "3");
  // Output parameters are the driver's text of the declared type, as they are.
  EXPECT_EQ(outputs[1], "-0.2500");
  EXPECT_EQ(outputs[2], "1234.5000");
  EXPECT_EQ(outputs[3], std::nullopt);

  auto calls = endpoint_.RpcsOf("sp_server_date");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].procedure, "sp_server_date;1");
  ASSERT_EQ(calls[0].parameters.size(), 1u);
  EXPECT_TRUE(calls[0].parameters[0].output);
  auto amounts = endpoint_.RpcsOf("sp_amounts");
  ASSERT_EQ(amounts.size(), 1u);
  ASSERT_EQ(amounts[0].parameters.size(), 4u);
  EXPECT_EQ(amounts[0].parameters[1].declared, "decimal(10,4)");
  EXPECT_TRUE(amounts[0].parameters[1].output);
  // The catalog reports money as SQL_DECIMAL(19,4), and the driver declares it so.
  EXPECT_EQ(amounts[0].parameters[2].declared, "decimal(19,4)");
}

// Decimals and money as FreeTDS writes them come out as the service writes every number:
// a zero before the point, no trailing zeros.
TEST_F(FreeTdsGatewayTest, DecimalsAndMoneyInResultSets) {
  endpoint_.Define("sp_prices", {{},
                                 [](const Rpc&) {
                                   return Selected({{"d", Decimal(10, 4)}, {"m", Money()}, {"n", Int()}},
                                                   {{"0.5000", "-0.2500", "1234"},
                                                    {"-12.0100", "100", std::nullopt}});
                                 }});
  auto db = Open();
  EXPECT_EQ(StoredProcGateway(*db, boxes_).ExecEnvelope("sp_prices", {}),
            "{\"Data\":[{\"d\":\"0.5\",\"m\":\"-0.25\",\"n\":\"1234\"},"
            "{\"d\":\"-12.01\",\"m\":\"100\",\"n\":\" \"}]}");
}

// A procedure's error answers the server's own text; every record goes to the log.
TEST_F(FreeTdsGatewayTest, ErrorsAnswerTheServersTextAndKeepProcedureAndLine) {
  endpoint_.Define("sp_refuse", {{{"@reason", NVarChar(50)}},
                                 [](const Rpc& rpc) {
                                   return std::move(Reply()
                                                        .Info(0, "a note first", "sp_refuse", 3)
                                                        .Error(50000, 16, "Refused: " + *rpc.parameters[0].value,
                                                               "sp_refuse", 7)
                                                        .ReturnStatus(-6)
                                                        .DoneProc(true));
                                 }});
  auto db = Open();
  try {
    StoredProcGateway(*db, boxes_).ExecEnvelope("sp_refuse", {"no rights"});
    ADD_FAILURE() << "no error";
  } catch (const OdbcError& e) {
    EXPECT_STREQ(e.what(), "Refused: no rights");
    const DiagnosticRecord* refused = nullptr;
    for (const auto& r : e.records())
      if (r.native == 50000) refused = &r;
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->line, 7u);
    // FreeTDS answers SQL_DIAG_SS_LINE but not SQL_DIAG_SS_PROCNAME.
    EXPECT_EQ(refused->procedure, std::nullopt);
  }
  auto log = Log();
  ASSERT_FALSE(log.empty());
  bool logged = false;
  for (const auto& line : log) logged |= line.find("(50000): [FreeTDS][SQL Server]Refused: no rights") != std::string::npos;
  EXPECT_TRUE(logged) << log.front();
}

// A kept parameter list that no longer matches: SQL Server refuses the call before the
// procedure runs (8144, naming it, line 0). FreeTDS does not pass the procedure's name on,
// so the service cannot tell this refusal from the same error raised inside a procedure the
// called one runs: the call fails once, its list is dropped, and the next call reads it again.
TEST_F(FreeTdsGatewayTest, StaleParameterListIsReadAgain) {
  std::atomic<int> declared{1};
  auto answer = [&](const Rpc& rpc) {
    if (static_cast<int>(rpc.parameters.size()) != declared) {
      return std::move(Reply()
                           .Error(8144, 16, "Procedure or function sp_changes has too many arguments specified.",
                                  "sp_changes", 0)
                           .DoneProc(true));
    }
    return Selected({{"n", Int()}}, {{std::to_string(rpc.parameters.size())}});
  };
  endpoint_.Define("sp_changes", {{{"@a", NVarChar(5)}}, answer});
  auto db = Open(0, 60);
  StoredProcGateway gateway(*db, boxes_);
  EXPECT_EQ(gateway.ExecEnvelope("sp_changes", {"1"}), "{\"Data\":[{\"n\":\"1\"}]}");
  // The procedure drops its parameter.
  declared = 0;
  endpoint_.Define("sp_changes", {{}, answer});
  EXPECT_THROW(gateway.ExecEnvelope("sp_changes", {}), DatabaseError);
  EXPECT_EQ(gateway.ExecEnvelope("sp_changes", {}), "{\"Data\":[{\"n\":\"0\"}]}");
  EXPECT_EQ(endpoint_.RpcsOf("sp_sproc_columns").size(), 2u);
  EXPECT_EQ(endpoint_.RpcsOf("sp_changes").size(), 3u);
  EXPECT_EQ(endpoint_.RpcsOf("sp_changes").back().parameters.size(), 0u);
}

// Dates the caller sent go as the caller wrote them: the service neither reads nor rewrites
// them, and the server converts the text into the declared type.
TEST_F(FreeTdsGatewayTest, CallersDatesGoAsTheyAre) {
  endpoint_.Define("sp_visit", {{{"@day", tds::DateTime()}, {"@at", tds::DateTime()}},
                                [](const Rpc&) { return Selected({{"s_result", Int()}}, {{"1"}}); }});
  auto db = Open();
  StoredProcGateway(*db, boxes_).ExecEnvelope("sp_visit", {"1403/05/01", "2024-01-02T10:30:00"});
  auto calls = endpoint_.RpcsOf("sp_visit");
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].parameters.size(), 2u);
  EXPECT_EQ(calls[0].parameters[0].value, "1403/05/01");
  EXPECT_EQ(calls[0].parameters[0].declared, "nvarchar(10)");
  EXPECT_EQ(calls[0].parameters[1].value, "2024-01-02T10:30:00");
}

// A call the server holds past DataBase_Query_Timeout_Seconds (a lock it waits for): the
// call's timer cancels it through FreeTDS (SQLCancel, an ATTENTION to the server) at the
// limit, the call fails with the driver's "cancelled" error, and the next call is served (on
// a session of its own: the cancelled one is not reused).
TEST_F(FreeTdsGatewayTest, CallPastItsTimeLimitIsCancelled) {
  endpoint_.Define("sp_blocked", {{}, [](const Rpc&) { return std::move(Reply().Hold()); }});
  endpoint_.Define("sp_free", {{}, [](const Rpc&) { return Selected({{"n", Int()}}, {{"1"}}); }});
  settings_.query_timeout_seconds = 1;
  auto db = Open();
  StoredProcGateway gateway(*db, boxes_);
  const auto start = std::chrono::steady_clock::now();
  try {
    gateway.ExecEnvelope("sp_blocked", {});
    ADD_FAILURE() << "no error";
  } catch (const OdbcError& e) {
    EXPECT_EQ(e.sqlstate(), "HY008") << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(endpoint_.Attentions(), 1);
  EXPECT_EQ(endpoint_.RpcsOf("sp_blocked").size(), 1u) << "a cancelled call is never run again";
  EXPECT_EQ(gateway.ExecEnvelope("sp_free", {}), "{\"Data\":[{\"n\":\"1\"}]}");
}

// Long text crosses whole both ways. FreeTDS declares a wide parameter bound as SQL_WVARCHAR
// as nvarchar of at most 4,000 characters and drops what is beyond; only SQL_WLONGVARCHAR
// becomes nvarchar(max) (TDS 7.2 and later). A document's content of 100,000 characters must
// arrive whole, and a (max) output of as many must come back whole.
TEST_F(FreeTdsGatewayTest, LongTextCrossesWhole) {
  std::string content;
  for (int i = 0; content.size() < 100000; ++i) content += "line " + std::to_string(i) + "\n";
  content.resize(100000);
  endpoint_.Define("sp_doc_file_update_2703",
                   {{{"@id_file", Int()}, {"@cfile", tds::VarCharMax()}, {"@nfile", NVarChar(100)},
                     {"@pfile", NVarChar(100)}, {"@Login_User_Token", NVarChar(50)},
                     {"@Login_User_cp", Int()}},
                    [](const Rpc&) { return Selected({{"s_result", Int()}}, {{"1"}}); }});
  endpoint_.Define("sp_doc_long_output",
                   {{{"@id_file", Int()}, {"@content", NVarCharMax(), true}},
                    [&](const Rpc& rpc) {
                      return std::move(Reply()
                                           .ReturnStatus(0)
                                           .ReturnValueAsDeclared(2, rpc.parameters.at(1), content)
                                           .DoneProc());
                    }});
  auto db = Open();
  StoredProcGateway gateway(*db, boxes_);
  EXPECT_EQ(gateway.DocFileUpdate("4", content, "a.txt", "p", "tok", "5"),
            "{\"Data\":[{\"s_result\":\"1\"}]}");
  auto calls = endpoint_.RpcsOf("sp_doc_file_update_2703");
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].parameters.size(), 6u);
  const auto& cfile = calls[0].parameters[1];
  EXPECT_EQ(cfile.declared, "nvarchar(max)");
  EXPECT_EQ(cfile.value_bytes, 200000u);
  EXPECT_TRUE(cfile.value == content) << "arrived " << cfile.value.value_or("NULL").size() << " bytes";

  // Whichever way the catalog reports the (max) type.
  for (bool size_zero : {false, true}) {
    SCOPED_TRACE(size_zero ? "catalog says nvarchar of size 0" : "catalog says SQL_WLONGVARCHAR");
    endpoint_.ReportMaxAsSizeZero(size_zero);
    auto outputs = gateway.ExecOutputs("sp_doc_long_output", {"4"}, {2});
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].value_or("").size(), content.size());
    EXPECT_TRUE(outputs[0] == content);
    auto long_calls = endpoint_.RpcsOf("sp_doc_long_output");
    ASSERT_FALSE(long_calls.empty());
    EXPECT_EQ(long_calls.back().parameters.at(1).declared, "nvarchar(max)");
  }
}

// The database check names the driver it used as the driver reports itself.
TEST_F(FreeTdsGatewayTest, CatalogNamesItsDriverAndVersion) {
  auto db = Open();
  auto catalog = db->OpenCatalog();
  const std::string driver = catalog->Driver();
  EXPECT_EQ(driver.rfind("FreeTDS (libtdsodbc.so ", 0), 0u) << driver;
  EXPECT_EQ(driver.back(), ')') << driver;
}

// FreeTDS cannot reset a kept session: with a pool configured, every call still opens a
// connection of its own, and the log says so once.
TEST_F(FreeTdsGatewayTest, PoolWithoutTheResetConnectsPerCallAndSaysSoOnce) {
  endpoint_.Define("sp_free", {{}, [](const Rpc&) { return Selected({{"n", Int()}}, {{"1"}}); }});
  auto db = Open(4);
  StoredProcGateway gateway(*db, boxes_);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(gateway.ExecEnvelope("sp_free", {}), "{\"Data\":[{\"n\":\"1\"}]}");
  EXPECT_EQ(endpoint_.Connections(), 3);
  EXPECT_TRUE(::veltra::testing::WaitUntil([&] { return endpoint_.OpenConnections() == 0; }));
  int notes = 0;
  for (const auto& line : Log()) {
    if (line == "Database sessions: a new connection for every call (Pool_Size is not used): FreeTDS "
                "cannot reset a kept session (SQL_COPT_SS_RESET_CONNECTION)") {
      ++notes;
    }
  }
  EXPECT_EQ(notes, 1);
}

}  // namespace
}  // namespace veltra::db
