// Gateway operations over the scripted FakeDatabase: what each operation asks of the
// database, what it makes of the answer, and the "Show Response" boxes.
#include "db/gateway.h"

#include <gtest/gtest.h>

#include "app/console_response_boxes.h"
#include "tests/support/fake_database.h"
#include "tests/support/recording_console.h"
#include "wire/html_table.h"

namespace veltra::db {
namespace {

using veltra::testing::FakeDatabase;
using veltra::testing::RecordingConsole;
using veltra::testing::ScriptedAnswer;

// Builds a scripted answer that carries a result set. Each inner row lines up cell by cell with
// the columns. An empty rows list still gives a result set with columns, which the envelope calls
// render as {"Data":[]}.
ScriptedAnswer Rows(std::vector<Column> columns, std::vector<std::vector<Cell>> rows) {
  ScriptedAnswer a;
  a.columns = std::move(columns);
  a.rows = std::move(rows);
  return a;
}

// Scripted answer for a call that returns no result set. Tests use it alone to check that
// operations demanding rows throw, and with outputs filled in to feed output-parameter reads.
ScriptedAnswer NoResultSet() {
  ScriptedAnswer a;
  a.no_result_set = true;
  return a;
}

const ScriptedAnswer kPersons = Rows({{"cp", ColumnType::kNumber}, {"np", ColumnType::kText}},
                                     {{"1", "علی"}, {"2", std::nullopt}});
const std::string kPersonsEnvelope =
    R"({"Data":[{"cp":"1","np":"\u0639\u0644\u06CC"},{"cp":"2","np":" "}]})";

// The gateway reaches the fake database and shows its boxes through ConsoleResponseBoxes over the
// recording console. Each test scripts answers with Push, runs an operation, then inspects Calls()
// and Boxes(). boxes_ and gateway_ take references to members declared above them, so the
// declaration order must stay.
class GatewayTest : public ::testing::Test {
 protected:
  FakeDatabase db_;
  RecordingConsole console_;
  ConsoleResponseBoxes boxes_{console_};
  StoredProcGateway gateway_{db_, boxes_};
};

// The four arguments bind to positions 1 to 4 in order, and the call runs as a procedure (not a
// query) in execute mode. With Show Response unticked, no box appears.
TEST_F(GatewayTest, ExecProcBindsFourPositionsAndExecutes) {
  db_.Push(kPersons);
  EXPECT_EQ(gateway_.ExecProc("_Exec_Proc", "1001", "'0','1'", "tok", "42"), kPersonsEnvelope);
  auto calls = db_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].procedure, "_Exec_Proc");
  EXPECT_FALSE(calls[0].is_query);
  EXPECT_EQ(calls[0].mode, RunMode::kExecute);
  ASSERT_EQ(calls[0].inputs.size(), 4u);
  EXPECT_EQ(calls[0].At(1), "1001");
  EXPECT_EQ(calls[0].At(2), "'0','1'");
  EXPECT_EQ(calls[0].At(3), "tok");
  EXPECT_EQ(calls[0].At(4), "42");
  EXPECT_TRUE(console_.Boxes().empty());
}

// One row of the Show Response table. run drives one gateway operation, and boxes is the exact
// sequence expected on the console. answer defaults to kPersons and is overridden where the
// operation reads other columns.
struct BoxCase {
  const char* name;
  std::function<void(StoredProcGateway&)> run;
  std::vector<std::string> boxes;  // with "Show Response" ticked
  ScriptedAnswer answer = kPersons;
};

// ExecProcStatus reads s_result, s_message and s_param, so its case scripts a row with those three
// columns instead of kPersons.
const ScriptedAnswer kTriple = Rows({{"s_result", ColumnType::kText}, {"s_message", ColumnType::kText},
                                     {"s_param", ColumnType::kText}},
                                    {{"1", "ok", "p"}});

// Wherever boxes appear, the quoted list argument is the first box. Only the envelope-returning
// operations add the envelope as a second box, and the Quiet variant shows nothing even with the
// switch ticked.
const BoxCase kBoxes[] = {
    {"ExecProcShowsTheListThenTheEnvelope",
     [](StoredProcGateway& g) { g.ExecProc("_Exec_Proc", "1", "'a'", "t", "u"); },
     {"'a'", kPersonsEnvelope}},
    {"ExecProcQuietShowsNothing",
     [](StoredProcGateway& g) { g.ExecProcQuiet("_Exec_Proc", "1", "'a'", "t", "u"); },
     {}},
    {"ExecProcStatusShowsTheList",
     [](StoredProcGateway& g) { g.ExecProcStatus("1415", "'b'", "t", "u"); },
     {"'b'"},
     kTriple},
    {"ExecProcEnvelopeShowsTheListThenTheEnvelope",
     [](StoredProcGateway& g) { g.ExecProcEnvelope("_Exec_Proc", "1", "'a'", "t", "u"); },
     {"'a'", kPersonsEnvelope}},
    {"OpenProcRowsShowsTheListOnly",
     [](StoredProcGateway& g) { g.OpenProcRows("_Exec_Proc", "1434", "'c'", "t", "u"); },
     {"'c'"}},
};

// Combines the fixture's fake database, console and gateway with a parameter, so each case runs
// against freshly built members.
class ShowResponseTest : public GatewayTest, public ::testing::WithParamInterface<BoxCase> {};

// The switch is ticked before the answer is pushed and the operation runs, so it is on for both
// the list box and any envelope box.
TEST_P(ShowResponseTest, Boxes) {
  console_.Set(Switch::kShowResponse);
  db_.Push(GetParam().answer);
  GetParam().run(gateway_);
  EXPECT_EQ(console_.Boxes(), GetParam().boxes);
}

INSTANTIATE_TEST_SUITE_P(All, ShowResponseTest, ::testing::ValuesIn(kBoxes),
                         [](const auto& info) { return std::string(info.param.name); });

// The list box comes after connecting and before the procedure runs: a failed connection
// shows nothing.
TEST_F(GatewayTest, ExecProcFailureAfterTheListBoxShowsNoEnvelope) {
  // The scripted error makes the run throw after connecting. The list box has already been shown,
  // and no envelope box follows.
  console_.Set(Switch::kShowResponse);
  ScriptedAnswer fail;
  fail.error = "procedure failed";
  db_.Push(fail);
  EXPECT_THROW(gateway_.ExecProc("_Exec_Proc", "1", "'a'", "t", "u"), std::runtime_error);
  EXPECT_EQ(console_.Boxes(), std::vector<std::string>{"'a'"});
}

// Ticks or unticks "Show Response" while the procedure runs (after the list box's moment),
// as an operator may while a request is held.
class SwitchDuringRun : public Database {
 public:
  // Wraps another Database and flips the switch inside after_connect. The caller's own
  // after_connect runs first, so the list box is decided under the old setting before the flip
  // takes effect.
  SwitchDuringRun(Database& inner, RecordingConsole& console, bool on)
      : inner_(inner), console_(console), on_(on) {}
  // Works on a copy so the caller's Call object keeps its own after_connect, which the wrapper
  // then chains before the switch change.
  CallResult Run(const Call& call) override {
    Call during = call;
    during.after_connect = [&] {
      if (call.after_connect) call.after_connect();
      console_.Set(Switch::kShowResponse, on_);
    };
    return inner_.Run(during);
  }

 private:
  Database& inner_;
  RecordingConsole& console_;
  bool on_;
};

// The list box reads the switch at connect time and the envelope box reads it after the call. Off
// then on gives only the envelope; on then off gives only the list.
TEST_F(GatewayTest, ExecProcReadsShowResponseAfterTheCall) {
  struct Case {
    const char* name;
    bool before, during;
    std::vector<std::string> boxes;
  };
  const Case kCases[] = {
      {"ticked while the call runs: the envelope only", false, true, {kPersonsEnvelope}},
      {"unticked while the call runs: the list only", true, false, {"'a'"}},
  };
  // Each case builds its own database, console and gateway because the switching wrapper must sit
  // between the gateway and the fake database, which the fixture's gateway_ cannot do.
  for (const Case& c : kCases) {
    FakeDatabase db;
    RecordingConsole console;
    console.Set(Switch::kShowResponse, c.before);
    SwitchDuringRun switching(db, console, c.during);
    ConsoleResponseBoxes boxes{console};
    StoredProcGateway gateway(switching, boxes);
    db.Push(kPersons);
    EXPECT_EQ(gateway.ExecProc("_Exec_Proc", "1", "'a'", "t", "u"), kPersonsEnvelope) << c.name;
    EXPECT_EQ(console.Boxes(), c.boxes) << c.name;
  }
}

// Date and time come from output parameter 1 of procedures called with no inputs. A null output
// reads as an empty string, as the time call shows.
TEST_F(GatewayTest, ServerClockReadsOutputOne) {
  ScriptedAnswer date = NoResultSet();
  date.outputs = {"2026/01/02"};
  db_.Push(date);
  ScriptedAnswer time = NoResultSet();
  time.outputs = {std::nullopt};
  db_.Push(time);
  EXPECT_EQ(gateway_.ServerDate(), "2026/01/02");
  EXPECT_EQ(gateway_.ServerTime(), "");
  auto calls = db_.Calls();
  EXPECT_EQ(calls[0].procedure, "sp_server_date;1");
  EXPECT_EQ(calls[1].procedure, "sp_server_time;1");
  for (const auto& c : calls) {
    EXPECT_TRUE(c.inputs.empty());
    EXPECT_EQ(c.outputs, std::vector<int>{1});
  }
}

// The query text is passed through unchanged as the procedure field, trailing space included, and
// is opened with is_query set.
TEST_F(GatewayTest, QueryEnvelopeOpensTheText) {
  db_.Push(kPersons);
  EXPECT_EQ(gateway_.QueryEnvelope("select cp,np from per "), kPersonsEnvelope);
  auto c = db_.Calls().at(0);
  EXPECT_TRUE(c.is_query);
  EXPECT_EQ(c.mode, RunMode::kOpen);
  EXPECT_EQ(c.procedure, "select cp,np from per ");
}

// A missing result set is an error for envelopes, but a result set with zero rows is a valid empty
// envelope.
TEST_F(GatewayTest, EnvelopeWithoutResultSetIsAnError) {
  db_.Push(NoResultSet());
  EXPECT_THROW(gateway_.ExecEnvelope("sp_per_insert;1", {"a", "b"}), std::runtime_error);
  auto c = db_.Calls().at(0);
  EXPECT_EQ(c.At(1), "a");
  EXPECT_EQ(c.At(2), "b");
  db_.Push(Rows({{"x", ColumnType::kText}}, {}));
  EXPECT_EQ(gateway_.ExecEnvelope("p", {}), R"({"Data":[]})");
}

// Outputs come back in the order requested, with nulls kept as nullopt. The requested positions (3
// and 4) are passed through to the database.
TEST_F(GatewayTest, ExecOutputsRelaysTheRequestedPositions) {
  ScriptedAnswer a = NoResultSet();
  a.outputs = {"7", std::nullopt};
  db_.Push(a);
  auto out = gateway_.ExecOutputs("sp_users_login;1", {"u", "p"}, {3, 4});
  EXPECT_EQ(out, (std::vector<std::optional<std::string>>{"7", std::nullopt}));
  EXPECT_EQ(db_.Calls().at(0).outputs, (std::vector<int>{3, 4}));
}

// Reads the named field from the first row only, so it gives "a.jpg" and not "b.jpg". The name
// matches regardless of case (PER_FILE against per_file). No rows and a null cell both give "". A
// column missing from the result set throws, naming the field.
TEST_F(GatewayTest, OpenFieldReadsTheFirstRow) {
  const ScriptedAnswer per_file =
      Rows({{"id", ColumnType::kNumber}, {"per_file", ColumnType::kText}}, {{"1", "a.jpg"}, {"2", "b.jpg"}});
  db_.Push(per_file);
  EXPECT_EQ(gateway_.OpenField("_9702_images_path_for_per_with_file_name",
                               {Binding::Named("cp", "5")}, "PER_FILE"),
            "a.jpg");
  auto c = db_.Calls().at(0);
  EXPECT_EQ(c.mode, RunMode::kOpen);
  EXPECT_EQ(c.Named("cp"), "5");

  db_.Push(Rows({{"per_file", ColumnType::kText}}, {}));
  EXPECT_EQ(gateway_.OpenField("p", {}, "per_file"), "");
  db_.Push(Rows({{"per_file", ColumnType::kText}}, {{std::nullopt}}));
  EXPECT_EQ(gateway_.OpenField("p", {}, "per_file"), "");
  db_.Push(per_file);
  try {
    gateway_.OpenField("p", {}, "missing");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Field 'missing' not found");
  }
}

// The status call goes to _Exec_Proc with the code at position 1 and the user at position 4. A
// null s_param comes back as "".
TEST_F(GatewayTest, ExecProcStatusReadsTheTriple) {
  db_.Push(Rows({{"s_result", ColumnType::kText}, {"s_message", ColumnType::kText},
                 {"s_param", ColumnType::kText}},
                {{"1", "ok", std::nullopt}}));
  StatusTriple t = gateway_.ExecProcStatus("1415", "'x'", "tok", "9");
  EXPECT_EQ(t.s_result, "1");
  EXPECT_EQ(t.s_message, "ok");
  EXPECT_EQ(t.s_param, "");
  auto c = db_.Calls().at(0);
  EXPECT_EQ(c.procedure, "_Exec_Proc");
  EXPECT_EQ(c.At(1), "1415");
  EXPECT_EQ(c.At(4), "9");
}

// The returned rows are checked through the HTML table renderer, which must contain the first
// row's name. No result set throws.
TEST_F(GatewayTest, OpenProcRowsOpensTheRows) {
  db_.Push(kPersons);
  auto rows = gateway_.OpenProcRows("_Exec_Proc", "1434", "'p'", "t", "u");
  ASSERT_NE(rows, nullptr);
  const std::string html = DataSetToHtmlTable(*rows);
  EXPECT_NE(html.find("علی"), std::string::npos) << html;
  EXPECT_EQ(db_.Calls().at(0).mode, RunMode::kOpen);
  db_.Push(NoResultSet());
  EXPECT_THROW(gateway_.OpenProcRows("_Exec_Proc", "1434", "'p'", "t", "u"), std::runtime_error);
}

// first_row holds the first row's values keyed by column name. An empty result set gives no
// first_row, and no result set at all throws.
TEST_F(GatewayTest, ExecProcEnvelopeKeepsTheFirstRow) {
  db_.Push(kPersons);
  const DataEnvelope answer = gateway_.ExecProcEnvelope("_Exec_Proc", "101", "'0'", "0", "0");
  EXPECT_EQ(answer.text, kPersonsEnvelope);
  ASSERT_TRUE(answer.first_row.has_value());
  EXPECT_EQ(*answer.first_row, (EnvelopeRow{{"cp", "1"}, {"np", "علی"}}));
  db_.Push(Rows({{"cp", ColumnType::kNumber}}, {}));
  EXPECT_FALSE(gateway_.ExecProcEnvelope("_Exec_Proc", "101", "'0'", "0", "0").first_row);
  db_.Push(NoResultSet());
  EXPECT_THROW(gateway_.ExecProcEnvelope("_Exec_Proc", "101", "'0'", "0", "0"),
               std::runtime_error);
}

// Unlike the envelope calls, ExecRows turns a missing result set into an empty set with no columns
// instead of an error.
TEST_F(GatewayTest, ExecRowsGivesAnEmptySetForNone) {
  db_.Push(NoResultSet());
  auto rows = gateway_.ExecRows("_exec_proc", {Binding::Named("@ProcName", "x")});
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->RowCount(), 0u);
  EXPECT_TRUE(rows->Columns().empty());
  db_.Push(kPersons);
  EXPECT_EQ(gateway_.ExecRows("_exec_proc", {})->RowCount(), 2u);
}

// Both document calls bind every input by name (position 0) in the listed order. Only cfile is
// flagged ansi, so only the content goes as 8-bit text.
TEST_F(GatewayTest, DocumentCallsBindByNameWithContentAs8BitText) {
  db_.Push(Rows({{"s_result", ColumnType::kText}}, {{"1"}}));
  EXPECT_EQ(gateway_.DocFileInsert("17", "content", "a.txt", "p", "tok", "5"),
            R"({"Data":[{"s_result":"1"}]})");
  db_.Push(Rows({{"s_result", ColumnType::kText}}, {{"1"}}));
  gateway_.DocFileUpdate("3", "new", "b.txt", "q", "tok", "5");
  auto calls = db_.Calls();
  EXPECT_EQ(calls[0].procedure, "sp_doc_file_insert_2701");
  EXPECT_EQ(calls[1].procedure, "sp_doc_file_update_2703");
  const std::vector<std::string> insert_names = {"cp", "cfile", "nfile", "pfile",
                                                 "Login_User_Token", "Login_User_cp"};
  const std::vector<std::string> update_names = {"id_file", "cfile", "nfile", "pfile",
                                                 "Login_User_Token", "Login_User_cp"};
  for (int i = 0; i < 2; ++i) {
    const auto& names = i == 0 ? insert_names : update_names;
    ASSERT_EQ(calls[i].inputs.size(), names.size());
    for (std::size_t k = 0; k < names.size(); ++k) {
      EXPECT_EQ(calls[i].inputs[k].position, 0);
      EXPECT_EQ(calls[i].inputs[k].name, names[k]);
      EXPECT_EQ(calls[i].inputs[k].ansi, names[k] == "cfile");
    }
  }
  EXPECT_EQ(calls[0].Named("cfile"), "content");
  EXPECT_EQ(calls[1].Named("id_file"), "3");
}

TEST_F(GatewayTest, DocumentReadOpensByPositionAndReadsCfile) {
  // Inputs are bound by position, 1 to 3. An empty result gives "", and a result without a cfile
  // column throws.
  db_.Push(Rows({{"cfile", ColumnType::kText}}, {{"عل ی"}}));
  // What the column holds comes back as 8-bit text of the code page.
  EXPECT_EQ(gateway_.DocFileReadContent("3", "tok", "5"), "عل ي");
  auto c = db_.Calls().at(0);
  EXPECT_EQ(c.procedure, "sp_doc_file_select_cfile_2706");
  EXPECT_EQ(c.mode, RunMode::kOpen);
  EXPECT_EQ(c.At(1), "3");
  EXPECT_EQ(c.At(2), "tok");
  EXPECT_EQ(c.At(3), "5");
  db_.Push(Rows({{"cfile", ColumnType::kText}}, {}));
  EXPECT_EQ(gateway_.DocFileReadContent("4", "tok", "5"), "");
  db_.Push(Rows({{"other", ColumnType::kText}}, {{"x"}}));
  EXPECT_THROW(gateway_.DocFileReadContent("4", "tok", "5"), std::runtime_error);
}

// The error text scripted in the fake reaches the caller as the exception message, with nothing
// added or wrapped.
TEST_F(GatewayTest, DatabaseErrorsReachTheCallerUnchanged) {
  ScriptedAnswer fail;
  fail.error = "Could not find stored procedure 'x'.";
  db_.Push(fail);
  try {
    gateway_.ExecEnvelope("x", {});
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Could not find stored procedure 'x'.");
  }
}

}  // namespace
}  // namespace veltra::db
