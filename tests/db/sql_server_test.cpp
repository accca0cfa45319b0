// The gateway on SQL Server, over the fake ODBC layer of fake_odbc.h: the real OdbcDatabase,
// a fake driver that answers as the Microsoft driver and SQL Server do.
// First: on Windows it brings Microsoft's odbcss.h, whose bulk-copy macros must not follow
// GoogleTest's.
#include "db/sql_server_constants.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "app/check_database.h"
#include "app/console_response_boxes.h"
#include "db/connection.h"
#include "db/gateway.h"
#include "wire/html_table.h"
#include "wire/typed_json.h"
#include "tests/db/fake_odbc.h"
#include "tests/support/recording_console.h"

namespace veltra::db {
namespace {

using testing::RecordingConsole;
using namespace testing::fake_odbc;

// An input parameter; by default a wide varchar of size 50.
FakeParam In(const std::string& name, SQLSMALLINT type = SQL_WVARCHAR, SQLINTEGER size = 50) {
  return {name, SQL_PARAM_INPUT, type, size};
}
// Output parameters are declared as input/output.
FakeParam Out(const std::string& name, SQLSMALLINT type = SQL_WVARCHAR, SQLINTEGER size = 50) {
  return {name, SQL_PARAM_INPUT_OUTPUT, type, size};
}

// A result set of one wide-text column holding one row.
FakeResultSet OneValue(const std::string& column, Text value) {
  return {{{column, SQL_WVARCHAR}}, {{std::move(value)}}};
}

// Every test shares the FakeServer singleton; SetUp resets it, fills in connection settings and
// captures service log lines in log_.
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

  // pool_size 0 means no pooling and cache_seconds 0 means no parameter-list cache; tests pass
  // larger values to exercise each.
  std::unique_ptr<Database> Open(unsigned pool_size = 0, unsigned cache_seconds = 0) {
    ConnectionSettings s = settings_;
    s.pool_size = pool_size;
    s.proc_cache_seconds = cache_seconds;
    return MakeOdbcDatabase(s);
  }

  // With no transaction open, this returns {"Data":[{"n":"0"}]}.
  std::string Trancount(Database& db) {
    return StoredProcGateway(db, boxes_).ExecEnvelope("sp_trancount", {});
  }

  // A reference to the singleton, so defining procedures through it changes what every connection
  // sees.
  FakeServer& server_ = FakeServer::Get();
  ConnectionSettings settings_;
  std::vector<std::string> log_;
  RecordingConsole console_;
  ConsoleResponseBoxes boxes_{console_};
};

TEST_F(SqlServerTest, Driver18RefusesAnUnverifiableCertificateAndSaysSo) {
  // The first connect fails certificate verification.
  server_.certificate_trusted = false;
  auto db = Open();
  try {
    StoredProcGateway(*db, boxes_).ExecEnvelope("sp_trancount", {});
    ADD_FAILURE() << "connected";
  } catch (const std::exception& e) {
    const std::string what = e.what();
    // The message must name the failure and the setting that overrides it, carry no vendor prefix,
    // and never contain the password.
    EXPECT_NE(what.find("certificate verify failed"), std::string::npos) << what;
    EXPECT_NE(what.find("DataBase_Trust_Server_Certificate"), std::string::npos) << what;
    EXPECT_EQ(what.find("[Microsoft]"), std::string::npos) << what;
    EXPECT_EQ(what.find("secret"), std::string::npos) << what;
  }
  // Once trust is set, the connection string must carry TrustServerCertificate=yes and the call
  // must succeed.
  settings_.trust_server_certificate = true;
  auto trusting = Open();
  EXPECT_EQ(Trancount(*trusting), "{\"Data\":[{\"n\":\"0\"}]}");
  EXPECT_NE(server_.connection_strings.back().find("TrustServerCertificate=yes;"), std::string::npos);
}

TEST_F(SqlServerTest, ProcedureErrorAnswersTheServersOwnTextAndLogsEveryRecord) {
  server_.Define("sp_refuse", {{In("@reason")}, [](Invocation& inv) {
                                 // The procedure raises two diagnostic records.
                                 inv.errors.push_back({"42000", 50000, "Refused: " + *inv.args[0]});
                                 inv.errors.push_back({"01000", 0, "a second record"});
                               }});
  auto db = Open();
  try {
    StoredProcGateway(*db, boxes_).ExecEnvelope("sp_refuse", {"no rights"});
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    // The caller gets only the first record's server text, with no driver prefix.
    EXPECT_STREQ(e.what(), "Refused: no rights");
  }
  // The log keeps one line per record, with its SQLSTATE, native code and the full driver text.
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
                                           // The procedure opens a transaction on its session and
                                           // then raises, leaving that transaction open.
                                           ++*inv.trancount;
                                           inv.errors.push_back({"42000", 50000, "failed inside"});
                                         }});
  // A pool of one forces the next call onto the same session.
  auto db = Open(1);
  EXPECT_THROW(StoredProcGateway(*db, boxes_).ExecEnvelope("sp_opens_and_raises", {}),
               std::runtime_error);
  EXPECT_EQ(server_.OpenConnections(), 1);
  // The single pooled session must hold no open transaction.
  EXPECT_EQ(server_.OpenTrancounts(), std::vector<int>{0}) << "a transaction waits in the pool";
  EXPECT_EQ(Trancount(*db), "{\"Data\":[{\"n\":\"0\"}]}");
  EXPECT_EQ(server_.connects, 1) << "the same session served both calls";
}

// A call leaves a temporary table and a SET option in its session. The next call on the same
// pooled session finds neither: the pool asks the driver to reset the session
// (SQL_COPT_SS_RESET_CONNECTION), and the reset goes with the next request.
TEST_F(SqlServerTest, PooledSessionIsResetBeforeTheNextCall) {
  // The procedure leaves a temporary table and a SET option in its session map.
  server_.Define("sp_leaves_state", {{}, [](Invocation& inv) {
                                       (*inv.session)["#visits"] = "temporary table";
                                       (*inv.session)["DATEFORMAT"] = "dmy";
                                       inv.results.push_back(OneValue("left", std::string("2")));
                                     }});
  server_.Define("sp_counts_state", {{}, [](Invocation& inv) {
                                       inv.results.push_back(
                                           OneValue("found", std::to_string(inv.session->size())));
                                     }});
  auto db = Open(1);
  StoredProcGateway gateway(*db, boxes_);
  gateway.ExecEnvelope("sp_leaves_state", {});
  // "found": "0" means the session map was emptied before the second call ran.
  EXPECT_EQ(gateway.ExecEnvelope("sp_counts_state", {}), "{\"Data\":[{\"found\":\"0\"}]}");
  EXPECT_EQ(server_.connects, 1) << "the same pooled session served both calls";
}

TEST_F(SqlServerTest, PooledSessionIsProbedBeforeReuse) {
  auto db = Open(2);
  // The first call leaves a session in the pool; clearing statements afterwards keeps only the
  // second call's statements.
  Trancount(*db);
  server_.statements.clear();
  Trancount(*db);
  ASSERT_EQ(server_.statements.size(), 2u);
  // A pooled session is probed with SELECT 1 before the procedure call reuses it. The call itself
  // binds a return-value placeholder.
  EXPECT_EQ(server_.statements[0], "SELECT 1");
  EXPECT_EQ(server_.statements[1], "{? = call sp_trancount}");
}

TEST_F(SqlServerTest, ServerRestartCostsNoCallThatWasNotRunning) {
  auto db = Open(2, 600);
  Trancount(*db);
  // Restart ends the server sessions, so the pooled one is dead.
  server_.Restart();
  EXPECT_EQ(Trancount(*db), "{\"Data\":[{\"n\":\"0\"}]}");
  // The probe fails, one new connection is made, and the call still succeeds: two connects in all.
  EXPECT_EQ(server_.connects, 2);
}

// state is the SQLSTATE the next connect fails with; retried says whether a second connect is
// expected.
struct ConnectFailure { const char* name; const char* state; bool retried; };
class ConnectFailureTest : public SqlServerTest, public ::testing::WithParamInterface<ConnectFailure> {};

TEST_P(ConnectFailureTest, IsRetriedOnceWhenItIsTheLink) {
  // Only one error is queued, so a second connect attempt succeeds.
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

// Communication failure (08S01), cannot connect (08001) and timeout (HYT00) get one more attempt.
// A login refusal (28000) gets none.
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
                                  // The link fails after the procedure has started running.
                                  inv.errors.push_back({"08S01", 10054, "Communication link failure"});
                                }});
  auto db = Open();
  EXPECT_THROW(StoredProcGateway(*db, boxes_).ExecEnvelope("sp_cut_off", {}), std::runtime_error);
  // The procedure ran once; a procedure that has already run is never retried.
  EXPECT_EQ(runs, 1);
}

// ALTER PROCEDURE under a cached parameter list: the server refuses the first call, which is
// then run once with the list read again.
struct AlterCase {
  // before and after are the parameter lists of the procedure before and after it is redefined;
  // first and second are the values passed in each call.
  const char* name;
  std::vector<FakeParam> before, after;
  std::vector<std::string> first, second;
  long refused_with;
};

class StaleListTest : public SqlServerTest, public ::testing::WithParamInterface<AlterCase> {};

TEST_P(StaleListTest, IsReadAgainAndTheCallRunsOnce) {
  const AlterCase& c = GetParam();
  int runs = 0;
  // The body echoes the values it received, joined with "|", with NULL written as "NULL".
  auto body = [&](Invocation& inv) {
    ++runs;
    std::string joined;
    for (const auto& a : inv.args) joined += a.value_or("NULL") + "|";
    inv.results.push_back(OneValue("args", joined));
  };
  server_.Define("sp_altered", {c.before, body});
  // Pool of one and a 600-second cache, so the second call meets the list cached by the first.
  auto db = Open(1, 600);
  StoredProcGateway gateway(*db, boxes_);
  gateway.ExecEnvelope("sp_altered", c.first);
  server_.Define("sp_altered", {c.after, body});
  // runs is reset so it counts only the second call.
  runs = 0;
  std::string envelope = gateway.ExecEnvelope("sp_altered", c.second);
  EXPECT_EQ(runs, 1);
  // Two reads: one for the first call and one after the refusal. A third would mean a further
  // retry.
  EXPECT_EQ(server_.procedure_columns_calls, 2);
  EXPECT_NE(envelope.find("\"args\""), std::string::npos) << envelope;
}

INSTANTIATE_TEST_SUITE_P(
    All, StaleListTest,
    ::testing::Values(AlterCase{"TooManyArguments8144", {In("@a"), In("@b")}, {In("@a")}, {"x", "y"}, {"z"}, 8144},
                      AlterCase{"ParameterNotSupplied201", {In("@a")}, {In("@a"), In("@b")}, {"x"}, {"z"}, 201},
                      AlterCase{"NoParameters8146", {In("@a")}, {}, {"x"}, {}, 8146}),
    [](const auto& info) { return std::string(info.param.name); });

// A dispatcher writes a row, then calls another procedure with a wrong list of values. SQL
// Server raises 201 (or 8144, 8146) and names that other procedure, at line 0. The dispatcher
// has done its work: its call is never run again, and the caller gets the server's message.
struct NestedCase {
  // native is the server error number and message is its text, raised from inside the dispatcher.
  const char* name;
  long native;
  const char* message;
};
void PrintTo(const NestedCase& c, std::ostream* os) { *os << c.name; }

class NestedRefusalTest : public SqlServerTest, public ::testing::WithParamInterface<NestedCase> {};

TEST_P(NestedRefusalTest, NeverRunsTheCallerAgain) {
  const NestedCase& c = GetParam();
  std::vector<std::string> written;  // rows the dispatcher wrote
  server_.Define("sp_dispatch", {{In("@id")}, [&](Invocation& inv) {
                                   written.push_back(inv.args[0].value_or("NULL"));
                                   inv.errors.push_back({"42000", c.native, c.message, "sp_inner", 0});
                                 }});
  auto db = Open(1, 600);
  StoredProcGateway gateway(*db, boxes_);
  // The first call reads the dispatcher's list, and the 600-second cache keeps it.
  EXPECT_THROW(gateway.ExecEnvelope("sp_dispatch", {"1"}), std::runtime_error);
  // Cleared so only the second call's writes are counted.
  written.clear();
  try {
    gateway.ExecEnvelope("sp_dispatch", {"2"});  // the parameter list is a kept one now
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    // The caller gets the server's message unchanged.
    EXPECT_STREQ(e.what(), c.message);
  }
  // Exactly one write of "2": the call with a cached list was not run a second time.
  EXPECT_EQ(written, std::vector<std::string>{"2"});
}

INSTANTIATE_TEST_SUITE_P(
    All, NestedRefusalTest,
    ::testing::Values(
        NestedCase{"ParameterNotSupplied201", 201,
                   "Procedure or function 'sp_inner' expects parameter '@b', which was not supplied."},
        NestedCase{"TooManyArguments8144", 8144,
                   "Procedure or function sp_inner has too many arguments specified."},
        NestedCase{"NoParameters8146", 8146,
                   "Procedure sp_inner has no parameters and arguments were supplied."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SqlServerTest, CachedListNeverOutlivesItsTime) {
  server_.Define("sp_cached", {{In("@a")}, [](Invocation& inv) { inv.results.push_back(OneValue("a", inv.args[0])); }});
  // The parameter list is cached for one second.
  auto db = Open(1, 1);
  StoredProcGateway gateway(*db, boxes_);
  gateway.ExecEnvelope("sp_cached", {"1"});
  gateway.ExecEnvelope("sp_cached", {"2"});
  // Two calls within the second read the list once.
  EXPECT_EQ(server_.procedure_columns_calls, 1);
  // Sleeping 1.1 s passes the one-second lifetime, so the next call must read the list again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  gateway.ExecEnvelope("sp_cached", {"3"});
  EXPECT_EQ(server_.procedure_columns_calls, 2);
}

// Document content crosses the code page as wide characters: Persian letters of code page
// 1256 survive both ways, a character outside it becomes '?', nothing else changes.
TEST_F(SqlServerTest, DocumentContentAsWideCharactersThroughTheCodePage) {
  std::string stored;
  // @cfile is declared varchar with size 0; stored keeps what the procedure received.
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
  // The gateway converts document content through code page 1256.
  StoredProcGateway gateway(*db, boxes_, 1256);
  const std::string persian = "سلام پژوهش گچ";  // پ ژ گ چ are in 1256 as well
  // " 中" is outside code page 1256, so it must become " ?" while the rest passes unchanged.
  gateway.DocFileInsert("7", persian + " 中", "a.txt", "p", "tok", "1");
  EXPECT_EQ(stored, persian + " ?");
  // Reading the stored content back gives the same text, so the conversion holds in both
  // directions.
  EXPECT_EQ(gateway.DocFileReadContent("1", "tok", "1"), persian + " ?");
}

TEST_F(SqlServerTest, UnlimitedOutputComesBackWhole) {
  const std::string big(10000, 'x');
  // @text has size 0, meaning unlimited length; @short is limited to 10.
  server_.Define("sp_big_output", {{In("@n"), Out("@text", SQL_WVARCHAR, 0), Out("@short", SQL_WVARCHAR, 10)},
                                   [&](Invocation& inv) {
                                     // Outputs are indexed by parameter position, with index 0
                                     // being @n. The appended letter is two bytes in UTF-8.
                                     inv.outputs[1] = big + "\xd8\xb9";  // and an Arabic letter
                                     inv.outputs[2] = std::string("0123456789");
                                   }});
  auto db = Open();
  // {2, 3} are one-based parameter positions; the values come back in that order.
  auto outputs = StoredProcGateway(*db, boxes_).ExecOutputs("sp_big_output", {"1"}, {2, 3});
  ASSERT_EQ(outputs.size(), 2u);
  // 10000 plus 2: the UTF-8 bytes of the letter are counted, and nothing is cut.
  EXPECT_EQ(outputs[0].value_or("NULL").size(), big.size() + 2);
  EXPECT_EQ(outputs[0], big + "\xd8\xb9");
  EXPECT_EQ(outputs[1], "0123456789");
}

// Document text longer than 4,000 characters goes as nvarchar(max), as Microsoft documents
// for values of unlimited length ("Using Large Value Types"), not as the deprecated ntext;
// shorter text as nvarchar(n). Each arrives whole.
TEST_F(SqlServerTest, LongDocumentTextIsSentAsNvarcharMax) {
  std::vector<std::string> types;
  std::vector<std::size_t> lengths;
  server_.Define("sp_doc_file_insert_2701",
                 {{In("@cp"), In("@cfile", SQL_VARCHAR, 0), In("@nfile"), In("@pfile"),
                   In("@Login_User_Token"), In("@Login_User_cp")},
                  [&](Invocation& inv) {
                    types.push_back(inv.arg_types[1]);
                    lengths.push_back(inv.args[1].value_or("").size());
                    inv.results.push_back(OneValue("s_result", std::string("1")));
                  }});
  auto db = Open();
  StoredProcGateway gateway(*db, boxes_, 1256);
  // 4000 characters stays nvarchar(4000); 4001 and above switch to nvarchar(max).
  for (std::size_t length : {4000, 4001, 100000}) {
    gateway.DocFileInsert("7", std::string(length, 'a'), "a.txt", "p", "tok", "1");
  }
  EXPECT_EQ(types, (std::vector<std::string>{"nvarchar(4000)", "nvarchar(max)", "nvarchar(max)"}));
  // Each value arrives at its full length, including 100000.
  EXPECT_EQ(lengths, (std::vector<std::size_t>{4000, 4001, 100000}));
}

// varbinary(max) and xml outputs, reported with column size 0, come back whole like the text
// (max) outputs; bytes as two hexadecimal digits each. A varbinary(n) output stays as it is.
TEST_F(SqlServerTest, UnlimitedBinaryAndXmlOutputsComeBackWhole) {
  const std::string photo(6000, '\xab');
  const std::string xml = "<doc>" + std::string(10000, 'x') + "</doc>";
  server_.Define("sp_big_outputs", {{In("@n"), Out("@photo", SQL_VARBINARY, 0),
                                     Out("@doc", sql_server::kXml, 0), Out("@mark", SQL_VARBINARY, 4)},
                                    [&](Invocation& inv) {
                                      inv.outputs[1] = photo;
                                      inv.outputs[2] = xml;
                                      // Four raw bytes for the varbinary(4) output.
                                      inv.outputs[3] = std::string("\x01\x02\xfe\xff", 4);
                                    }});
  auto db = Open();
  auto outputs = StoredProcGateway(*db, boxes_).ExecOutputs("sp_big_outputs", {"1"}, {2, 3, 4});
  ASSERT_EQ(outputs.size(), 3u);
  std::string hex;
  // The expected text is "AB" for each byte, in upper case: 12000 characters.
  for (std::size_t i = 0; i < photo.size(); ++i) hex += "AB";
  EXPECT_EQ(outputs[0].value_or("NULL").size(), hex.size());
  // EXPECT_TRUE prints only the short note on failure, not both long values.
  EXPECT_TRUE(outputs[0] == hex) << "the bytes differ";
  EXPECT_EQ(outputs[1].value_or("NULL").size(), xml.size());
  EXPECT_TRUE(outputs[1] == xml) << "the text differs";
  // The varbinary(4) output comes back as eight hexadecimal digits.
  EXPECT_EQ(outputs[2], "0102FEFF");
}

// decimal, numeric, money and smallmoney cells arrive as the driver writes them as text. An
// exact numeric literal of ODBC may start at its point ("Rules for Conversions"), and the SQL
// Server drivers write values between -1 and 1 so, with every digit of the scale (".5000",
// "-.2500"). Every writer shows the number as the number prints: "0.5", "-0.25".
struct DecimalCase {
  const char* name;
  SQLSMALLINT type;
  const char* written;
  std::string shown;
};
void PrintTo(const DecimalCase& c, std::ostream* os) { *os << c.name; }

class DecimalTest : public SqlServerTest, public ::testing::WithParamInterface<DecimalCase> {};

// The same cell is checked through the envelope, the JSON row-set writer and the HTML table
// writer.
TEST_P(DecimalTest, EveryWriterShowsTheLeadingZero) {
  const DecimalCase& c = GetParam();
  server_.Define("sp_amount", {{}, [&](Invocation& inv) {
                                 inv.results.push_back({{{"v", c.type}}, {{std::string(c.written)}}});
                               }});
  auto db = Open();
  StoredProcGateway gateway(*db, boxes_);
  // In the envelope the number is a quoted string.
  EXPECT_EQ(gateway.ExecEnvelope("sp_amount", {}), "{\"Data\":[{\"v\":\"" + c.shown + "\"}]}");
  // RowSetToJson writes the number unquoted, with CRLF layout.
  EXPECT_EQ(RowSetToJson(*gateway.ExecRows("sp_amount", {})),
            "[\r\n\r\n{\r\n\"v\": " + c.shown + "\r\n}\r\n\r\n]");
  const std::string table = DataSetToHtmlTable(*gateway.ExecRows("sp_amount", {}));
  EXPECT_NE(table.find("<TD>" + c.shown + "</TD>"), std::string::npos) << table;
}

// Trailing zeros are dropped and a leading zero is added. For example, ".5000" becomes "0.5",
// "-.2500" becomes "-0.25" and ".0000" becomes "0".
INSTANTIATE_TEST_SUITE_P(
    All, DecimalTest,
    ::testing::Values(DecimalCase{"Zero", SQL_DECIMAL, ".0000", "0"},
                      DecimalCase{"Half", SQL_DECIMAL, ".5000", "0.5"},
                      DecimalCase{"NegativeQuarter", SQL_NUMERIC, "-.2500", "-0.25"},
                      DecimalCase{"TrailingZeros", SQL_NUMERIC, "12.3400", "12.34"},
                      DecimalCase{"NegativeAboveOne", SQL_DECIMAL, "-3.5000", "-3.5"},
                      DecimalCase{"LargeScale", SQL_NUMERIC, ".000000000000000000000000000001",
                                  "0.000000000000000000000000000001"},
                      DecimalCase{"Money", SQL_DECIMAL, "-.0100", "-0.01"},
                      DecimalCase{"SmallMoney", SQL_DECIMAL, ".9900", "0.99"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SqlServerTest, GuidAndBinaryColumnsReachTheWritersInTheirGroups) {
  server_.Define("sp_ids", {{}, [](Invocation& inv) {
                              // The second row is NULL in both columns.
                              inv.results.push_back({{{"id", SQL_GUID}, {"photo", SQL_VARBINARY}},
                                                     {{std::string("{6f9619ff-8b86-d011-b42d-00c04fc964ff}"),
                                                       std::string("\x01\xab\x00", 3)},
                                                      {std::nullopt, std::nullopt}}});
                            }});
  auto db = Open();
  StoredProcGateway gateway(*db, boxes_);
  auto rows = gateway.ExecRows("sp_ids", {});
  ASSERT_EQ(rows->Columns().size(), 2u);
  // The GUID column maps to kGuid and varbinary to kOther.
  EXPECT_EQ(rows->Columns()[0].type, ColumnType::kGuid);
  EXPECT_EQ(rows->Columns()[1].type, ColumnType::kOther);
  EXPECT_EQ(RowSetToJson(*rows),
            RowSetToJson(*gateway.ExecRows("sp_ids", {})));  // the writer reads the set again
  // In the envelope the braces are removed and the GUID is upper-cased. Binary is written as hex,
  // and NULL cells are written as " ".
  EXPECT_EQ(gateway.ExecEnvelope("sp_ids", {}),
            "{\"Data\":[{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"photo\":\"01AB00\"},"
            "{\"id\":\" \",\"photo\":\" \"}]}");
  std::string json = RowSetToJson(*gateway.ExecRows("sp_ids", {}));
  EXPECT_NE(json.find("\"id\": \"6F9619FF-8B86-D011-B42D-00C04FC964FF\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"photo\": \"\""), std::string::npos) << json;
}

TEST_F(SqlServerTest, FreeTdsSessionsAreNotPooledWithoutTheDriversReset) {
  // With the FreeTDS driver, sessions are not pooled even with a pool size of 4.
  server_.drivers = {"FreeTDS"};
  settings_.encrypt = "yes";
  settings_.trust_server_certificate = true;
  auto db = Open(4);
  Trancount(*db);
  Trancount(*db);
  // Each call connects anew and the connection is closed afterwards: two connects and none left
  // open.
  EXPECT_EQ(server_.connects, 2);
  EXPECT_EQ(server_.OpenConnections(), 0);
  // Encrypt "yes" is passed to FreeTDS as Encryption=require.
  EXPECT_NE(server_.connection_strings.back().find("Encryption=require;"), std::string::npos)
      << server_.connection_strings.back();
  ASSERT_FALSE(log_.empty());
  // The trust setting is not applied, and the log says so.
  EXPECT_NE(log_[0].find("DataBase_Trust_Server_Certificate is ignored by FreeTDS"), std::string::npos);
}

TEST_F(SqlServerTest, DescribeReportsCountOutputsAndMissing) {
  server_.Define("sp_users_login;1", {{In("@nu"), In("@pw"), Out("@message"), Out("@code", SQL_INTEGER, 10)},
                                      [](Invocation&) {}});
  auto db = Open();
  auto catalog = db->OpenCatalog();
  // The ";1" group suffix is accepted. declared counts all four parameters, and outputs lists the
  // one-based positions of the two output parameters.
  ProcedureShape shape = catalog->Describe("sp_users_login;1");
  EXPECT_TRUE(shape.found);
  EXPECT_EQ(shape.declared, 4);
  EXPECT_EQ(shape.outputs, (std::vector<int>{3, 4}));
  // An unknown procedure reports found as false; it does not throw.
  EXPECT_FALSE(catalog->Describe("sp_gone").found);
}

// --check-database describes every procedure over one connection: one login in all.
TEST_F(SqlServerTest, DatabaseCheckLogsInOnce) {
  server_.Define("sp_a", {{In("@x")}, [](Invocation&) {}});
  server_.Define("sp_b", {{In("@x"), Out("@y")}, [](Invocation&) {}});
  // The fields of each use become the printed "binds 1..1" and "reads output 2". sp_c is not
  // defined on the server.
  const std::vector<veltra::ProcedureUse> uses = {
      {"sp_a", 1, {}, {}, true}, {"sp_b", 1, {}, {2}, true}, {"sp_c", 0, {}, {}, true}};
  auto db = Open();
  std::ostringstream out;
  // The return value is 1 because one procedure, sp_c, is missing.
  EXPECT_EQ(veltra::CheckDatabaseContract(*db, uses, out), 1);
  EXPECT_EQ(out.str(),
            "Driver: ODBC Driver 18 for SQL Server (msodbcsql18.dll 18.03.0002)\n"
            "sp_a: found, 1 parameters, binds 1..1: ok\n"
            "sp_b: found, 2 parameters, binds 1..1, reads output 2: ok\n"
            "sp_c: missing\n"
            "1 procedure(s) missing or different.\n");
  // One login serves all three descriptions, and the connection is closed afterwards.
  EXPECT_EQ(server_.connects, 1);
  EXPECT_EQ(server_.OpenConnections(), 0);
}

// A login that fails (a wrong password, a server out of reach, a login timeout) ends the check
// at once with the driver's one message and exit code 1: one attempt, not one per procedure,
// which a lockout policy would answer by locking the login.
struct CheckLoginCase {
  const char* name;
  ServerError error;
  const char* message;
};
void PrintTo(const CheckLoginCase& c, std::ostream* os) { *os << c.name; }

class CheckLoginTest : public SqlServerTest, public ::testing::WithParamInterface<CheckLoginCase> {};

TEST_P(CheckLoginTest, EndsTheCheckWithOneMessage) {
  // Every attempt would fail alike.
  server_.next_connect_errors.assign(veltra::ServiceProcedures().size() + 1, GetParam().error);
  server_.Define("sp_a", {{In("@x")}, [](Invocation&) {}});
  auto db = Open();
  std::ostringstream out;
  EXPECT_EQ(veltra::CheckDatabaseContract(*db, veltra::ServiceProcedures(), out), 1);
  // Only the message is printed, with its bracketed driver prefix removed. For example, "[SQL
  // Server]Login failed for user 'web'." becomes "Login failed for user 'web'.".
  EXPECT_EQ(out.str(), std::string(GetParam().message) + "\n");
  EXPECT_EQ(server_.connects, 1);
}

INSTANTIATE_TEST_SUITE_P(
    All, CheckLoginTest,
    ::testing::Values(
        CheckLoginCase{"WrongPassword", {"28000", 18456, "[SQL Server]Login failed for user 'web'."},
                       "Login failed for user 'web'."},
        CheckLoginCase{"ServerOutOfReach",
                       {"08001", 10060, "TCP Provider: Error code 0x274C"},
                       "TCP Provider: Error code 0x274C"},
        CheckLoginCase{"LoginTimeout", {"HYT00", 0, "Login timeout expired"}, "Login timeout expired"}),
    [](const auto& info) { return std::string(info.param.name); });

// A link lost during the check is the end of it too: the catalog says the connection is gone.
TEST_F(SqlServerTest, CatalogReportsALostConnection) {
  server_.Define("sp_a", {{In("@x")}, [](Invocation&) {}});
  auto db = Open();
  auto catalog = db->OpenCatalog();
  EXPECT_TRUE(catalog->Describe("sp_a").found);
  // Restart ends the catalog's session on the server.
  server_.Restart();
  EXPECT_THROW(catalog->Describe("sp_a"), ConnectionFailure);
  // A second Describe fails the same way and does not reconnect: connects stays at 1.
  EXPECT_THROW(catalog->Describe("sp_a"), ConnectionFailure);
  EXPECT_EQ(server_.connects, 1);
}

}  // namespace
}  // namespace veltra::db
